#include "reports/TreeGridPrintout.h"

#include <dlfcn.h>
#include <wx/dcmemory.h>
#include <wx/gtk/print.h>
#include <wx/paper.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "reports/TreeGridView.h"

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

wxFont PrintFont() { return wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS)); }

// wx on GTK reports the whole sheet as the page but draws from the corner of GTK's
// printable area (a quarter inch in), so whatever fills the sheet loses its right and
// bottom edge. Margins of at least half an inch on every side keep it all on the paper
// and inside GTK's printable area.
constexpr int kMinMarginMm = 13;

wxPageSetupDialogData WithMinimumMargins(wxPageSetupDialogData data) {
  const auto atLeast = [](wxPoint p) { return wxPoint(std::max(p.x, kMinMarginMm), std::max(p.y, kMinMarginMm)); };
  data.SetMarginTopLeft(atLeast(data.GetMarginTopLeft()));
  data.SetMarginBottomRight(atLeast(data.GetMarginBottomRight()));
  return data;
}

// The chosen paper upright, in mm: the page setup's, else its paper kind's, else A4 (the
// printer's default paper before anything was chosen).
wxSize PaperSizeMm(const wxPageSetupDialogData& pageSetup) {
  wxSize paper = pageSetup.GetPaperSize();
  if (paper.x <= 0 || paper.y <= 0)
    if (const wxPrintPaperType* kind = wxThePrintPaperDatabase->FindPaperType(pageSetup.GetPrintData().GetPaperId()))
      paper = kind->GetSize() / 10;  // tenths of a mm
  return paper.x > 0 && paper.y > 0 ? paper : wxSize(210, 297);
}

// GTK is reached through the library wx runs on.
template <typename F>
F Gtk(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}
using SettingsGet = const char* (*)(void*, const char*);
using SettingsSet = void (*)(void*, const char*, const char*);

// The file a print to file is to write (GTK's "output-uri" as a path); "" for a printer.
std::string OutputFile(void* settings) {
  static const auto get = Gtk<SettingsGet>("gtk_print_settings_get");
  static const auto fromUri = Gtk<char* (*)(const char*, char**, void**)>("g_filename_from_uri");
  static const auto release = Gtk<void (*)(void*)>("g_free");
  const char* uri = get && settings ? get(settings, "output-uri") : nullptr;
  char* path = uri && fromUri ? fromUri(uri, nullptr, nullptr) : nullptr;
  const std::string file = path ? path : "";
  if (path) release(path);
  return file;
}

PrintLayout Measure(wxDC& dc, const PrintTable& table, const wxFont& font, const wxFont& bold) {
  dc.SetFont(font);
  const double lineHeight = dc.GetCharHeight();
  return MeasurePrintTable(
      table,
      [&](const std::string& text, bool isBold) {
        dc.SetFont(isBold ? bold : font);
        return static_cast<double>(dc.GetTextExtent(W(text)).x);
      },
      lineHeight);
}

}  // namespace

TreeGridPrintout::TreeGridPrintout(PrintTable table, const wxPageSetupDialogData& pageSetup)
    : wxPrintout(W(table.title)),
      table_(std::move(table)),
      pageSetup_(WithMinimumMargins(pageSetup)),
      font_(PrintFont()),
      bold_(PrintFont().Bold()) {}

void TreeGridPrintout::ChooseOrientation(const PrintTable& table, wxPageSetupDialogData& pageSetup) {
  // Measured in screen pixels, which print at the screen's size (MapScreenSizeToPage).
  wxBitmap bitmap(1, 1);
  wxMemoryDC dc(bitmap);
  const wxFont font = PrintFont();
  const PrintLayout layout = Measure(dc, table, font, font.Bold());
  const double pixelsPerMm = dc.GetPPI().x / 25.4;
  const wxPageSetupDialogData margins = WithMinimumMargins(pageSetup);
  const double sides = margins.GetMarginTopLeft().x + margins.GetMarginBottomRight().x;
  const wxSize paper = PaperSizeMm(pageSetup);
  const bool turned = PrefersLandscape(layout, (paper.x - sides) * pixelsPerMm, (paper.y - sides) * pixelsPerMm);
  pageSetup.GetPrintData().SetOrientation(turned ? wxLANDSCAPE : wxPORTRAIT);
}

wxRect TreeGridPrintout::MapToMargins() {
  wxDC* dc = GetDC();
  MapScreenSizeToPage();
  dc->SetLogicalOrigin(0, 0);
  return GetLogicalPageMarginsRect(pageSetup_);
}

void TreeGridPrintout::OnPreparePrinting() {
  if (!GetDC()) return;
  // The print data's GTK part is one object shared by every copy of it: the printer
  // has just put the dialog's settings and its print operation there. GTK writes the
  // file only once every page is drawn: cancelled now, nothing is written.
  auto* native = IsPreview() ? nullptr : dynamic_cast<wxGtkPrintNativeData*>(pageSetup_.GetPrintData().GetNativeData());
  if (const std::string file = native ? OutputFile(native->GetPrintConfig()) : ""; !file.empty() && outputCheck_ &&
                                                                                   !outputCheck_(file)) {
    static const auto set = Gtk<SettingsSet>("gtk_print_settings_set");
    static const auto cancel = Gtk<void (*)(void*)>("gtk_print_operation_cancel");
    refused_ = true;
    if (set) set(native->GetPrintConfig(), "output-uri", nullptr);
    if (cancel && native->GetPrintJob()) cancel(native->GetPrintJob());
  }
  const wxRect page = MapToMargins();
  layout_ = Measure(*GetDC(), table_, font_, bold_);
  FitToPage(layout_, page.width, page.height);
}

void TreeGridPrintout::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) {
  *minPage = *pageFrom = 1;
  *maxPage = *pageTo = layout_.pageCount();
}

bool TreeGridPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  if (!dc || !HasPage(page)) return false;
  // The table's unit is the page's screen pixel; the scale shrinks it to fit.
  const wxRect area = MapToMargins();
  double sx = 1, sy = 1;
  dc->GetUserScale(&sx, &sy);
  dc->SetDeviceOrigin(dc->LogicalToDeviceX(area.x), dc->LogicalToDeviceY(area.y));
  dc->SetUserScale(sx * layout_.scale, sy * layout_.scale);
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

  const PrintLayout& l = layout_;
  const double width = std::accumulate(l.columnWidths.begin(), l.columnWidths.end(), 0.0);
  const auto x = [](double v) { return static_cast<wxCoord>(std::lround(v)); };
  dc->SetFont(bold_);
  dc->SetTextForeground(*wxBLACK);
  dc->DrawText(W(table_.title), 0, 0);

  // One row of cells at `top`: each text line in its column, values right-aligned.
  const auto drawRow = [&](const std::vector<PrintCell>& cells, double top, int indent, bool bold) {
    dc->SetFont(bold ? bold_ : font_);
    double left = 0;
    for (std::size_t c = 0; c < l.columnWidths.size() && c < cells.size(); ++c) {
      const PrintCell& cell = cells[c];
      dc->SetTextForeground(cell.colour == TextColour::Default ? *wxBLACK : TextColourOf(cell.colour));
      double y = top + l.padding / 2;
      std::size_t from = 0;
      for (;;) {
        const std::size_t end = cell.text.find('\n', from);
        const wxString line = W(cell.text.substr(from, end - from));
        double at = left + l.padding + (static_cast<int>(c) == table_.treeColumn ? indent * l.indentWidth : 0);
        if (cell.rightAligned) at = left + l.columnWidths[c] - l.padding - dc->GetTextExtent(line).x;
        dc->DrawText(line, x(at), x(y));
        y += l.lineHeight;
        if (end == std::string::npos) break;
        from = end + 1;
      }
      left += l.columnWidths[c];
    }
  };

  dc->SetPen(wxPen(wxColour(0x80, 0x80, 0x80)));
  double top = l.titleHeight;
  dc->SetBrush(wxBrush(wxColour(0xE8, 0xE8, 0xE8)));
  dc->DrawRectangle(0, x(top), x(width), x(l.headerHeight));
  std::vector<PrintCell> captions;
  for (const std::string& caption : table_.captions) captions.push_back({caption});
  drawRow(captions, top, 0, true);
  top += l.headerHeight;
  const std::size_t first = l.FirstRow(page), end = l.EndRow(page, table_.rows.size());
  for (std::size_t r = first; r < end; ++r) {
    const PrintRow& row = table_.rows[r];
    drawRow(row.cells, top, row.indent, row.bold);
    top += l.rowHeights[r];
    dc->DrawLine(0, x(top), x(width), x(top));
  }
  // The column lines and the frame.
  double left = 0;
  dc->DrawLine(0, x(l.titleHeight), 0, x(top));
  for (double w : l.columnWidths) {
    left += w;
    dc->DrawLine(x(left), x(l.titleHeight), x(left), x(top));
  }
  dc->DrawLine(0, x(l.titleHeight), x(width), x(l.titleHeight));
  return true;
}

void StartPrintToFileAtHome(wxPrintData& data) {
  static const auto get = Gtk<SettingsGet>("gtk_print_settings_get");
  static const auto set = Gtk<SettingsSet>("gtk_print_settings_set");
  auto* native = dynamic_cast<wxGtkPrintNativeData*>(data.GetNativeData());
  void* settings = native ? native->GetPrintConfig() : nullptr;
  if (!get || !set || !settings || get(settings, "output-uri") || get(settings, "output-dir")) return;
  set(settings, "output-dir", wxGetHomeDir().utf8_str());
}
