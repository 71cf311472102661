/*
 * Hosts the four report pages at the bottom of the window and passes the frame's refresh, mark and
 * stop calls on to them. The frame first marks the pages out of date, then calls RefreshShown,
 * which loads what the selected page needs and leaves the others marked until they are shown. The
 * pages are child windows of the notebook, so wx deletes them with it.
 */
#include "app/ui/BottomTabs.h"

#include <wx/imaglist.h>

#include "app/ui/Bitmaps.h"
#include "db/ResString.h"
#include "reports/ui/TabChartPage.h"
#include "reports/ui/TabPayoutPages.h"
#include "reports/ui/TabReportPage.h"

namespace {

// Page captions "Chart", "Report", "Payout", "New Payouts".
constexpr int kCaptions[] = {271, 272, 273, 274};

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

CTabView::CTabView(wxWindow* parent, TabPageHost& host)
    : wxNotebook(parent, wxID_ANY, wxDefaultPosition, wxSize(800, 240), wxNB_BOTTOM) {
  wxBitmap strip;
  std::vector<wxBitmap> icons;
  if (LoadBitmapForDpi(strip, bitmap::kBottomTabs)) icons = CutStrip(strip, strip.GetHeight());
  // Icons are used only if the strip gives one for each page; with fewer, the pages get image
  // index -1 and show their caption alone.
  const bool withIcons = icons.size() >= kPageCount;
  if (withIcons) {
    auto* images = new wxImageList(icons[0].GetWidth(), icons[0].GetHeight(), true, kPageCount);
    for (int i = 0; i < kPageCount; ++i) images->Add(icons[static_cast<std::size_t>(i)]);
    // The notebook owns the list from here on and deletes it.
    AssignImageList(images);
  }
  chart_ = new TabChartPage(this, host);
  report_ = new TabReportPage(this, host);
  payout_ = new TabPayoutPage(this, host);
  newPayouts_ = new TabPayoutIncPage(this, host);
  wxWindow* pages[] = {chart_, report_, payout_, newPayouts_};
  for (int i = 0; i < kPageCount; ++i) {
    AddPage(pages[i], W(LoadResString(kCaptions[i])), false, withIcons ? i : -1);
    // A page gets its place only when the notebook is first shown; until then its grid
    // would keep its creation size (20 x 20), too small for its scroll bars.
    pages[i]->SetSize(GetClientSize());
    pages[i]->Layout();
  }
  // Page events travel up the window tree, so one from a notebook inside a page would arrive here
  // too; the sender is compared for that reason.
  Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    e.Skip();
    if (e.GetEventObject() == this && onPageChanged) onPageChanged();
  });
}

void CTabView::MarkOutOfDate() {
  chart_->MarkStale();
  report_->MarkStale();
  payout_->MarkStale();
  newPayouts_->MarkStale();
}

void CTabView::RefreshShown() {
  for (int page : BottomPagesToRefresh(GetSelection())) {
    switch (page) {
      case kChart: chart_->RefreshChart(); break;
      case kReport: report_->RefreshReport(); break;
      case kPayout: payout_->RefreshPayouts(); break;
      case kNewPayouts: newPayouts_->RefreshPayouts(); break;
      default: break;
    }
  }
}

void CTabView::StopWorkers() {
  chart_->StopWorker();
  report_->StopWorker();
}
