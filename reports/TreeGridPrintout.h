#pragma once
// The printout of a PrintTable (reports/TreeGridPrint.h) for wx's printing and print
// preview: text in a 9 point sans font, measured and drawn in the page's screen-pixel
// units (so the preview shows what prints), scaled down to the width between the page
// setup's margins (half an inch at least), the title and the captions on every page.
//
// ChooseOrientation turns the page setup's print data to landscape when the chosen
// paper's printable width turned prints the table larger than upright, else to
// portrait; call it before the printer or preview takes the data.
//
// A print to a file (GTK's "Print to File" printer) hands the file to the output check
// when printing starts, before GTK writes anything; a refused file cancels the print
// and is no longer offered.
#include <wx/cmndata.h>
#include <wx/font.h>
#include <wx/print.h>

#include <functional>
#include <string>

#include "reports/TreeGridPrint.h"

class TreeGridPrintout : public wxPrintout {
 public:
  TreeGridPrintout(PrintTable table, const wxPageSetupDialogData& pageSetup);

  static void ChooseOrientation(const PrintTable& table, wxPageSetupDialogData& pageSetup);

  // Returns false to refuse the file a print to file is to write (it tells the user).
  void SetOutputCheck(std::function<bool(const std::string& path)> check) { outputCheck_ = std::move(check); }
  // The output check refused the file: nothing was printed.
  bool refused() const { return refused_; }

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
  std::function<bool(const std::string& path)> outputCheck_;
  bool refused_ = false;
};

// GTK's "Print to File" offers a file in the documents folder, else in the folder the
// program was started from, as wx names no folder: the user's home instead, until a
// print chose a file (GTK keeps that choice in the settings).
void StartPrintToFileAtHome(wxPrintData& data);
