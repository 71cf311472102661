#pragma once
// The printout of a PrintTable (reports/TreeGridPrint.h) for wx's printing and print
// preview: text in a 9 point sans font, measured and drawn in the page's screen-pixel
// units (so the preview shows what prints), scaled down to the width between the page
// setup's margins (half an inch at least), the title and the captions on every page.
//
// ChooseOrientation turns the page setup's print data to landscape when the chosen
// paper's printable width turned prints the table larger than upright, else to
// portrait; call it before the printer or preview takes the data.
#include <wx/cmndata.h>
#include <wx/font.h>
#include <wx/print.h>

#include "reports/TreeGridPrint.h"

class TreeGridPrintout : public wxPrintout {
 public:
  TreeGridPrintout(PrintTable table, const wxPageSetupDialogData& pageSetup);

  static void ChooseOrientation(const PrintTable& table, wxPageSetupDialogData& pageSetup);

  void OnPreparePrinting() override;
  bool HasPage(int page) override { return page >= 1 && page <= layout_.pageCount(); }
  void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
  bool OnPrintPage(int page) override;

  const PrintTable& table() const { return table_; }
  const PrintLayout& layout() const { return layout_; }

 private:
  // The page's screen-pixel mapping with its origin at the margins' top left; returns
  // the printable area in that unit.
  wxRect MapToMargins();

  PrintTable table_;
  wxPageSetupDialogData pageSetup_;
  wxFont font_;
  wxFont bold_;
  PrintLayout layout_;
};
