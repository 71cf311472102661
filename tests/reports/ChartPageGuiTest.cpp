// The chart page under a display (run with xvfb-run -a): the bar and line charts, the
// pies and the time line with notes, filled from a fixture stats.db through the real
// data worker, driven through the page's own controls and mouse events, and saved as
// screenshots to <build>/artifacts/: chart_bar.png, chart_line.png, chart_pie.png,
// chart_timeline.png, chart_note_editor.png.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <cmath>
#include <map>

#include "db/Events.h"
#include "reports/ui/ChartCtrl.h"
#include "reports/ui/DateField.h"
#include "reports/ui/MenuIds.h"
#include "reports/ui/PieChartWnd.h"
#include "reports/ui/TabChartPage.h"
#include "reports/ui/TimeLineCtrl.h"
#include "reports/ui/TimeLineEditDlg.h"
#include "tests/reports/TabSupport.h"
#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::Pump;
using testsupport::PumpUntil;
using testsupport::SaveScreenshot;
// A mouse event at a point of a window, processed as the window would get it.
void Mouse(wxWindow* window, wxEventType type, int x, int y, int wheel = 0) {
  wxMouseEvent e(type);
  e.SetEventObject(window);
  e.SetPosition(wxPoint(x, y));
  e.m_x = x;
  e.m_y = y;
  e.m_wheelRotation = wheel;
  e.m_wheelDelta = 120;
  window->ProcessWindowEvent(e);
}

class chart_page_gui : public testsupport::TabFixture {
 protected:
  static void SetUpTestSuite() { started_ = testsupport::StartWxApp("chart_page_gui"); }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    TabFixture::SetUp();
    testsupport::SetTabClock(2024, 3, 20, 15);
    Account(40, 40, 301, "publisher@example.com");
    Account(41, 40, 302, "Daily Network");
    Account(20, 20, 361, "Paydown Network");
    Account(22, 22, 362, "Optional Paydown");
    Account(60, 60, 331, "Ad spend");
    Account(61, 60, 332, "Ad spend costs");
  }
  void TearDown() override {
    if (frame_) {
      frame_->Hide();
      frame_->Destroy();
    }
    if (started_) {
      wxTheApp->ProcessIdle();
      Pump(3);
    }
    TabFixture::TearDown();
  }

  // The main window's groups: one per selected line with its period total and forecast.
  std::vector<TabSelectionGroup> SelectionGroups(bool asOneGroup) override {
    std::vector<TabSelectionGroup> out;
    for (std::int64_t id : selected) {
      TabSelectionGroup g;
      g.program = Desc(id);
      g.name = Name(id);
      g.items.push_back({g.program, kFullShare, g.name});
      g.total = totals[id];
      g.forecasts.push_back({forecasts[id], g.program.program.currency, kFullShare});
      out.push_back(std::move(g));
    }
    if (!asOneGroup || out.empty()) return out;
    TabSelectionGroup all;
    for (TabSelectionGroup& g : out) {
      all.name += (all.name.empty() ? "" : " + ") + g.name;
      all.items.insert(all.items.end(), g.items.begin(), g.items.end());
      all.forecasts.insert(all.forecasts.end(), g.forecasts.begin(), g.forecasts.end());
    }
    return {all};
  }

  // Daily figures with a weekly rhythm and a slow trend; `scale` sizes them, a negative
  // scale makes costs.
  void Figures(std::int64_t item, int first, int last, double scale, double phase) {
    for (int d = first; d <= last; ++d) {
      const int k = d - first;
      const double wave = 1.0 + 0.45 * std::sin(k / 1.1 + phase) + 0.25 * std::sin(k / 9.0 + phase);
      CStatRow r(d);
      r.accitem_id = item;
      r.impressions = static_cast<std::int64_t>(4000 * wave);
      r.rawHits = static_cast<std::int64_t>(520 * wave) + 3 * k;
      r.unHits = r.rawHits * 3 / 4;
      r.salesNum = static_cast<std::int64_t>(std::lround(4 * wave + k / 40.0));
      r.rebillNum = static_cast<std::int64_t>(std::lround(2 * wave));
      r.totalAmt = static_cast<std::int64_t>(scale * (r.salesNum * 24.5 + r.rebillNum * 9.9) * 10000);
      r.turnover = std::llabs(r.totalAmt) * 3;
      r.mtime = 1710900000 + k * 3600;
      ASSERT_TRUE(r.Insert(db_));
    }
  }
  std::int64_t Note(std::int64_t item, int from, int lastDay, std::uint32_t colorref, const char* title,
                    const char* desc = "") {
    CEventItem n;
    n.accitem_id = item;
    n.dateFrom = from;
    n.dateTo = lastDay + 1;
    n.color = colorref;
    n.title = title;
    n.desc = desc;
    EXPECT_TRUE(InsertEventRow(db_, n));
    return n.event_id;
  }

  wxFrame* Frame(const wxSize& size) {
    frame_ = new wxFrame(nullptr, wxID_ANY, "Zembo Stats", wxPoint(0, 0), size);
    return frame_;
  }
  TabChartPage* Page(const wxSize& size) {
    wxFrame* frame = Frame(size);
    auto* page = new TabChartPage(frame, *this, this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    frame->Layout();
    Pump(5);
    return page;
  }
  bool Load(TabChartPage* page) {
    page->MarkStale();
    page->RefreshChart();
    return PumpUntil([&] { return page->loaded(); });
  }

  static inline bool started_ = false;
  wxFrame* frame_ = nullptr;
  std::map<std::int64_t, CStatRow> totals;
  std::map<std::int64_t, std::int64_t> forecasts;
};

TEST_F(chart_page_gui, BarChartWithNotes) {
  Figures(41, Day(2024, 1, 1), Day(2024, 3, 20), 1.0, 0.0);
  Figures(20, Day(2024, 1, 15), Day(2024, 3, 20), 0.7, 2.0);
  Note(41, Day(2024, 3, 4), Day(2024, 3, 8), 0x00B47832, "Spring promotion", "20% more per sale");
  Note(20, Day(2024, 3, 7), Day(2024, 3, 10), 0x003C8CE6, "Site outage");
  Note(41, Day(2024, 3, 14), Day(2024, 3, 14), 0x0050B450, "New banner");
  selected = {41, 20};
  TabChartPage* page = Page(wxSize(1100, 430));
  page->RefreshChart();
  EXPECT_TRUE(page->loadingLabel()->IsShown());
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); })) << "the chart did not load";
  Pump(5);
  EXPECT_FALSE(page->loadingLabel()->IsShown());
  EXPECT_TRUE(page->barChart()->IsShown());
  EXPECT_FALSE(page->lineChart()->IsShown());
  EXPECT_TRUE(page->timeLine()->IsShown());
  ASSERT_EQ(page->logic().barChart().series().size(), 2u);
  EXPECT_EQ(page->logic().timeLine().items().size(), 3u);
  EXPECT_EQ(page->zoomBar()->GetMin(), -4);
  EXPECT_EQ(page->zoomBar()->GetMax(), 0);

  // 80 days do not fit: the scroll bar is on and the newest day is in view.
  ChartCtrl* chart = page->barChart();
  EXPECT_TRUE(page->scrollBar()->IsEnabled());
  EXPECT_EQ(chart->position(), chart->model().MaxPosition());
  EXPECT_LE(chart->model().layout().firstVisible, Day(2024, 3, 20));
  EXPECT_GE(chart->model().layout().lastVisible, Day(2024, 3, 20));
  // The time line follows the chart: a note starts at its day's left edge.
  const TimeLineModel& notes = page->logic().timeLine();
  const ChartModel::Layout& l = chart->model().layout();
  const double noteX = notes.ItemShape(0, 1000, 40).x1;
  EXPECT_NEAR(noteX, chart->model().PeriodX(Day(2024, 3, 4)) - l.periodWidth / 2.0, 1.0);

  // The value under the mouse: the tooltip of that day.
  const int day = Day(2024, 3, 18);
  const int x = chart->model().BarLeft(0, day) + chart->model().barWidth() / 2;
  const double value = chart->model().series()[0].values[day - chart->model().series()[0].first];
  const int y = static_cast<int>((chart->model().ValueY(value) + l.baseline) / 2);
  Mouse(chart, wxEVT_MOTION, x, y);
  EXPECT_EQ(page->tipText().rfind("Monday, Mar 18, 2024\r\nTotal Income: $", 0), 0u) << page->tipText();
  Mouse(chart, wxEVT_LEAVE_WINDOW, x, y);
  EXPECT_EQ(page->tipText(), "");

  // The notes menu, opened by a right click over a note, offers it for editing and
  // deleting; its "Edit" entry opens the note.
  const TimeLineItem& first = notes.items()[0];
  const double inNote = notes.xOrigin + (first.start + 0.5) * notes.periodWidth;
  std::string edited;
  page->noteEditor = [&](CEventItem& n, const std::vector<NoteAccountChoice>&) {
    edited = n.title;
    return false;
  };
  wxContextMenuEvent click(wxEVT_CONTEXT_MENU, chart->GetId(),
                           chart->GetParent()->ClientToScreen(wxPoint(static_cast<int>(inNote), 10)));
  click.SetEventObject(chart);
  const std::vector<testsupport::PopupMenuItems> shown =
      testsupport::RunPopupMenus([&] { chart->ProcessWindowEvent(click); },
                                 [](const testsupport::PopupMenuItems& items) { return items.at(2).id; });
  ASSERT_EQ(shown.size(), 1u);
  const testsupport::PopupMenuItems& items = shown[0];
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].label, "Add event notes");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].label, "Edit");
  EXPECT_EQ(items[2].label, "Spring promotion");
  EXPECT_EQ(items[2].depth, 1);
  EXPECT_EQ(items[3].label, "Delete");
  EXPECT_EQ(items[4].label, "Spring promotion");
  EXPECT_EQ(CommandOfMenuId(items[4].id), kCmdDeleteNoteBase);
  EXPECT_EQ(edited, "Spring promotion");
  page->noteEditor = nullptr;
  SaveScreenshot(frame_, "chart_bar.png");

  // Zooming out scrolls back to the newest day; dragging the chart scrolls it and the
  // time line with it.
  page->zoomBar()->SetValue(-2);
  wxCommandEvent slide(wxEVT_SLIDER, page->zoomBar()->GetId());
  slide.SetEventObject(page->zoomBar());
  slide.SetInt(-2);
  page->zoomBar()->ProcessWindowEvent(slide);
  EXPECT_EQ(chart->model().zoom(), -2);
  EXPECT_EQ(chart->position(), chart->model().MaxPosition());
  const double origin = notes.xOrigin;
  const int before = chart->position();
  Mouse(chart, wxEVT_LEFT_DOWN, 500, 150);
  Mouse(chart, wxEVT_MOTION, 560, 150);
  Mouse(chart, wxEVT_LEFT_UP, 560, 150);
  EXPECT_EQ(chart->position(), before - 60);
  EXPECT_EQ(page->scrollBar()->position(), before - 60);
  EXPECT_DOUBLE_EQ(notes.xOrigin, origin + 60);
}

TEST_F(chart_page_gui, LineChartByMonthWithEstimate) {
  Figures(41, Day(2023, 4, 1), Day(2024, 3, 20), 1.0, 0.0);
  Figures(20, Day(2023, 4, 1), Day(2024, 3, 20), 0.6, 1.5);
  Figures(22, Day(2023, 8, 1), Day(2024, 3, 20), 0.35, 3.0);
  forecasts[41] = 5600000;
  forecasts[20] = 3300000;
  forecasts[22] = 1900000;
  selected = {41, 20, 22};
  TabChartPage* page = Page(wxSize(1100, 430));
  page->SelectKind(kChartCompareLines);
  page->SelectSubdivision(kChartMonths);
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); }));
  Pump(5);
  EXPECT_TRUE(page->lineChart()->IsShown());
  EXPECT_FALSE(page->barChart()->IsShown());
  const std::vector<ChartValues>& series = page->logic().lineChart().series();
  ASSERT_EQ(series.size(), 3u);
  EXPECT_TRUE(series[0].hasEstimate);
  EXPECT_DOUBLE_EQ(series[0].estimate, 560);
  EXPECT_EQ(series[0].values.size(), 12u);
  EXPECT_FALSE(page->scrollBar()->IsEnabled());  // a year of months fits
  EXPECT_TRUE(page->timeLine()->IsShown());
  SaveScreenshot(frame_, "chart_line.png");
}

TEST_F(chart_page_gui, PiesOfIncomeAndExpenses) {
  CStatRow r(Day(2024, 3, 20));
  const auto total = [&](std::int64_t amount) {
    CStatRow t(Day(2024, 3, 20));
    t.totalAmt = amount;
    return t;
  };
  totals[41] = total(4123500);
  totals[20] = total(2689000);
  totals[22] = total(1214000);
  totals[60] = total(-950000);
  totals[40] = total(-400000);
  selected = {41, 20, 22, 60, 40};
  TabChartPage* page = Page(wxSize(1100, 430));
  page->SelectKind(kChartPies);
  Pump(10);
  EXPECT_TRUE(page->loaded());
  EXPECT_FALSE(page->breakBy()->IsEnabled());
  EXPECT_FALSE(page->barChart()->IsShown());
  EXPECT_FALSE(page->timeLine()->IsShown());
  ASSERT_TRUE(page->incomePie()->IsShown());
  ASSERT_TRUE(page->expensesPie()->IsShown());
  EXPECT_FALSE(page->noDataLabel()->IsShown());
  EXPECT_EQ(page->incomePie()->model().slices().size(), 3u);
  EXPECT_EQ(page->expensesPie()->model().slices().size(), 2u);
  // Side by side, each half of the page.
  EXPECT_EQ(page->incomePie()->GetRect().GetRight() + 1, page->expensesPie()->GetRect().GetLeft());

  // The slice under the mouse: its name and share.
  PieChartWnd* pie = page->incomePie();
  const PieModel::Shape s = pie->model().PieShape();
  Mouse(pie, wxEVT_MOTION, static_cast<int>(s.cx + s.rx / 2), static_cast<int>(s.topY() + s.ry / 3));
  EXPECT_EQ(page->tipText().rfind("Daily Network (51.4%)\r\n", 0), 0u) << page->tipText();
  Mouse(pie, wxEVT_LEFT_DOWN, static_cast<int>(s.cx + s.rx / 2), static_cast<int>(s.topY() + s.ry / 3));
  SaveScreenshot(frame_, "chart_pie.png");

  // Back to bars: "Break By:" is enabled again.
  page->SelectKind(kChartCompareBars);
  EXPECT_TRUE(page->breakBy()->IsEnabled());
  EXPECT_FALSE(page->incomePie()->IsShown());
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); }));
}

TEST_F(chart_page_gui, TimeLineLanesAndTheNoteEditor) {
  Figures(41, Day(2023, 10, 1), Day(2024, 3, 20), 1.0, 0.0);
  Figures(20, Day(2023, 10, 1), Day(2024, 3, 20), 0.8, 2.5);
  Note(41, Day(2024, 1, 8), Day(2024, 2, 4), 0x00B47832, "Winter campaign", "New landing pages");
  Note(41, Day(2024, 1, 22), Day(2024, 1, 28), 0x00281EC8, "Tracking outage");
  Note(20, Day(2024, 1, 25), Day(2024, 2, 18), 0x0050B450, "Rate increase");
  Note(20, Day(2024, 2, 12), Day(2024, 3, 3), 0x00C88C3C, "Newsletter");
  Note(41, Day(2024, 3, 4), Day(2024, 3, 17), 0x003CA0DC, "Spring sale");
  selected = {41, 20};
  TabChartPage* page = Page(wxSize(1100, 460));
  page->SelectKind(kChartSummaryBars);
  page->SelectKind(kChartCompareBars);
  page->SelectSubdivision(kChartWeeks);
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); }));
  Pump(5);
  const TimeLineModel& notes = page->logic().timeLine();
  ASSERT_EQ(notes.items().size(), 5u);
  EXPECT_EQ(notes.LanesShown(), 3);
  EXPECT_EQ(page->timeLine()->GetSize().y, 3 * TimeLineModel::kLaneHeight);
  // The charts end where the time line begins.
  EXPECT_EQ(page->barChart()->GetRect().GetBottom() + 1, page->timeLine()->GetRect().GetTop());

  // Hovering a note: it is highlighted and its tooltip names it.
  const TimeLineModel::Shape shape =
      notes.ItemShape(0, page->timeLine()->GetSize().x, page->timeLine()->GetSize().y);
  const int hx = static_cast<int>((shape.x1 + shape.x2) / 2), hy = shape.top + 10;
  wxTheApp->Yield(true);
  Mouse(page->timeLine(), wxEVT_MOTION, hx, hy);
  EXPECT_EQ(notes.hovered, 0);
  SaveScreenshot(frame_, "chart_timeline.png");

  // Dragging the time line scrolls the chart (when it is wider than the page).
  if (page->scrollBar()->IsEnabled()) {
    const int before = page->barChart()->position();
    Mouse(page->timeLine(), wxEVT_LEFT_DOWN, 400, 10);
    Mouse(page->timeLine(), wxEVT_MOTION, 430, 10);
    Mouse(page->timeLine(), wxEVT_LEFT_UP, 430, 10);
    EXPECT_EQ(page->barChart()->position(), std::max(0, before - 30));
  }

  // The editor: a new note for one of the charted accounts; an empty title is refused.
  CEventItem note = NewTimeLineNote(Day(2024, 3, 20));
  std::vector<NoteAccountChoice> choices = NoteAccountChoices(page->logic().groups(), note);
  ASSERT_EQ(choices.size(), 2u);
  auto* dialog = new TimeLineEditDlg(frame_, note, choices, *this);
  dialog->Show();
  dialog->account()->SetSelection(1);
  dialog->lastDay()->SetDay(Day(2024, 3, 24));
  dialog->description()->SetValue("Easter offer on all plans");
  EXPECT_FALSE(dialog->TryOk());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "No Title specified");
  EXPECT_EQ(messages[0].caption, "Error");
  // A day typed that is no date is refused with words, and OK waits for one; M/D/YY
  // reads as it shows.
  messages.clear();
  testsupport::TypeInto(dialog->firstDay(), "13/45/2024", false);
  EXPECT_FALSE(dialog->TryOk());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "\"13/45/2024\" is not a date. Type a date as M/D/YYYY, for example 11/20/2026.");
  testsupport::TypeInto(dialog->firstDay(), "3/20/24");
  EXPECT_EQ(dialog->firstDay()->day(), Day(2024, 3, 20));
  EXPECT_EQ(messages.size(), 1u);
  dialog->title()->SetValue("Easter offer");
  SaveScreenshot(dialog, "chart_note_editor.png");
  EXPECT_TRUE(dialog->TryOk());
  EXPECT_EQ(dialog->note().accitem_id, 20);
  EXPECT_EQ(dialog->note().dateTo, Day(2024, 3, 25));
  EXPECT_EQ(dialog->note().title, "Easter offer");
  dialog->Destroy();

  // Through the page's command, with the editor answered by the test.
  page->noteEditor = [](CEventItem& n, const std::vector<NoteAccountChoice>& c) {
    n.accitem_id = c[0].accitemId;
    n.title = "Added from the menu";
    return true;
  };
  page->RunCommand(kCmdAddEventNotes);
  EXPECT_EQ(page->logic().timeLine().items().size(), 6u);
}

}  // namespace
