/*
 * Carries out the commands that work on the account list: custom data, reset, delete, copy, stop,
 * statistics as text, and changes of the selection. Reset, delete and copy do their writes inside
 * one WriteTransaction, whose destructor undoes them on an early return, and refresh the list only
 * after the commit. Line pointers taken from the grid are used up before that refresh, which is
 * asked to rebuild the list; afterwards only ids are used. The selecting commands work out flat
 * row positions and hand them to SelectRows.
 */
#include "app/ItemCommands.h"

#include <algorithm>
#include <set>

#include "app/MessageBox.h"
#include "app/ProgramEvents.h"
#include "app/PropertiesCommand.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/SqlText.h"
#include "db/StatsQueries.h"
#include "reports/Formatting.h"

namespace {

// The custom-data programs and the sub-programs of their entries.
struct CustomDataPrograms {
  std::int64_t program, entries;
};
constexpr CustomDataPrograms kCustomIncome{100, 101};
constexpr CustomDataPrograms kCustomExpenses{102, 103};
constexpr int kSettingHitPercent = 104;

constexpr int kTextSomeDownloading = 61206;
constexpr int kTextDeleteQuestion = 61209;
constexpr int kTextOnlyMainPrograms = 61210;
constexpr int kTextResetQuestion = 61251;

// Rolls back an open transaction unless it was committed.
class WriteTransaction {
 public:
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so a database locked by another writer is
  // noticed here and not halfway through the changes.
  explicit WriteTransaction(CStatsData& db) : db_(db), began_(db.Execute("BEGIN IMMEDIATE")) {}
  ~WriteTransaction() {
    if (began_ && !committed_) db_.RollbackIfActive();
  }
  bool began() const { return began_; }
  // False when the transaction never began. After a failed COMMIT `committed_` stays false, so the
  // destructor still rolls back.
  bool Commit() {
    committed_ = began_ && db_.Execute("COMMIT");
    return committed_;
  }

 private:
  CStatsData& db_;
  bool began_;
  bool committed_ = false;
};

bool IsMainAccountLine(const CProgramItem& line) { return line.IsTopLevelProgram(); }

// The formatter yields both a text and a number; only the text is wanted here, and `value` is
// dropped.
std::string StatValue(const CStatFieldDef& field, const CStatRow& row, int currency) {
  std::string text;
  std::int64_t value = 0;
  FormatStatColumn(&text, value, field.id, row, currency, false, std::nullopt, row);
  return text;
}

std::string Amount(std::int64_t amount, int currency) {
  std::string text;
  std::int64_t value = 0;
  FormatAmountColumn(&text, value, amount, 0, currency, false, std::nullopt);
  return text;
}

// Copies one account row (and its statistics rows) as a new row; the copy's new
// accitem_id is set. False when a step failed.
bool CopyItemRow(CStatsData& db, const CAccountItem& from, CAccountItem& copy) {
  // The row goes in first because its new accitem_id is what the copied statistics must carry. The
  // caller clears the id in `copy` and provides the transaction that undoes a half-made copy.
  if (!InsertAccountRow(db, copy)) return false;
  std::vector<CStatRow> rows;
  if (!LoadStatRowsWhereId(rows, db, "accitem_id=?", from.accitem_id)) return false;
  // The rows were loaded under the source's id; they are moved to the copy's before being
  // inserted.
  SetStatRowsAccItem(rows, copy.accitem_id);
  return InsertStatsRows(db, rows, false);
}

}  // namespace

// Quotes inside the text are doubled: a "b" becomes "a ""b""". Without quoting the text passes
// unchanged, including any separator in it.
std::string QuoteField(const std::string& text, bool quoting) {
  if (!quoting) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

ItemCommands::ItemCommands(AccountList& list, CStatsData& db, CStatInfoList& settings,
                           ItemCommandsHost& host)
    : list_(list), db_(db), settings_(settings), host_(host) {}

// Jobs belong to accounts, so a selected sub-line finds its account's job too. Lines with
// system_id 0 have none and are passed over.
bool ItemCommands::AnySelectedRunning() {
  for (TreeRow* row : list_.grid().SelectedRows())
    if (const CProgramItem* line = CZbTreeGrid::ItemOf(row))
      if (line->info.program.system_id != 0 && list_.host().HasRunningJob(line->info.account.account_id))
        return true;
  return false;
}

// ---- Add Custom Data ----

bool ItemCommands::AddCustomData() {
  // Expenses when the focus is in the expenses group: on the group, an expenses account
  // or a line below one (only group and main lines carry the flag).
  CustomDataPrograms custom = kCustomIncome;
  // Climbs from the focused line to the top; one flagged ancestor is enough. With a single group
  // the focus is not consulted and income is used.
  if (!list_.singleGroup())
    for (const CProgramItem* line = CZbTreeGrid::ItemOf(list_.grid().focus()); line; line = line->parent)
      if (line->info.isMinus == 1) custom = kCustomExpenses;
  // Definitions without the program, or without its entries' sub-program, would give no
  // account, or one without entries, and no word why: say what is missing instead.
  CSystemItem main, entries;
  if (!main.LoadById(db_, custom.program) || !entries.LoadById(db_, custom.entries) ||
      entries.psystem_id != custom.program) {
    ShowMessage("Custom data cannot be added: the definitions have no program " + FormatInt64(custom.program) +
                    " with its sub-program " + FormatInt64(custom.entries) + ".",
                kCaptionError, MB_ICONERROR);
    return false;
  }
  // A failed write has shown the database's own message.
  const std::int64_t accountId = AddAccount(db_, false, 0, "", custom.program);
  // Id 0 stands for an account that was not created.
  if (accountId == 0) return false;

  // The account already exists in the database while the dialog is open, so the properties can be
  // edited under its real id. Cancelling therefore has to delete it again.
  AccountPropertiesRequest request;
  request.accitemId = accountId;
  request.selected = {accountId};
  request.isNew = true;
  request.customItemCount = 1;
  int chosen = 1;
  if (!host_.EditAccountProperties(request, chosen)) {
    DeleteAccountsWhere(db_, MakeIdCondition("account_id", accountId));
    return false;
  }
  // The first item counts as present already, as customItemCount 1 says, so 3 chosen add 2 more.
  if (chosen > 1) {
    CItemDesc line;
    line.program = main;
    // An account's main row has the same number as accitem_id and account_id; CopyAccounts sets up
    // its copies the same way.
    line.account.accitem_id = accountId;
    line.account.account_id = accountId;
    AddCustomItems(db_, line, chosen - 1);
  }
  const std::int64_t group = list_.host().ActiveGroupId();
  // -1 is "All", which needs no membership. In any other group the new account has to become a
  // member before the refresh, or the group's filter would leave it out.
  if (group != -1) {
    CGroupAccItem member;
    member.group_id = group;
    member.accitem_id = accountId;
    InsertGroupAccRow(db_, member);
  }
  // The refresh comes before the selection, because the new account has no row in the list until
  // then. The lookup after it covers an account the list does not show.
  list_.host().RefreshAccountList(true, true, false, accountId);
  if (list_.tree().FindAccount(accountId)) list_.SelectItems({{accountId, -1}, {accountId, -1}});
  host_.SelectBottomPage(1);
  return true;
}

// ---- Reset Statistics ----

bool ItemCommands::ResetStatistics() {
  if (ShowMessageRes(kTextResetQuestion, 0, MB_YESNO | MB_ICONWARNING) != IDYES) return false;
  if (AnySelectedRunning()) {
    ShowMessageRes(kTextSomeDownloading, kCaptionError, MB_ICONERROR);
    return false;
  }
  std::vector<CProgramItem*> leaves;
  // The selection is resolved to its leaf lines, the ones whose statistics are deleted below.
  list_.CollectSelectedItems(leaves, nullptr, false, nullptr, false);
  std::vector<std::int64_t> items, accounts;
  for (const CProgramItem* leaf : leaves) {
    items.push_back(leaf->info.account.accitem_id);
    // Several leaves may share an account; each account is noted once, in the order first met, so
    // it is refreshed once.
    if (std::find(accounts.begin(), accounts.end(), leaf->info.account.account_id) == accounts.end())
      accounts.push_back(leaf->info.account.account_id);
  }
  if (items.empty()) return false;

  // All of it or nothing: a reset half done would leave some accounts without their
  // statistics and others untouched with no word of which.
  {
    WriteTransaction transaction(db_);
    bool ok = transaction.began();
    for (std::size_t i = 0; ok && i < items.size(); ++i) {
      CAccountItem row;
      if (row.LoadById(db_, items[i])) {  // a row deleted meanwhile has nothing to reset
        row.uactivedate = 0;
        ok = UpdateAccountRow(db_, row);
      }
      // Runs also when the row itself is gone, so statistics left under its id are removed. After
      // an earlier failure it is skipped.
      ok = ok && DeleteItemStats(db_, items[i]);
    }
    // Returning from inside the block lets the destructor roll back. The block ends before the
    // list is refreshed, so the refresh comes after the commit.
    if (!ok || !transaction.Commit()) return false;
  }
  // Only the last account asks for sorting: with three accounts the flag is false, false, true,
  // and the list is sorted once.
  for (std::size_t i = 0; i < accounts.size(); ++i)
    list_.host().RefreshAccountList(true, i + 1 == accounts.size(), false, accounts[i]);
  return true;
}

// ---- Delete Program ----

bool ItemCommands::DeleteSelected(bool shift, bool ctrl) {
  // Holds copies, not pointers, because the names and ids are still needed while the rows behind
  // the lines are being deleted.
  struct Target {
    std::int64_t accountId, systemId, accitemId;
    std::string name;
    std::string condition;
  };
  std::vector<Target> targets;
  for (TreeRow* row : list_.grid().SelectedRows()) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (!line || line->info.program.system_id == 0) continue;
    const CItemDesc& d = line->info;
    const bool subAccount = !d.account.subVal.empty();
    // Lines in the deleted state, main lines and manual programs may go. A sub-account line may go
    // when its program has subacc 2, or with Shift and Ctrl both held.
    const bool allowed = line->downloadState == kStateDeleted || IsMainAccountLine(*line) ||
                         line->IsManualProgram() ||
                         (subAccount && (d.program.subacc == 2 || (shift && ctrl)));
    if (!allowed) {
      // One line that may not be deleted refuses the whole command, before anything has been asked
      // or written.
      ShowMessageRes(kTextOnlyMainPrograms, kCaptionError, MB_ICONERROR);
      return false;
    }
    Target t{d.account.account_id, d.account.system_id, d.account.accitem_id, d.account.aname, {}};
    if (IsMainAccountLine(*line)) {
      // A main line takes every row of its account with it.
      t.condition = MakeIdCondition("account_id", t.accountId);
    } else if (line->LacksSubAccountValue()) {
      // A line that stands for a sub-program without a sub-account value covers all the account's
      // rows of that program, so both ids are needed.
      t.condition = MakeIdCondition("account_id", t.accountId) + " AND " +
                    MakeIdCondition("system_id", d.program.system_id);
    } else {
      // What remains is a single row, named by its own id.
      t.condition = MakeIdCondition("accitem_id", t.accitemId);
    }
    targets.push_back(std::move(t));
  }
  if (targets.empty()) return false;
  if (AnySelectedRunning()) {
    ShowMessageRes(kTextSomeDownloading, kCaptionError, MB_ICONERROR);
    return false;
  }
  if (ShowMessageRes(kTextDeleteQuestion, 0, MB_YESNO | MB_ICONWARNING) != IDYES) return false;

  // One transaction: either every selected line goes, or none does.
  std::set<std::int64_t> changed;
  {
    WriteTransaction transaction(db_);
    // `failed` names the target shown in the error message. When the transaction does not begin,
    // no target was tried, so the first one stands in.
    const Target* failed = transaction.began() ? nullptr : &targets.front();
    for (const Target& t : targets) {
      if (failed) break;
      std::vector<CAccountItem> rows;
      // The rows are read before they are deleted, as their ids are the only way from the
      // condition to the statistics.
      bool ok = LoadAccountRows(db_, rows, t.condition);
      for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = DeleteItemStats(db_, rows[i].accitem_id);
      ok = ok && DeleteAccountsWhere(db_, t.condition);
      if (!ok) failed = &t;
      changed.insert(t.accountId);
    }
    // A failed commit concerns the targets together; the last one is named.
    if (!failed && !transaction.Commit()) failed = &targets.back();
    if (failed) {
      ShowMessage("#dpfa a=" + FormatInt64(failed->accountId) + " s=" + FormatInt64(failed->systemId) +
                      " n=" + failed->name,
                  kCaptionError, MB_ICONERROR);
      return false;
    }
  }
  // The selection is dropped before the refresh, since it still refers to lines that are now
  // deleted.
  list_.grid().ClearSelection();
  std::size_t n = 0;
  // The set holds each account once, and as above only the last refresh sorts.
  for (std::int64_t id : changed) list_.host().RefreshAccountList(true, ++n == changed.size(), false, id);
  list_.OnSelectionChanged();
  ProgramEvents().OnAccountsChanged(&changed);
  return true;
}

// ---- Error Result, Stop Download ----

bool ItemCommands::OpenErrorLog() {
  // Goes by the focused row, not the selection, as one file is opened.
  const CProgramItem* focused = CZbTreeGrid::ItemOf(list_.grid().focus());
  if (!focused) return false;
  const std::string path = host_.JobLogFile(focused->info.account.account_id);
  if (path.empty()) return false;
  host_.OpenFile(path);
  return true;
}

// Counts the jobs the host agreed to cancel. The insert into `done` makes sure an account is asked
// about once, however many of its lines are selected: three sub-lines of one account give at most
// 1.
int ItemCommands::StopDownload() {
  std::set<std::int64_t> done;
  int stopped = 0;
  for (TreeRow* row : list_.grid().SelectedRows())
    if (const CProgramItem* line = CZbTreeGrid::ItemOf(row))
      if (line->info.program.system_id != 0 && done.insert(line->info.account.account_id).second &&
          host_.CancelJob(line->info.account.account_id))
        ++stopped;
  return stopped;
}

// ---- statistics as text ----

std::string ItemCommands::SelectedStatsText(bool daily, bool comma) {
  // `comma` chooses separator and quoting together: commas with quoted values, or tabs with plain
  // ones.
  return daily ? DailyText(comma ? ',' : '\t', comma) : TotalsText(comma ? ',' : '\t', comma);
}

bool ItemCommands::CopySelectedStats(bool daily, bool comma) {
  return host_.CopyTextToClipboard(SelectedStatsText(daily, comma));
}

// Builds one header line and one line per selected row. Header and rows pass through the same
// fields and the same `optional` list in the same order; a column added to one has to be added to
// the other at the same place.
std::string ItemCommands::TotalsText(char sep, bool quoting) {
  const TreeGridModel& grid = list_.grid();
  struct Optional {
    int column, caption;
  };
  std::vector<Optional> optional;
  // The order is the one written here, not that of the grid's columns. Only columns the grid shows
  // are exported.
  for (Optional o : {Optional{11, 413}, Optional{10, 412}, Optional{4, 321}, Optional{14, 255}, Optional{15, 389}})
    if (grid.IsShown(o.column)) optional.push_back(o);

  std::string text = LoadResString(218);
  for (const CStatFieldDef& f : kStatFields)
    if (f.kind != kStatRatio) text.append(1, sep).append(f.shortName);
  // Four captions for the four fields that follow the statistics below: three notes and the amount
  // still due.
  for (int id : {212, 380, 415, 320}) text.append(1, sep).append(LoadResString(id));
  for (const Optional& o : optional) text.append(1, sep).append(LoadResString(o.caption));

  for (TreeRow* row : grid.SelectedRows()) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (!line) continue;
    const int currency = line->info.program.currency;
    const bool main = IsMainAccountLine(*line);
    // Payments belong to whole accounts. Other lines get an empty field and not a zero, which
    // keeps the columns aligned.
    const bool payments = main && line->showPayments != 0;
    const std::int64_t id = line->info.account.accitem_id;
    auto field = [&](const std::string& value) { text.append(1, sep).append(QuoteField(value, quoting)); };

    // The line break goes before each row, so the text does not end with one.
    text += "\r\n" + QuoteField(line->info.account.aname, quoting);
    for (const CStatFieldDef& f : kStatFields)
      if (f.kind != kStatRatio) field(StatValue(f, line->periodRow, currency));
    for (const char* note : {"##notes", "##notes2", "##notes3"}) field(main ? db_.GetAccParam(note, id) : "");
    // What was earned so far less what was paid: amounts of 500 and 200 are formatted as 300.
    field(payments ? Amount(line->earnedToDate - line->paidLegacy, currency) : "");
    for (const Optional& o : optional) {
      switch (o.column) {
        case 11: field(payments ? Amount(line->earnedToPeriodEnd - line->paidToPeriodEnd, currency) : ""); break;
        case 10: field(payments ? Amount(line->receivedInPeriod, currency) : ""); break;
        case 4: field(main ? GetAccountGroupNames(db_, id) : ""); break;
        case 14: field(CurrencyCodeAt(currency)); break;
        // Column 15, the only one collected above without a case of its own.
        default: field(main ? db_.GetAccParam("login", id) : ""); break;
      }
    }
  }
  return text;
}

// One text line per day and selected row, with the names of program, sub-program and sub-item in
// front. The three names are worked out from the line's place in the tree; the days come from the
// leaves below it.
std::string ItemCommands::DailyText(char sep, bool quoting) {
  std::string text = LoadResString(218);
  // The header as the program has always written it (files made from it read it so).
  for (const char* h : {"Subprobgram", "Subitem", "Date"}) text.append(1, sep).append(h);
  for (const CStatFieldDef& f : kStatFields)
    if (f.kind != kStatRatio) text.append(1, sep).append(f.shortName);

  const PeriodSelection period = list_.host().GetPeriodSelection();
  const int hitPercent = GetSettingInt(settings_, kSettingHitPercent, 0);
  // A missing parent gives an empty name, so a line high in the tree needs no test of its own.
  auto nameOf = [](const TreeRow* row) {
    const CProgramItem* line = row ? CZbTreeGrid::ItemOf(row) : nullptr;
    return line ? line->info.account.aname : std::string();
  };
  for (TreeRow* row : list_.grid().SelectedRows()) {
    CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (!line) continue;
    std::string program, subProgram, subItem;
    const CItemDesc& d = line->info;
    // A sub-account line takes its own name for the last column, its parent's for the middle one
    // and its grandparent's for the first.
    if (!d.account.subVal.empty()) {
      subItem = QuoteField(d.account.aname, quoting);
      const TreeRow* parent = row->parent();
      subProgram = QuoteField(nameOf(parent), quoting);
      program = QuoteField(nameOf(parent ? parent->parent() : nullptr), quoting);
    } else if (line->LacksSubAccountValue() || (d.program.psystem_id != 0 && d.program.subacc == 0)) {
      // A sub-program line is one level higher: its own name goes in the middle and its parent's
      // first. A line of none of the three kinds leaves all the names empty.
      subProgram = QuoteField(d.account.aname, quoting);
      program = QuoteField(nameOf(row->parent()), quoting);
    } else if (IsMainAccountLine(*line)) {
      program = QuoteField(d.account.aname, quoting);
    }

    std::vector<CProgramItem*> leaves;
    std::vector<int> weights;
    // Fills `leaves` and `weights` in step: entry i of one belongs to entry i of the other, and
    // becomes that item's share in the query.
    list_.CollectItems(leaves, false, false, *line, &weights, static_cast<int>(kFullShare), false);
    std::vector<StatsItem> items;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      StatsItem item = leaves[i]->info.ToStatsItem();
      item.share = weights[i];
      items.push_back(item);
    }
    std::vector<CStatRow> days;
    // A negative result is a failure; the days are cleared so that no partial figures get into the
    // text.
    if (!items.empty() &&
        LoadStatsForItems(db_, days, d.program.currency, period.first, period.last, items, hitPercent,
                          nullptr) < 0)
      days.clear();
    for (const CStatRow& day : days) {
      text += "\r\n" + program + sep + subProgram + sep + subItem + sep + FormatShortDate(day.sDate);
      for (const CStatFieldDef& f : kStatFields)
        if (f.kind != kStatRatio) text.append(1, sep).append(QuoteField(StatValue(f, day, d.program.currency), quoting));
    }
  }
  return text;
}

// ---- duplicating accounts ----

bool ItemCommands::CopyAccounts() {
  // These pointers belong to the list, so it must not be refreshed before the loop below is done
  // with them.
  std::vector<const CProgramItem*> lines;
  for (TreeRow* row : list_.grid().SelectedRows())
    if (const CProgramItem* line = CZbTreeGrid::ItemOf(row))
      if (line->info.program.system_id != 0) lines.push_back(line);
  if (lines.empty()) return false;

  {
    WriteTransaction transaction(db_);
    bool ok = transaction.began();
    for (std::size_t l = 0; ok && l < lines.size(); ++l) {
      const CProgramItem& line = *lines[l];
      if (IsMainAccountLine(line)) {
        std::vector<CAccountItem> rows;
        // The order matters: the first row is taken as the account's main row, and its copy
        // supplies the id for the rest.
        ok = LoadAccountRows(db_, rows, MakeIdCondition("account_id", line.info.account.account_id) +
                                            " ORDER BY accitem_id");
        std::int64_t newAccount = 0;
        for (std::size_t i = 0; ok && i < rows.size(); ++i) {
          CAccountItem copy = rows[i];
          // Id 0 asks for a new row. The first copy has account_id 0 too, as its account has no
          // number yet.
          copy.accitem_id = 0;
          copy.account_id = newAccount;
          if (i == 0) copy.aname = "Copy of " + copy.aname;
          ok = CopyItemRow(db_, rows[i], copy);
          // The main row's new id becomes the account's id, which is known only after the insert,
          // hence the second write. If rows 40, 41 and 42 are copied and the first becomes 90, it
          // is updated to account 90, and the copies of 41 and 42 are inserted with account_id 90.
          if (ok && i == 0) {
            newAccount = copy.accitem_id;
            copy.account_id = newAccount;
            ok = UpdateAccountRow(db_, copy);
          }
        }
      } else {
        // Below the main line only this one row is copied. Its account_id is kept, so the copy
        // stays in the same account.
        CAccountItem from;
        ok = from.LoadById(db_, line.info.account.accitem_id);
        CAccountItem copy = from;
        copy.accitem_id = 0;
        copy.aname = "Copy of " + copy.aname;
        // After a failed load `from` holds no usable row; testing `ok` first keeps it from being
        // inserted.
        ok = ok && CopyItemRow(db_, from, copy);
      }
    }
    if (!ok || !transaction.Commit()) return false;
  }
  list_.host().RefreshAccountList(true, true, false, 0);
  return true;
}

// ---- selection ----

void ItemCommands::SelectRows(std::vector<int> flat) {
  TreeGridModel& grid = list_.grid();
  // Sorting lets neighbours join into ranges: 9, 3, 5, 4 become 3-5 and 9-9. Each position is
  // expected once, since a repeated one would open an overlapping range.
  std::sort(flat.begin(), flat.end());
  std::vector<RowRange> ranges;
  for (int f : flat) {
    if (!ranges.empty() && ranges.back().last + 1 == f) ranges.back().last = f;
    else ranges.push_back({f, f});
  }
  // The focus goes to the topmost row. With no rows the focus stays and the selection is emptied.
  if (!flat.empty()) grid.SetFocus(grid.RowAt(flat.front()));
  grid.SetSelection(std::move(ranges));
  // The selection and focus were set on the grid directly, so the list is told of both here.
  list_.OnSelectionChanged();
  list_.OnFocusChanged();
}

void ItemCommands::SortByState() {
  // The grid sorts by cells: each account row gets its state in a cell no column shows,
  // for the one stable sort, and loses it again.
  constexpr int kStateKey = -1000;
  TreeGridModel& grid = list_.grid();
  // Kept as row pointers, because sorting changes the positions but not the rows.
  const std::vector<TreeRow*> selected = grid.SelectedRows();
  for (auto& group : list_.tree().groups) {
    TreeRow* groupRow = CZbTreeGrid::RowOf(*group);
    if (!groupRow) continue;
    // Only the direct children of a group are sorted; the lines below an account move with it.
    for (const auto& child : groupRow->children())
      if (const CProgramItem* line = CZbTreeGrid::ItemOf(child.get()))
        child->Cell(kStateKey).emplace<CCellCompare>().value = line->downloadState;
    grid.SortChildren(groupRow, {{kStateKey, false}}, false);
    for (const auto& child : groupRow->children()) child->Cell(kStateKey) = GridCell{};
  }
  std::vector<RowRange> ranges;
  // Positions are looked up anew after the sort. A row without one gets a negative index and drops
  // out of the selection.
  for (TreeRow* row : selected)
    if (const int f = grid.FlatIndexOf(row); f >= 0) ranges.push_back({f, f});
  // The rows were collected in their old order, so the ranges are put back into list order.
  std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
  grid.SetSelection(std::move(ranges));
}

void ItemCommands::SelectFailed() {
  std::vector<int> flat;
  list_.tree().ForEachAccount([&](CProgramItem& a) {
    const int f = list_.grid().FlatIndexOf(CZbTreeGrid::RowOf(a));
    // An account with no position in the grid cannot be selected and is left out.
    if (f >= 0 && a.downloadState == kStateFailed) flat.push_back(f);
  });
  SelectRows(std::move(flat));
}

void ItemCommands::InvertSelection() {
  // Holds whatever lines are selected, but only accounts are compared with it. A selected sub-line
  // thus loses its selection, and its account is selected unless it was already.
  std::set<const CProgramItem*> selected;
  for (TreeRow* row : list_.grid().SelectedRows()) selected.insert(CZbTreeGrid::ItemOf(row));
  std::vector<int> flat;
  list_.tree().ForEachAccount([&](CProgramItem& a) {
    const int f = list_.grid().FlatIndexOf(CZbTreeGrid::RowOf(a));
    if (f >= 0 && !selected.count(&a)) flat.push_back(f);
  });
  SelectRows(std::move(flat));
}
