/*
 * Shows statistics as bars or lines above a time line of notes, or as pies, and connects the
 * controls with a ChartTab that holds the models. The user's choices go to the tab through
 * SelectKind, SelectValueColumn, SelectSubdivision and RunCommand; view methods such as ShowKind,
 * ChartLoaded and PiesChanged show, lay out and redraw the controls for it. The bar and line
 * charts share one scroll bar and one zoom slider, so the handlers ask currentChart which chart is
 * meant. The tab must exist before the controls, which are built on its models.
 */
#include "reports/ui/TabChartPage.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>

#include "db/ResString.h"
#include "reports/ui/ChartCtrl.h"
#include "reports/ui/ChartDrawing.h"
#include "reports/ui/MenuIds.h"
#include "reports/ui/PieChartWnd.h"
#include "reports/ui/TimeLineCtrl.h"
#include "reports/ui/TimeLineEditDlg.h"
#include "reports/ui/WxTabDialogs.h"

namespace {

constexpr int kTextIncome = 170;
constexpr int kTextExpenses = 171;
constexpr int kTextCompare = 219;
constexpr int kTextSummary = 220;
constexpr int kTextComparePeriod = 221;
constexpr int kTextBreakBy = 24101;
constexpr int kTextLoading = 24102;
constexpr int kTextType = 24300;
constexpr int kTextValue = 24301;
constexpr int kTextNoData = 24302;
constexpr int kTextEdit = 24308;
constexpr int kTextDelete = 24309;
// The width kept free for the zoom slider at the right end of the bottom band; the scroll bar gets
// the rest.
constexpr int kZoomBarWidth = 80;

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The "Type:" buttons' pictures, drawn for the program (20 x 16, transparent).
wxBitmap KindBitmap(int kind) {
  wxImage image(20, 16);
  image.InitAlpha();
  // InitAlpha makes the image opaque, so the alpha is cleared by hand; pixels not drawn on stay
  // transparent.
  std::fill_n(image.GetAlpha(), 20 * 16, 0);
  {
    // The drawing reaches the image when the context is destroyed. The inner block ends its life
    // before the image is turned into a bitmap.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const auto bar = [&](double x, double top, std::uint32_t colour) {
      gc->SetPen(wxNullGraphicsPen);
      gc->SetBrush(wxBrush(Argb(colour)));
      gc->DrawRectangle(x, top, 3, 15 - top);
    };
    gc->SetPen(MakePen(*gc, 0xFF505050, 1));
    gc->StrokeLine(1, 15.5, 19, 15.5);
    switch (kind) {
      case kChartCompareBars:
        bar(2, 6, 0xFF00237C), bar(5, 9, 0xFFE66405), bar(11, 3, 0xFF00237C), bar(14, 7, 0xFFE66405);
        break;
      case kChartSummaryBars:
        bar(2, 8, 0xFF00237C), bar(7, 4, 0xFF00237C), bar(12, 6, 0xFF00237C), bar(17, 2, 0xFF00237C);
        break;
      case kChartCompareLines:
      case kChartSummaryLines: {
        const auto polyline = [&](std::initializer_list<wxPoint2DDouble> points, std::uint32_t colour) {
          wxGraphicsPath path = gc->CreatePath();
          bool first = true;
          for (const wxPoint2DDouble& p : points) {
            if (first) path.MoveToPoint(p);
            else path.AddLineToPoint(p);
            first = false;
          }
          gc->SetPen(MakePen(*gc, colour, 1.6));
          gc->StrokePath(path);
        };
        if (kind == kChartSummaryLines) {
          wxGraphicsPath area = gc->CreatePath();
          // The fill follows the same four points as the line drawn over it and goes down to the
          // base line at both ends.
          area.MoveToPoint(2, 15);
          for (auto p : {wxPoint2DDouble(2, 11), wxPoint2DDouble(7, 6), wxPoint2DDouble(12, 9),
                         wxPoint2DDouble(18, 3)})
            area.AddLineToPoint(p);
          area.AddLineToPoint(18, 15);
          gc->SetPen(wxNullGraphicsPen);
          gc->SetBrush(wxBrush(Argb(0x500080FF)));
          gc->FillPath(area);
          polyline({{2, 11}, {7, 6}, {12, 9}, {18, 3}}, 0xFF0060C0);
        } else {
          polyline({{2, 12}, {7, 7}, {12, 10}, {18, 4}}, 0xFF0080FF);
          polyline({{2, 5}, {7, 11}, {12, 6}, {18, 9}}, 0xFFE00000);
        }
        break;
      }
      default: {
        gc->SetPen(MakePen(*gc, 0xFF404040, 1));
        gc->SetBrush(wxBrush(Argb(0xFF3288BD)));
        gc->DrawEllipse(3, 1, 14, 14);
        wxGraphicsPath slice = gc->CreatePath();
        slice.MoveToPoint(10, 8);
        // From twelve o'clock (-1.5708 radians) clockwise to 0.4, about 113 degrees. The path
        // starts at the centre, so the arc is joined to it by a straight edge.
        slice.AddArc(10, 8, 7, -1.5708, 0.4, true);
        slice.CloseSubpath();
        gc->SetBrush(wxBrush(Argb(0xFFF46D43)));
        gc->DrawPath(slice);
        break;
      }
    }
  }
  return wxBitmap(image);
}

}  // namespace

// The chart and time-line tooltip: plain lines (the first bold), or the time line's
// small HTML ("<b>", "<br>", entities).
class ChartTipWindow : public wxPopupWindow {
 public:
  explicit ChartTipWindow(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_SIMPLE) {
    // wxAutoBufferedPaintDC, used in OnPaint, requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ChartTipWindow::OnPaint, this);
  }

  const std::string& text() const { return text_; }

  void SetContent(const std::string& text) {
    // The text is kept as given, before any tag is removed, because ShowTip compares new content
    // with it.
    text_ = text;
    lines_.clear();
    std::string body = text;
    const bool html = body.rfind("<html>", 0) == 0;
    if (html) {
      body = body.substr(6);
      const std::size_t end = body.rfind("</html>");
      if (end != std::string::npos) body.resize(end);
      std::size_t pos = 0;
      // The end position itself is allowed: after a closing "<br>" the last piece is empty, and
      // substr still accepts that position.
      while (pos <= body.size()) {
        const std::size_t br = body.find("<br>", pos);
        std::string line = body.substr(pos, br == std::string::npos ? std::string::npos : br - pos);
        bool bold = false;
        // A line has one font, so a tag anywhere in it makes the whole line bold. Tags go before
        // entities are decoded, so "&lt;b&gt;" stays visible as "<b>".
        for (const char* tag : {"<b>", "</b>"}) {
          std::size_t t;
          while ((t = line.find(tag)) != std::string::npos) {
            line.erase(t, std::string(tag).size());
            bold = true;
          }
        }
        // "&amp;" comes last, so that "&amp;lt;" ends as the text "&lt;" and is not decoded once
        // more to "<".
        for (const auto& [entity, ch] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
          std::size_t t;
          while ((t = line.find(entity)) != std::string::npos) line.replace(t, std::string(entity).size(), ch);
        }
        // An empty line between two breaks is kept as a gap: "a<br><br>b" gives three lines. Empty
        // lines at the end are removed after the loop.
        if (!line.empty() || br != std::string::npos) lines_.push_back({line, bold});
        if (br == std::string::npos) break;
        pos = br + 4;
      }
      while (!lines_.empty() && lines_.back().text.empty()) lines_.pop_back();
    } else {
      bool first = true;
      for (std::string& line : SplitLines(body)) {
        lines_.push_back({std::move(line), first});
        first = false;
      }
    }
    wxMemoryDC dc;
    int w = 0, h = 0;
    for (const Line& line : lines_) {
      dc.SetFont(Font(line.bold));
      // An empty line is measured as a space to give it the height of a line. OnPaint advances by
      // the same rule, so the two must agree.
      const wxSize extent = dc.GetTextExtent(line.text.empty() ? wxString(" ") : W(line.text));
      w = std::max(w, extent.x);
      h += extent.y;
    }
    // Room for the margins OnPaint uses: 6 at the left and right, 4 at the top and bottom.
    SetClientSize(w + 12, h + 8);
    Refresh(false);
  }

  void ShowAt(const wxPoint& screen) {
    const wxSize size = GetSize();
    const wxRect display(0, 0, wxSystemSettings::GetMetric(wxSYS_SCREEN_X),
                         wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
    int x = screen.x + 12, y = screen.y + 18;
    // A tip that would cross the right edge moves to the left of the pointer: on a screen 1920
    // wide, a tip of 100 at pointer 1850 would end at 1962, so it starts at 1850 - 100 - 4 = 1746.
    // The same is done with the bottom edge.
    if (x + size.x > display.GetRight()) x = std::max(0, screen.x - size.x - 4);
    if (y + size.y > display.GetBottom()) y = std::max(0, screen.y - size.y - 4);
    // The distance from the pointer is already in the point, so Position gets an empty size to
    // keep clear of.
    Position(wxPoint(x, y), wxSize(0, 0));
    if (!IsShown()) Show();
    Refresh(false);
  }

 private:
  struct Line {
    std::string text;
    bool bold = false;
  };
  wxFont Font(bool bold) const {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    return bold ? font.Bold() : font;
  }
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
    dc.Clear();
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    int y = 4;
    for (const Line& line : lines_) {
      dc.SetFont(Font(line.bold));
      dc.DrawText(W(line.text), 6, y);
      y += dc.GetTextExtent(line.text.empty() ? wxString(" ") : W(line.text)).y;
    }
  }

  std::string text_;
  std::vector<Line> lines_;
};

TabChartPage::TabChartPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs) : wxPanel(parent, 180) {
  // Without given dialogs the page makes and keeps its own. Given ones are borrowed and must
  // outlive the page.
  if (!dialogs) {
    ownDialogs_ = std::make_unique<WxTabDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  dialogs_ = dialogs;
  // The page is itself the view and the note editor of the tab. The controls below do not exist
  // yet at this point.
  tab_ = std::make_unique<ChartTab>(host, static_cast<ChartTabView&>(*this), static_cast<ChartNoteEditor&>(*this));

  // ---- the top line ----
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticText(this, 1006, W(LoadResString(kTextType))), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT,
           6);
  const int tips[5] = {kTextCompare, kTextCompare, kTextSummary, kTextSummary, kTextComparePeriod};
  for (int kind = 0; kind < 5; ++kind) {
    auto* button = new wxBitmapToggleButton(this, 1062 + kind, KindBitmap(kind));
    button->SetToolTip(W(LoadResString(tips[kind])));
    // A click has already flipped the button. SelectKind sets all five again, so a click on the
    // pressed one cannot leave it released.
    button->Bind(wxEVT_TOGGLEBUTTON, [this, kind](wxCommandEvent&) { SelectKind(kind); });
    kinds_[kind] = button;
    top->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
  }
  top->AddSpacer(14);
  top->Add(new wxStaticText(this, 1008, W(LoadResString(kTextValue))), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  value_ = new wxChoice(this, 1005);
  for (int id : ChartTab::ValueColumns()) {
    const int index = FindStatField(id);
    // The id itself is stored in place of a pointer, so there is nothing to free. FindStatField's
    // result is used as an index untested: every id in ValueColumns must be a known field.
    value_->Append(W(LoadResString(kStatFields[index].caption)), reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
  }
  value_->SetSelection(0);
  top->Add(value_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 14);
  top->Add(new wxStaticText(this, 1003, W(LoadResString(kTextBreakBy))), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  breakBy_ = new wxChoice(this, 1004);
  for (const auto& [text, code] : ChartTab::Subdivisions())
    breakBy_->Append(W(LoadResString(text)), reinterpret_cast<void*>(static_cast<std::intptr_t>(code)));
  // Setting a selection from code sends no wxEVT_CHOICE, so the tab is not told of this opening
  // choice.
  breakBy_->SetSelection(0);
  top->Add(breakBy_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);

  // ---- the chart area: charts, time line, scroll and zoom bars, pies, labels ----
  area_ = new wxPanel(this, wxID_ANY);
  bar_ = new ChartCtrl(area_, 1018, tab_->barChart());
  line_ = new ChartCtrl(area_, 1019, tab_->lineChart());
  line_->Hide();
  timeLine_ = new TimeLineCtrl(area_, 1020, tab_->timeLine());
  scroll_ = new TimeLineScrollBar(area_, 104);
  scroll_->Enable(false);
  // The range given here lasts until ChartLoaded sets the one the chart's model works out.
  zoom_ = new wxSlider(area_, 110, 0, -4, 0, wxDefaultPosition, wxSize(kZoomBarWidth - 1, -1));
  income_ = new PieChartWnd(area_, 108, LoadResString(kTextIncome), tab_->incomePie());
  expenses_ = new PieChartWnd(area_, 111, LoadResString(kTextExpenses), tab_->expensesPie());
  income_->Hide();
  expenses_->Hide();
  noData_ = new wxStaticText(area_, 1073, W(LoadResString(kTextNoData)));
  noData_->Hide();
  loading_ = new wxPanel(area_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
  loading_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
  auto* label = new wxStaticText(loading_, 1072, W(LoadResString(kTextLoading)));
  label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(label, 0, wxALL, 10);
  loading_->SetSizerAndFit(inner);
  loading_->Hide();
  tip_ = new ChartTipWindow(this);

  double xs = 1, ys = 1;
  ScreenScale(xs, ys);
  // Both charts get the same scroll bar and slider, though one chart at most is visible at a time.
  for (ChartCtrl* chart : {bar_, line_}) {
    chart->SetScale(xs, ys);
    chart->scrollBar = scroll_;
    chart->zoomBar = zoom_;
    chart->onScrolled = [this] { SyncTimeLine(); };
    chart->onHover = [this](std::uint32_t key, int what) {
      // Key 0 means nothing is under the mouse; the empty text makes ShowTip hide the tip.
      ShowTip(key == 0 ? std::string() : tab_->ChartTooltip(key, what));
    };
  }
  for (PieChartWnd* pie : {income_, expenses_}) {
    pie->model().SetScale(xs, ys);
    pie->model().SetTilt(30);
    pie->model().SetDepth(50);
    pie->onHover = [this](std::uint32_t key) {
      // A pie reports a key alone, so the kind of hover is fixed here as the value.
      ShowTip(key == 0 ? std::string() : tab_->ChartTooltip(key, kChartHoverValue));
    };
  }
  tab_->barChart().SetAxis(kXDay, nullptr);
  tab_->lineChart().SetAxis(kXDay, nullptr);

  // The height of the bottom band, worked out as in LayoutArea; with a different rule there, the
  // minimum height below would no longer leave the chart its smallest plot.
  const int band = std::max(16, zoom_->GetBestSize().y);
  area_->SetMinSize(wxSize(-1, bar_->model().ClientHeightForPlot(kMinChartHeight) + TimeLineModel::kLaneHeight + band));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
  sizer->Add(area_, 1, wxEXPAND);
  SetSizer(sizer);

  // Shows the opening kind on the buttons without telling the tab, in step with line_ being hidden
  // above.
  kinds_[kChartCompareBars]->SetValue(true);
  area_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    LayoutArea();
  });
  value_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = value_->GetSelection();
    if (i >= 0) SelectValueColumn(static_cast<int>(reinterpret_cast<std::intptr_t>(value_->GetClientData(i))));
  });
  breakBy_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = breakBy_->GetSelection();
    if (i >= 0) SelectSubdivision(static_cast<int>(reinterpret_cast<std::intptr_t>(breakBy_->GetClientData(i))));
  });
  zoom_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { currentChart()->SetZoom(zoom_->GetValue(), true); });
  scroll_->onScroll = [this](int position) { currentChart()->ScrollTo(position, true, false); };
  timeLine_->onDrag = [this](int delta) {
    // A disabled scroll bar means a drag of the time line moves nothing.
    if (!scroll_->IsEnabled()) return;
    scroll_->SetThumbPosition(scroll_->position() + delta);
    // The position is read back from the bar, so the chart follows whatever the bar made of the
    // requested one.
    currentChart()->ScrollTo(scroll_->position(), true, false);
  };
  timeLine_->onHover = [this](int index) {
    if (index < 0) {
      // Forgotten on leaving a note, so that coming back at the same point shows the tip again.
      // While the mouse rests on a note, repeated reports from one point are ignored.
      lastTipPoint_ = wxPoint(-1, -1);
      HideTip();
      return;
    }
    const wxPoint p = timeLine_->ScreenToClient(wxGetMousePosition());
    if (p == lastTipPoint_) return;
    lastTipPoint_ = p;
    ShowTip(tab_->TimeLineTooltip(p.x, p.y));
  };
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    wxPoint screen = e.GetPosition();
    // A menu opened from the keyboard carries no position, so the mouse's is used.
    if (screen == wxDefaultPosition) screen = wxGetMousePosition();
    HideTip();
    // Two coordinate systems: the notes are looked up relative to area_, while the menu opens
    // relative to the page. PopupMenu returns after the menu has closed, so the menu can be owned
    // here.
    std::unique_ptr<wxMenu> menu = BuildNotesMenu(area_->ScreenToClient(screen));
    PopupMenu(menu.get(), ScreenToClient(screen));
  });
  // Turns the wx id back into the command: the edit entry 45003 has menu id 25003 and arrives at
  // RunCommand as 45003 again.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunCommand(CommandOfMenuId(e.GetId())); });
}

// The worker is stopped while the page is still whole, since the tab reaches back into it through
// Post and the view methods.
TabChartPage::~TabChartPage() { tab_->StopWorker(); }

// With pies on screen this still returns one of the two charts, though hidden, so callers need no
// null test.
ChartCtrl* TabChartPage::currentChart() { return tab_->lineShown() ? line_ : bar_; }

std::string TabChartPage::tipText() const { return tip_ && tip_->IsShown() ? tip_->text() : std::string(); }

// ---- the user's choices ----

void TabChartPage::SelectKind(int kind) {
  for (int i = 0; i < 5; ++i) kinds_[i]->SetValue(i == kind);
  tab_->SetKind(kind);
}

void TabChartPage::SelectValueColumn(int columnId) {
  // Called with an id the list does not hold, this leaves the choice as it is, yet the id still
  // goes to the tab. The selection set here sends no event, so the handler does not run again.
  for (unsigned i = 0; i < value_->GetCount(); ++i)
    if (reinterpret_cast<std::intptr_t>(value_->GetClientData(i)) == columnId) value_->SetSelection(i);
  tab_->SetValueColumn(columnId);
}

void TabChartPage::SelectSubdivision(int code) {
  for (unsigned i = 0; i < breakBy_->GetCount(); ++i)
    if (reinterpret_cast<std::intptr_t>(breakBy_->GetClientData(i)) == code) breakBy_->SetSelection(i);
  tab_->SetSubdivision(code);
}

std::unique_ptr<wxMenu> TabChartPage::BuildNotesMenu(const wxPoint& at) {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(MenuIdOf(kCmdAddEventNotes), W(LoadResString(kCmdAddEventNotes)))->Enable(tab_->CanAddNotes());
  const ChartTab::NoteMenu notes = tab_->NoteMenuAt(at.x);
  // With no notes at all, Edit and Delete are plain items with placeholder commands. With notes,
  // but none for this x, they are submenus shown disabled.
  if (!notes.anyNotes) {
    menu->Append(MenuIdOf(kCmdEditNotePlaceholder), W(LoadResString(kTextEdit)));
    menu->Append(MenuIdOf(kCmdDeleteNotePlaceholder), W(LoadResString(kTextDelete)));
    return menu;
  }
  auto* edit = new wxMenu;
  for (const auto& [command, title] : notes.edit) edit->Append(MenuIdOf(command), W(title));
  auto* remove = new wxMenu;
  for (const auto& [command, title] : notes.remove) remove->Append(MenuIdOf(command), W(title));
  // The menu takes ownership of the submenus, so the plain `new` above needs no delete.
  menu->AppendSubMenu(edit, W(LoadResString(kTextEdit)))->Enable(!notes.edit.empty());
  menu->AppendSubMenu(remove, W(LoadResString(kTextDelete)))->Enable(!notes.remove.empty());
  return menu;
}

void TabChartPage::RunCommand(int command) { tab_->RunCommand(command); }

// ---- ChartTabView ----

void TabChartPage::ShowKind(int kind) {
  HideTip();
  for (int i = 0; i < 5; ++i) kinds_[i]->SetValue(i == kind);
  // Pies are not shown here but in PiesChanged, which knows which of the two to show. Leaving the
  // pies clears both flags, so the next layout does not split the area for them.
  if (kind == kChartPies) {
    bar_->Hide();
    line_->Hide();
    timeLine_->Hide();
    scroll_->Hide();
    zoom_->Hide();
  } else {
    income_->Hide();
    expenses_->Hide();
    incomeShown_ = expensesShown_ = false;
    const bool lines = kind == kChartCompareLines || kind == kChartSummaryLines;
    line_->Show(lines);
    bar_->Show(!lines);
    timeLine_->Show();
    scroll_->Show();
    zoom_->Show();
  }
  LayoutArea();
}

void TabChartPage::EnableSubdivision(bool enabled) { breakBy_->Enable(enabled); }

void TabChartPage::ShowLoading(bool shown) {
  loading_->Show(shown);
  // After Show, because PlaceLabels passes over hidden labels.
  PlaceLabels();
}

void TabChartPage::ShowNoData(bool shown) {
  noData_->Show(shown);
  PlaceLabels();
}

void TabChartPage::ChartChanged() {
  ChartCtrl* chart = currentChart();
  chart->Render();
  chart->UpdateScrollBar(false);
  chart->Refresh(false);
  // Last, as the time line and the scroll bar marks are taken from the chart's updated state.
  SyncTimeLine();
}

void TabChartPage::ChartLoaded() {
  ChartCtrl* chart = currentChart();
  int lo = 0, hi = 0;
  chart->model().ZoomRange(lo, hi);
  // The range goes first: a slider limits its value to the range it has at that moment.
  zoom_->SetRange(lo, hi);
  zoom_->SetValue(chart->model().zoom());
  chart->Render();
  chart->UpdateScrollBar(true);
}

void TabChartPage::NotesChanged() {
  // Notes can change the number of lanes and with it the chart's height, so the layout comes
  // before the chart is drawn.
  LayoutArea();
  currentChart()->Render();
  currentChart()->Refresh(false);
  SyncTimeLine();
}

void TabChartPage::PiesChanged(bool income, bool expenses) {
  // With both false, the pies stay shown or hidden as they were and are just drawn again.
  if (income || expenses) {
    incomeShown_ = income;
    expensesShown_ = expenses;
    income_->Show(income);
    expenses_->Show(expenses);
  }
  // Sizes are set before drawing, so the bitmaps are made at their final size.
  LayoutArea();
  income_->RenderNow();
  expenses_->RenderNow();
}

// CallAfter queues f for the main thread's event loop and may be called from another thread, so f
// can touch the controls.
void TabChartPage::Post(std::function<void()> f) { CallAfter(std::move(f)); }

bool TabChartPage::EditNote(CEventItem& note, const std::vector<NoteAccountChoice>& choices) {
  if (noteEditor) return noteEditor(note, choices);
  TimeLineEditDlg dialog(this, note, choices, *dialogs_);
  // Cancel leaves `note` untouched; the edited copy is taken over after OK alone.
  if (dialog.ShowModal() != wxID_OK) return false;
  note = dialog.note();
  return true;
}

// ---- layout ----

void TabChartPage::LayoutArea() {
  const wxSize size = area_->GetClientSize();
  const int w = size.x, h = size.y;
  // Before the first real layout the area can be empty; there is nothing to divide then.
  if (w <= 0 || h <= 0) return;
  const int band = std::max(16, zoom_->GetBestSize().y);
  // The scroll bar is 16 high and centred in the band: height 400 and band 24 give 400 - 24 + 4 =
  // 380.
  scroll_->SetSize(0, h - band + (band - 16) / 2, std::max(0, w - kZoomBarWidth), 16);
  zoom_->SetSize(w - kZoomBarWidth + 1, h - band, kZoomBarWidth - 1, band);
  // One lane stays reserved even when no notes are shown.
  const int lanes = std::max(1, tab_->timeLine().LanesShown());
  const int timeLineHeight = lanes * TimeLineModel::kLaneHeight;
  const int timeLineTop = std::max(0, h - band - timeLineHeight);
  timeLine_->SetSize(0, timeLineTop, w, timeLineHeight);
  // Both charts get the same rectangle, hidden or not, and end where the time line begins.
  bar_->SetSize(0, 0, w, timeLineTop);
  line_->SetSize(0, 0, w, timeLineTop);
  if (incomeShown_ && expensesShown_) {
    income_->SetSize(0, 0, w / 2, h);
    // The second pie takes the odd pixel: width 401 is split into 200 and 201.
    expenses_->SetSize(w / 2, 0, w - w / 2, h);
  } else {
    income_->SetSize(0, 0, w, h);
    expenses_->SetSize(0, 0, w, h);
  }
  PlaceLabels();
}

void TabChartPage::PlaceLabels() {
  const wxSize size = area_->GetClientSize();
  for (wxWindow* label : {static_cast<wxWindow*>(loading_), static_cast<wxWindow*>(noData_)}) {
    if (!label->IsShown()) continue;
    const wxSize best = label->GetBestSize();
    label->SetSize((size.x - best.x) / 2, (size.y - best.y) / 2, best.x, best.y);
    // Raised above the charts and pies, which are siblings covering the same place.
    label->Raise();
  }
}

void TabChartPage::SyncTimeLine() {
  tab_->SyncTimeLine();
  // The tab has just updated the time line's model; drawing before that would show the old state.
  timeLine_->RenderNow();
  const ChartModel& chart = currentChart()->model();
  // The number of periods in the content: width 3000 with 25 per period gives 120. The lower limit
  // of 1 prevents a division by zero.
  const int periods = chart.ContentWidth(false) / std::max(1, chart.PeriodWidth());
  scroll_->SetMarks(&tab_->timeLine(), chart.contentMin(), periods);
}

// ---- tooltips ----

void TabChartPage::ShowTip(const std::string& text) {
  if (text.empty()) {
    HideTip();
    return;
  }
  // An unchanged text is not laid out again, and the tip just follows the mouse. New content is
  // set before ShowAt, which needs the tip's size to keep it on the screen.
  if (text != tip_->text()) tip_->SetContent(text);
  tip_->ShowAt(wxGetMousePosition());
}

void TabChartPage::HideTip() {
  if (tip_ && tip_->IsShown()) tip_->Hide();
}
