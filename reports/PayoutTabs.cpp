#include "reports/PayoutTabs.h"

#include <algorithm>
#include <map>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"

namespace {

const std::vector<PayoutColumnDef> kPaymentsColumns = {
    {kPayDate, 207, 100},  {kPayAmount, 208, 80}, {kPayFee, 209, 80},    {kPayStart, 210, 100},
    {kPayEnd, 211, 100},   {kPayReceived, 149, 30}, {kPayNotes, 212, 300}};
const std::vector<PayoutColumnDef> kNewPayoutsColumns = {
    {kPayDate, 207, 100},  {kPayProgram, 218, 140}, {kPayAmount, 208, 80},   {kPayFee, 209, 80},
    {kPayStart, 210, 100}, {kPayEnd, 211, 100},     {kPayReceived, 149, 30}, {kPayNotes, 212, 300}};

CCellStatCurr MoneyCell(int currency, std::int64_t amount) {
  CCellStatCurr cell;
  SetStatCurrCellValue(cell, currency, amount);
  return cell;
}

bool IsBlankText(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// ---- the grid ----

PayoutGridModel::PayoutGridModel(bool newPayouts)
    : newPayouts_(newPayouts), columns_(newPayouts ? kNewPayoutsColumns : kPaymentsColumns) {
  map_.fill(-1);
  for (std::size_t i = 0; i < columns_.size(); ++i) map_[columns_[i].logical] = static_cast<int>(i);
}

void PayoutGridModel::Clear() {
  rows_.clear();
  totals_ = {};
  accitemId = 0;
  currency = -1;
}

bool PayoutGridModel::ShowItemPayouts(QDatabase& db, std::int64_t item, int accountCurrency) {
  rows_.clear();
  totals_ = {};
  accitemId = item;
  currency = accountCurrency;
  std::vector<CPayoutItem> payouts;
  const bool ok = LoadItemPayouts(payouts, db, item);
  for (const CPayoutItem& p : payouts)
    rows_.push_back({p, p.pcurr == -2 ? accountCurrency : p.pcurr, {}});
  return ok;
}

bool PayoutGridModel::LoadPendingPayouts(CStatsData& db, TabPageHost& host) {
  rows_.clear();
  totals_ = {};
  accitemId = 0;
  currency = -1;
  std::vector<CPayoutItem> payouts;
  const std::string condition = std::string("type=") + "1" + " AND " + "received=0" + " ORDER BY " +
                                "pdate" + " DESC ";
  const bool ok = LoadPayoutRows(payouts, db, condition);
  for (const CPayoutItem& p : payouts) {
    PayoutRow row{p, -1, {}};
    if (const std::optional<TabListLine> line = host.FindListLine(p.accitem_id)) {
      row.program = line->name;
      row.currency = line->info.program.currency;
    } else {
      row.program = "? " + FormatInt64(p.accitem_id) + " - ";
      CAccountItem account;
      if (account.LoadById(db, p.accitem_id)) {
        CSystemItem program;
        if (program.LoadById(db, account.system_id)) row.program += program.sname;
        row.program += " - " + account.aname;
      }
    }
    rows_.push_back(std::move(row));
  }
  return ok;
}

GridCell PayoutGridModel::Cell(int row, int logical) const {
  if (row == -1) {
    if (newPayouts_) return {};
    switch (logical) {
      case kPayDate: return TextCell{LoadResString(277)};
      // Without a rate an amount is no sum of the account's currency: each currency's own.
      case kPayAmount: return totals_.noRate ? GridCell(TextCell{SumsByCurrency(false)}) : MoneyCell(currency, totals_.amount);
      case kPayFee: return totals_.noRate ? GridCell(TextCell{SumsByCurrency(true)}) : MoneyCell(currency, totals_.fee);
      case kPayReceived: {
        CCellStatNumber n;
        n.value = totals_.count;
        n.empty = false;
        return n;
      }
      default: return {};
    }
  }
  if (row < 0 || row >= rowCount()) return {};
  const PayoutRow& r = rows_[row];
  switch (logical) {
    case kPayDate: return TextCell{FormatShortDate(static_cast<int>(r.payout.pdate))};
    case kPayAmount: return MoneyCell(r.currency, r.payout.pamount);
    case kPayFee: return MoneyCell(r.currency, r.payout.pfee);
    case kPayStart: return TextCell{FormatShortDate(static_cast<int>(r.payout.pstart))};
    case kPayEnd: return TextCell{FormatShortDate(static_cast<int>(r.payout.pend))};
    case kPayNotes: return TextCell{r.payout.pnotes};
    case kPayReceived: return TextCell{r.payout.received ? "y" : "n"};
    case kPayProgram: return TextCell{r.program};
    default: return {};
  }
}

std::string PayoutGridModel::SumsByCurrency(bool fees) const {
  std::map<int, std::int64_t> sums;
  for (const PayoutRow& r : rows_)
    if (r.payout.received != 0) sums[r.currency] += fees ? r.payout.pfee : r.payout.pamount;
  std::erase_if(sums, [](const auto& sum) { return sum.second == 0; });
  if (sums.empty()) return FormatCurrencyAmount(currency, 0, -1, false);
  std::string text;
  const auto add = [&text](int in, std::int64_t sum) {
    text += (text.empty() ? "" : " + ") + FormatCurrencyAmount(in, sum, -1, false);
  };
  if (const auto own = sums.find(currency); own != sums.end()) {
    add(own->first, own->second);
    sums.erase(own);
  }
  for (const auto& [in, sum] : sums) add(in, sum);
  return text;
}

bool PayoutGridModel::IsCellEditable(int row, int logical) const {
  if (row < 0 || row >= rowCount() || PositionOf(logical) < 0) return false;
  if (logical == kPayProgram) return false;
  if (logical == kPayDate) return rows_[row].payout.type != 1;
  return true;
}

std::optional<bool> PayoutGridModel::UpdateTotals(CStatsData& db, bool force,
                                                  const std::function<bool()>& change) {
  if (accitemId == 0) return std::nullopt;
  const std::optional<PaidTotal> paid = ChangePayoutsWithPaidTotal(db, accitemId, currency, change);
  if (!paid) return std::nullopt;
  totals_ = {paid->sum.pamount, paid->sum.pfee, paid->count, paid->noRate};
  return paid->changed || force;
}

PayoutGridModel::EditResult PayoutGridModel::EditCell(QDatabase& db, int row, int logical,
                                                      std::string_view text) {
  if (!IsCellEditable(row, logical)) return EditResult::Unchanged;
  CPayoutItem& p = rows_[row].payout;
  const CPayoutItem before = p;
  switch (logical) {
    case kPayDate:
    case kPayStart:
    case kPayEnd: {
      std::int64_t day = 0;
      if (!IsBlankText(text)) {
        const std::optional<int> parsed = ParseDateText(text);
        if (!parsed) return EditResult::Refused;
        day = *parsed;
      } else if (logical == kPayDate) {
        return EditResult::Refused;
      }
      (logical == kPayDate ? p.pdate : logical == kPayStart ? p.pstart : p.pend) = day;
      break;
    }
    case kPayAmount:
    case kPayFee: {
      const std::optional<std::int64_t> v = ParseMoneyText(text, GetCurrencyName(rows_[row].currency), 14, 4);
      if (!v) return EditResult::Refused;
      (logical == kPayAmount ? p.pamount : p.pfee) = *v;
      break;
    }
    case kPayNotes:
      p.pnotes = std::string(text);
      break;
    case kPayReceived:
      p.received = text == "y" || text == "1" ? 1 : 0;
      break;
    default:
      return EditResult::Unchanged;
  }
  if (p == before) return EditResult::Unchanged;
  return SaveRow(db, row) ? EditResult::Saved : EditResult::Failed;
}

PayoutGridModel::EditResult PayoutGridModel::SetReceived(QDatabase& db, int row, bool received) {
  if (row < 0 || row >= rowCount()) return EditResult::Unchanged;
  rows_[row].payout.received = received ? 1 : 0;
  return SaveRow(db, row) ? EditResult::Saved : EditResult::Failed;
}

bool PayoutGridModel::SaveRow(QDatabase& db, int row) {
  if (row < 0 || row >= rowCount()) return false;
  PayoutRow& r = rows_[row];
  CPayoutItem stored = r.payout;  // gone from the database: the row's own values
  if (r.payout.payout_id != 0) {
    std::vector<CPayoutItem> found;
    if (LoadPayoutRowsWhereId(found, db, "[payout_id]=?", r.payout.payout_id) && !found.empty())
      stored = found.front();
  }
  stored.pdate = r.payout.pdate;
  stored.pstart = r.payout.pstart;
  stored.pend = r.payout.pend;
  stored.pamount = r.payout.pamount;
  stored.pfee = r.payout.pfee;
  stored.pnotes = r.payout.pnotes;
  stored.received = r.payout.received;
  if (!stored.Save(db, true)) return false;
  r.payout = stored;
  return true;
}

std::string PayoutGridModel::BuildCopyText(const std::vector<int>& rows) const {
  std::string out;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c) out += '\t';
    out += LoadResString(columns_[c].caption);
  }
  for (int row : rows) {
    if (row < 0 || row >= rowCount() || rows_[row].payout.payout_id == 0) continue;
    out += "\r\n";
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (c) out += '\t';
      out += CellText(Cell(row, columns_[c].logical));
    }
  }
  return out;
}

// ---- the payments tab ----

PaymentsTab::PaymentsTab(TabPageHost& host, TabDialogs& dialogs) : host_(host), dialogs_(dialogs) {}

bool PaymentsTab::Refresh() {
  if (loaded_) return false;
  grid_.Clear();
  header_ = {};
  line_ = host_.PayoutAccountLine();
  if (line_) {
    CStatsData& db = host_.Database();
    const std::int64_t item = line_->info.account.accitem_id;
    const std::int64_t system = line_->info.program.system_id;
    const int accountCurrency = line_->info.program.currency;
    header_.hasAccount = true;
    header_.name = line_->name;
    header_.downloadEnabled = ParseInt64Prefix(db.GetSysParam(system, "@@paydown")) != 0;
    header_.downloadChecked = IsPaydownActive(db, system, item);
    header_.showChecked = line_->showPayments != 0;
    header_.currencySymbol = GetCurrencyName(accountCurrency);
    header_.minPayout = line_->minPayout;
    grid_.ShowItemPayouts(db, item, accountCurrency);
    Totals(false);
  }
  loaded_ = true;
  return true;
}

bool PaymentsTab::Totals(bool force, const std::function<bool()>& change) {
  if (!line_) return false;
  const std::optional<bool> reload = grid_.UpdateTotals(host_.Database(), force, change);
  if (reload.value_or(false)) host_.RefreshAccountList(false, false, false, line_->info.account.account_id);
  return reload.has_value();
}

void PaymentsTab::SetDownloadPayments(bool on) {
  if (!line_) return;
  header_.downloadChecked = on;
  SetAccParam(host_.Database(), "##paydown", on ? "1" : "0", true, line_->info.account.accitem_id);
}

void PaymentsTab::SetShowPayout(bool on) {
  if (!line_) return;
  header_.showChecked = on;
  line_->showPayments = on ? 1 : 0;
  if (SetAccParam(host_.Database(), "##spay", on ? "1" : "0", true, line_->info.account.accitem_id))
    host_.RefreshAccountList(false, false, false, line_->info.account.accitem_id);
}

bool PaymentsTab::SetMinPayout(std::string_view text) {
  if (!line_) return false;
  const std::optional<std::int64_t> value = ParseCurrencyInput(text, header_.currencySymbol);
  if (!value) return false;
  if (*value == header_.minPayout) return true;
  header_.minPayout = *value;
  line_->minPayout = *value;
  if (SetAccParam(host_.Database(), "##minpay", FormatInt64(*value), true, line_->info.account.accitem_id))
    host_.RefreshAccountList(false, false, false, line_->info.account.accitem_id);
  return true;
}

bool PaymentsTab::IsCommandEnabled(int command, const std::vector<int>& selected) const {
  auto holdsPayout = [&] {
    return std::any_of(selected.begin(), selected.end(), [&](int r) {
      return r >= 0 && r < grid_.rowCount() && grid_.Row(r).payout.payout_id != 0;
    });
  };
  switch (command) {
    case kCmdAddPayment: return line_.has_value();
    case kCmdDeletePayments:
    case kCmdPaymentsReceived:
    case kCmdPaymentsNotReceived: return holdsPayout();
    default: return false;
  }
}

// A cell's text that is refused (no amount, no date) keeps the stored value, and a box
// says why.
static void ShowRefusedCell(TabDialogs& dialogs, PayoutGridModel::EditResult result, int logical,
                            std::string_view text) {
  if (result != PayoutGridModel::EditResult::Refused) return;
  if (logical == kPayAmount || logical == kPayFee) ShowNotAFigure(dialogs, std::string(text), true);
  if (logical == kPayDate || logical == kPayStart || logical == kPayEnd) ShowRefusal(dialogs, DateTextError(text));
}

void PaymentsTab::EditCell(int row, int logical, std::string_view text) {
  // The edit and "##paid" in one transaction; an edit that changes nothing writes nothing.
  // The box comes after the transaction ended.
  PayoutGridModel::EditResult result = PayoutGridModel::EditResult::Unchanged;
  Totals(true, [&] {
    result = grid_.EditCell(host_.Database(), row, logical, text);
    return result == PayoutGridModel::EditResult::Saved;
  });
  ShowRefusedCell(dialogs_, result, logical, text);
}

void PaymentsTab::ToggleReceived(int row) {
  if (row < 0 || row >= grid_.rowCount()) return;
  Totals(true, [&] {
    return grid_.SetReceived(host_.Database(), row, !grid_.IsReceived(row)) == PayoutGridModel::EditResult::Saved;
  });
}

void PaymentsTab::SetReceived(const std::vector<int>& rows, bool received) {
  Totals(true, [&] {
    for (int row : rows)
      if (row >= 0 && row < grid_.rowCount() && grid_.Row(row).payout.payout_id != 0 &&
          grid_.SetReceived(host_.Database(), row, received) != PayoutGridModel::EditResult::Saved)
        return false;
    return true;
  });
}

void PaymentsTab::DeleteSelected(const std::vector<int>& rows) {
  if (!line_ || !IsCommandEnabled(kCmdDeletePayments, rows)) return;
  if (!dialogs_.AskYesNo(LoadResString(213))) return;
  CStatsData& db = host_.Database();
  Totals(true, [&] {
    for (int row : rows) {
      if (row < 0 || row >= grid_.rowCount() || grid_.Row(row).payout.payout_id == 0) continue;
      if (!db.Execute(std::string("DELETE FROM ") + "[payout]" + " WHERE " + "[payout_id]" + "=" +
                      FormatInt64(grid_.Row(row).payout.payout_id)))
        return false;
    }
    return true;
  });
  grid_.ShowItemPayouts(db, line_->info.account.accitem_id, line_->info.program.currency);
  Totals(false);
}

void PaymentsTab::Copy(const std::vector<int>& rows) {
  host_.CopyTextToClipboard(grid_.BuildCopyText(rows));
}

void PaymentsTab::PaymentAdded() {
  loaded_ = false;
  Refresh();
  Totals(true);
}

// ---- the new-payouts tab ----

NewPayoutsTab::NewPayoutsTab(TabPageHost& host, TabDialogs& dialogs) : host_(host), dialogs_(dialogs) {}

bool NewPayoutsTab::Refresh() {
  if (loaded_) return false;
  grid_.LoadPendingPayouts(host_.Database(), host_);
  loaded_ = true;
  return true;
}

bool NewPayoutsTab::IsCommandEnabled(int command, const std::vector<int>& selected) const {
  if (command != kCmdPaymentsReceived && command != kCmdPaymentsNotReceived) return false;
  return std::any_of(selected.begin(), selected.end(),
                     [&](int r) { return r >= 0 && r < grid_.rowCount(); });
}

void NewPayoutsTab::EditCell(int row, int logical, std::string_view text) {
  if (logical == kPayReceived) {
    ToggleReceived(row);
    return;
  }
  ShowRefusedCell(dialogs_, grid_.EditCell(host_.Database(), row, logical, text), logical, text);
}

void NewPayoutsTab::ToggleReceived(int row) {
  if (row < 0 || row >= grid_.rowCount()) return;
  CStatsData& db = host_.Database();
  const PayoutRow& r = grid_.Row(row);
  const std::int64_t item = r.payout.accitem_id;
  // The received flag and "##paid" in one transaction.
  if (!ChangePayoutsWithPaidTotal(db, item, r.currency, [&] {
        return grid_.SetReceived(db, row, !grid_.IsReceived(row)) == PayoutGridModel::EditResult::Saved;
      }))
    return;
  const std::optional<TabListLine> line = host_.FindListLine(item);
  host_.RefreshAccountList(false, false, false, line ? line->info.account.account_id : item);
}

void NewPayoutsTab::SetReceived(const std::vector<int>& rows, bool received) {
  for (int row : rows) grid_.SetReceived(host_.Database(), row, received);
}

void NewPayoutsTab::Copy(const std::vector<int>& rows) {
  host_.CopyTextToClipboard(grid_.BuildCopyText(rows));
}

// ---- the add-payment dialog ----

PaymentAddModel::PaymentAddModel(CStatsData& db, const TabListLine& line, int today)
    : db_(db), line_(line) {
  currencies_.push_back({-2, LoadResString(276)});
  if (const auto tables = GetCurrencyTables()) {
    for (std::size_t i = 0; i < tables->currencies.size(); ++i)
      currencies_.push_back({static_cast<int>(i), tables->currencies[i].displayName});
  }
  payDate = today;
  std::vector<CPayoutItem> payouts;
  LoadItemPayouts(payouts, db_, line_.info.account.accitem_id);
  if (!payouts.empty()) {
    const CPayoutItem& newest = payouts.front();
    periodStart = newest.pend != 0 ? static_cast<int>(newest.pend) + 1 : 0;
    fee = newest.pfee;
  } else {
    std::vector<std::int64_t> ids;
    for (const StatsItem& s : line_.stats) ids.push_back(s.accitemId);
    const int first = ids.empty() ? 0 : GetStatsDayLimit(db_, true, ids);
    periodStart = first != 0 ? GetMonthStartDay(first) : 0;
  }
  // The last day of the previous month, not before the start, with a start or without
  // one (from the first stored day); an account with neither payouts nor statistics
  // has no period to pay for.
  if (!payouts.empty() || periodStart != 0) periodEnd = std::max(GetMonthStartDay(today) - 1, periodStart);
  Suggest();
}

int PaymentAddModel::ResolvedCurrency() const {
  return currencyChoice == -2 ? line_.info.program.currency : currencyChoice;
}

std::string PaymentAddModel::CurrencySymbol() const { return GetCurrencyName(ResolvedCurrency()); }

void PaymentAddModel::DatesOrFeeChanged() { Suggest(); }

void PaymentAddModel::AmountTyped(std::int64_t value) {
  amount = value;
  amountTyped_ = true;
}

void PaymentAddModel::Suggest() {
  if (amountTyped_) return;
  std::int64_t sum = 0;
  if (!line_.stats.empty()) {
    std::vector<CStatRow> rows;
    LoadStatsForItems(db_, rows, line_.info.program.currency, periodStart, periodEnd, line_.stats, 0,
                      nullptr);
    for (const CStatRow& r : rows) sum += r.totalAmt;
  }
  if (fee) sum -= *fee;
  amount = sum;
}

std::string PaymentAddModel::InvalidPeriodText() const {
  const std::string start = FormatShortDate(periodStart), end = FormatShortDate(periodEnd);
  return LoadResString(148) + "\r\n" + FormatResString(61392, {end, start, start, end});
}

PaymentAddModel::SaveResult PaymentAddModel::Save() {
  if (periodEnd != 0 && periodEnd < periodStart) return SaveResult::InvalidPeriod;
  CPayoutItem p;
  p.accitem_id = line_.info.account.accitem_id;
  p.pdate = payDate;
  p.pstart = periodStart;
  p.pend = periodEnd;
  p.pamount = amount;
  p.pfee = fee.value_or(0);
  p.pcurr = currencyChoice;
  p.pnotes = notes;
  p.type = 0;
  p.received = 1;
  if (!ChangePayoutsWithPaidTotal(db_, p.accitem_id, line_.info.program.currency, [&] { return p.Save(db_, false); }))
    return SaveResult::Failed;
  saved_ = p;
  return SaveResult::Saved;
}
