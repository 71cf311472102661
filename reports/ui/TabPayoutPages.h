#pragma once
// The "Payout" page (CTabPayoutDlg, dialog 23346), the "New Payouts" page
// (CTabPayoutIncDlg, dialog 23349) and the "Add Payment" dialog (CPaymentAddDlg,
// dialog 23347). The pages show what PaymentsTab, NewPayoutsTab and PaymentAddModel
// decide; their grids are CellGridViews over a PayoutGridModel.
//
// The frame calls RefreshPayouts when a page is shown (the payments page first, then
// the new-payouts page) and MarkStale when the selection or the data changed.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "reports/PayoutTabs.h"
#include "reports/ui/CellGridView.h"

class DateField;

// The payout grids' cells for a CellGridView.
class PayoutGridSource : public CellGridSource {
 public:
  explicit PayoutGridSource(PayoutGridModel& model) : model_(model) {}
  int RowCount() const override { return model_.rowCount(); }
  int ColumnCount() const override { return static_cast<int>(model_.columns().size()); }
  GridCell CellAt(int row, int col) const override;
  std::string ColumnLabel(int col) const override;
  int ColumnWidth(int col) const override { return model_.columns().at(col).width * widthScale / 100; }
  bool HasTotalRow() const override { return !model_.newPayouts(); }
  bool IsEditable(int row, int col) const override;
  std::string EditText(int row, int col) const override;
  void CellEdited(int row, int col, const std::string& text) override;
  bool IsCheckColumn(int col) const override;
  bool IsChecked(int row, int) const override { return model_.IsReceived(row); }
  void CheckToggled(int row, int) override;
  unsigned RowBackground(int row) const override;
  bool IsLeftAligned(int col) const override;

  int widthScale = 100;  // WidthScale of the page
  std::function<void(int row, int logical, const std::string& text)> onEdited;
  std::function<void(int row)> onToggled;

 private:
  int LogicalAt(int col) const { return model_.columns().at(col).logical; }
  PayoutGridModel& model_;
};

class TabPayoutPage : public wxPanel {
 public:
  TabPayoutPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs = nullptr);
  ~TabPayoutPage() override;

  void RefreshPayouts();
  void MarkStale() { tab_->MarkStale(); }
  bool loaded() const { return tab_->loaded(); }

  PaymentsTab& logic() { return *tab_; }
  CellGridView* gridView() { return view_; }
  // Runs a command of the grid's menu (as if chosen); 1054 opens the dialog.
  void RunCommand(int command);
  // Opens "Add Payment" for the shown account; true when a payment was added.
  bool AddPayment();
  wxTextCtrl* minPayoutField() { return minPayout_; }
  // The minimum-payout field left or confirmed: an amount is stored; other text is
  // refused with a message and the stored value is shown again.
  void CommitMinPayout();

 private:
  void ShowHeader();
  void ShowGrid();

  TabPageHost& host_;
  std::unique_ptr<TabDialogs> ownDialogs_;
  TabDialogs* dialogs_ = nullptr;
  std::unique_ptr<PaymentsTab> tab_;
  std::unique_ptr<PayoutGridSource> source_;
  wxPanel* header_ = nullptr;
  wxStaticText* name_ = nullptr;
  wxCheckBox* show_ = nullptr;
  wxCheckBox* download_ = nullptr;
  wxStaticText* minLabel_ = nullptr;
  wxTextCtrl* minPayout_ = nullptr;
  wxButton* add_ = nullptr;
  wxStaticText* selectProgram_ = nullptr;
  CellGridView* view_ = nullptr;
};

class TabPayoutIncPage : public wxPanel {
 public:
  TabPayoutIncPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs = nullptr);
  ~TabPayoutIncPage() override;

  void RefreshPayouts();
  void MarkStale() { tab_->MarkStale(); }
  bool loaded() const { return tab_->loaded(); }

  NewPayoutsTab& logic() { return *tab_; }
  CellGridView* gridView() { return view_; }
  void RunCommand(int command);

 private:
  void ShowGrid();

  std::unique_ptr<TabDialogs> ownDialogs_;
  std::unique_ptr<NewPayoutsTab> tab_;
  std::unique_ptr<PayoutGridSource> source_;
  CellGridView* view_ = nullptr;
};

class PaymentAddDialog : public wxDialog {
 public:
  PaymentAddDialog(wxWindow* parent, CStatsData& db, const TabListLine& line, int today,
                   TabDialogs& dialogs);
  ~PaymentAddDialog() override;

  PaymentAddModel& model() { return *model_; }
  wxTextCtrl* feeField() { return fee_; }
  wxTextCtrl* amountField() { return amount_; }
  // OK: the fields are read again as they stand; a date that is not one, a fee or
  // amount that is not an amount in the program's money format (or an empty amount) is
  // refused with a message, its field gets the focus and nothing is stored. Then stored and closed, or the period
  // message and open.
  bool TryOk();

 private:
  void ShowAmount();
  void ShowSymbols();
  // The money field's text as 1/10000 units; nullopt (after the message at the field)
  // when it is not an amount. A blank fee is none.
  std::optional<std::optional<std::int64_t>> ReadMoneyField(wxTextCtrl* field, bool blankIsNone);

  std::unique_ptr<PaymentAddModel> model_;
  TabDialogs& dialogs_;
  DateField* payDate_ = nullptr;
  DateField* start_ = nullptr;
  DateField* end_ = nullptr;
  wxChoice* currency_ = nullptr;
  wxTextCtrl* fee_ = nullptr;
  wxTextCtrl* amount_ = nullptr;
  wxStaticText* feeSymbol_ = nullptr;
  wxStaticText* amountSymbol_ = nullptr;
  wxTextCtrl* notes_ = nullptr;
};
