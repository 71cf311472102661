#pragma once
// The payments tab, the new-payouts tab and the add-payment dialog without windows.
//
// PayoutGridModel is CPayoutGridWnd's content (and CPayoutIncGridWnd's, with the
// "Program" column and no account): [payout] rows with their amounts in each row's
// currency, the received totals, the cell edits that are written back at once
// (REPLACE of the whole payout), and the copy text. PaymentsTab and NewPayoutsTab
// decide what the two pages show and do; PaymentAddModel is the add-payment dialog's
// state. Everything runs on the UI thread with the main window's connection.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Payouts.h"
#include "reports/Cells.h"
#include "reports/TabHost.h"

class CStatsData;

// Logical columns of the payout grids.
enum PayoutColumn : int {
  kPayDate = 0,
  kPayAmount = 1,
  kPayFee = 2,
  kPayStart = 3,
  kPayEnd = 4,
  kPayNotes = 5,
  kPayReceived = 6,
  kPayProgram = 7,
  kPayColumnCount = 8,
};

// One entry of a grid's column table.
struct PayoutColumnDef {
  int logical;
  int caption;  // string id
  int width;
};

// Commands of the payout grids' menus (219 and 220).
enum PayoutCommand : int {
  kCmdAddPayment = 1054,
  kCmdPaymentsReceived = 32834,
  kCmdPaymentsNotReceived = 32835,
  kCmdDeletePayments = 32831,
};

struct PayoutRow {
  CPayoutItem payout;
  int currency = -1;    // the row's amounts are shown in this currency
  std::string program;  // the "Program" cell (new payouts)
};

class PayoutGridModel {
 public:
  // The payments grid (7 columns) or the new-payouts grid (8 columns).
  explicit PayoutGridModel(bool newPayouts);

  bool newPayouts() const { return newPayouts_; }
  const std::vector<PayoutColumnDef>& columns() const { return columns_; }
  // The display position of a logical column; -1 when the grid has none.
  int PositionOf(int logical) const { return logical >= 0 && logical < kPayColumnCount ? map_[logical] : -1; }

  // The account shown (payments grid); 0 for none.
  std::int64_t accitemId = 0;
  int currency = -1;  // the account's currency (the totals)

  void Clear();
  // The account's payouts, newest first, each in its own currency (-2: the account's).
  bool ShowItemPayouts(QDatabase& db, std::int64_t item, int accountCurrency);
  // Downloaded payouts not yet received, newest first, over all accounts; the program
  // cell and row currency come from the account list (`find`), or "? <id> - " with the
  // [account] row's program and account names, and no currency.
  bool LoadPendingPayouts(CStatsData& db, TabPageHost& host);

  int rowCount() const { return static_cast<int>(rows_.size()); }
  const PayoutRow& Row(int row) const { return rows_.at(row); }
  PayoutRow& Row(int row) { return rows_.at(row); }

  // The cell a logical column shows; row -1 is the total row (payments grid only).
  GridCell Cell(int row, int logical) const;
  bool IsReceived(int row) const { return row >= 0 && row < rowCount() && rows_[row].payout.received != 0; }
  // A date cell of a downloaded payout's Date column, and the Program column, are
  // read-only; so is everything of the total row.
  bool IsCellEditable(int row, int logical) const;
  // Rows not yet received have this background.
  static constexpr unsigned kPendingBackground = 0xFFEBC8;  // RGB(255,235,200)

  // ---- totals (payments grid) ----
  struct Totals {
    std::int64_t amount = 0;
    std::int64_t fee = 0;
    int count = 0;
    bool noRate = false;  // an amount had no exchange rate: the total row then shows
                          // each currency's own sum ("$100.00 + EUR 500.00")
  };
  const Totals& totals() const { return totals_; }
  // Runs `change` (a write to the account's payouts; none for a recount), sums the
  // account's received payouts in its currency and writes "##paid" when it changed,
  // all in one transaction (ChangePayoutsWithPaidTotal). nullopt when any of it failed
  // (nothing kept); else true when the account's row must be reloaded (changed, or
  // forced).
  std::optional<bool> UpdateTotals(CStatsData& db, bool force, const std::function<bool()>& change = {});

  // ---- edits ----
  enum class EditResult { Unchanged, Refused, Saved, Failed };
  // A typed cell: dates (empty clears the period dates; the payout date must stay
  // set), money, notes. Stored at once.
  EditResult EditCell(QDatabase& db, int row, int logical, std::string_view text);
  EditResult SetReceived(QDatabase& db, int row, bool received);
  // Stores the row: the stored payout (by id; the row's own when gone) with the row's
  // dates, amounts, notes and received flag (REPLACE INTO).
  bool SaveRow(QDatabase& db, int row);

  // Tab-separated copy text of the rows (ascending), received as "y"/"n".
  std::string BuildCopyText(const std::vector<int>& rows) const;

 private:
  // The received rows' amounts (or fees) summed per currency, the account's first.
  std::string SumsByCurrency(bool fees) const;

  bool newPayouts_;
  std::vector<PayoutColumnDef> columns_;
  std::array<int, kPayColumnCount> map_{};
  std::vector<PayoutRow> rows_;
  Totals totals_;
};

// CTabPayoutDlg's decisions.
class PaymentsTab {
 public:
  PaymentsTab(TabPageHost& host, TabDialogs& dialogs);

  struct Header {
    bool hasAccount = false;
    std::string name;
    bool downloadEnabled = false;  // "@@paydown" is not 0
    bool downloadChecked = false;  // IsPaydownActive
    bool showChecked = false;      // "##spay"
    std::string currencySymbol;
    std::int64_t minPayout = 0;
  };

  PayoutGridModel& grid() { return grid_; }
  const Header& header() const { return header_; }
  const std::optional<TabListLine>& line() const { return line_; }
  bool loaded() const { return loaded_; }
  void MarkStale() { loaded_ = false; }

  // Shows the payouts of the selected program's account; false when already loaded.
  bool Refresh();

  void SetDownloadPayments(bool on);
  void SetShowPayout(bool on);
  // The minimum-payout edit changed; false when the text is not an amount.
  bool SetMinPayout(std::string_view text);

  bool IsCommandEnabled(int command, const std::vector<int>& selected) const;
  // A typed cell, stored with "##paid"; an amount that is not one is refused with a box.
  void EditCell(int row, int logical, std::string_view text);
  void ToggleReceived(int row);
  void SetReceived(const std::vector<int>& rows, bool received);
  void DeleteSelected(const std::vector<int>& rows);
  void Copy(const std::vector<int>& rows);
  // After the add-payment dialog ended with OK.
  void PaymentAdded();

 private:
  // UpdateTotals with `change`, then the account's rows reloaded when they must be;
  // false when it failed.
  bool Totals(bool force, const std::function<bool()>& change = {});

  TabPageHost& host_;
  TabDialogs& dialogs_;
  PayoutGridModel grid_{false};
  Header header_;
  std::optional<TabListLine> line_;
  bool loaded_ = false;
};

// CTabPayoutIncDlg's decisions.
class NewPayoutsTab {
 public:
  NewPayoutsTab(TabPageHost& host, TabDialogs& dialogs);

  PayoutGridModel& grid() { return grid_; }
  bool loaded() const { return loaded_; }
  void MarkStale() { loaded_ = false; }
  bool Refresh();

  bool IsCommandEnabled(int command, const std::vector<int>& selected) const;
  // A typed cell, stored; an amount that is not one is refused with a box.
  void EditCell(int row, int logical, std::string_view text);
  // The check box: saved, then the account's received sum in the row's currency,
  // "##paid" and the account's rows in the list.
  void ToggleReceived(int row);
  // The menu: saved only (no sum, no reload); the rows stay until the next load.
  void SetReceived(const std::vector<int>& rows, bool received);
  void Copy(const std::vector<int>& rows);

 private:
  TabPageHost& host_;
  TabDialogs& dialogs_;
  PayoutGridModel grid_{true};
  bool loaded_ = false;
};

// CPaymentAddDlg's state.
class PaymentAddModel {
 public:
  // Sets the fields up for the line's account (`today` is the payment date).
  PaymentAddModel(CStatsData& db, const TabListLine& line, int today);

  // "Program default" (-2), then every currency with its index.
  struct CurrencyChoice {
    int data;
    std::string text;
  };
  const std::vector<CurrencyChoice>& currencies() const { return currencies_; }

  int payDate = 0;
  int periodStart = 0;  // 0 = none
  int periodEnd = 0;
  std::optional<std::int64_t> fee;  // none: the field is empty
  std::int64_t amount = 0;
  std::string notes;
  int currencyChoice = -2;

  // The symbol of the money fields: the chosen currency's, the account's for -2.
  std::string CurrencySymbol() const;
  int ResolvedCurrency() const;
  // The amount suggestion: the account's income over the period minus the fee.
  // Recomputed on date and fee changes until the user typed an amount.
  void DatesOrFeeChanged();
  void AmountTyped(std::int64_t value);
  bool amountTyped() const { return amountTyped_; }

  // OK: InvalidPeriod (text 148) when the period ends before it starts, nothing
  // stored; otherwise the payout is inserted (type 0, received) and "##paid" follows in
  // the same transaction. A failure was reported by the database layer.
  enum class SaveResult { Saved, InvalidPeriod, Failed };
  SaveResult Save();
  // What InvalidPeriod shows: text 148, then the two dates and what to change.
  std::string InvalidPeriodText() const;
  const CPayoutItem& saved() const { return saved_; }

 private:
  void Suggest();

  CStatsData& db_;
  TabListLine line_;
  std::vector<CurrencyChoice> currencies_;
  bool amountTyped_ = false;
  CPayoutItem saved_;
};
