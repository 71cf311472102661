/*
 * Copies one login at a time from the local statistics database into external SQL tables, and runs
 * those copies from a queue on a worker thread. Events and direct calls feed Enqueue;
 * CExporter::Run takes the ids in order and hands each to ExportAccount, which drives an
 * AccountExport and turns exceptions into a log text and a failed outcome. Each table is compared
 * with the local rows, so that rows which have vanished locally can be removed in the places that
 * check for them. One mutex guards the queue and its flags, another the results, and the worker
 * never holds both.
 */
#include "settings/Exporter.h"

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/AboutInfo.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "db/ProgramItems.h"
#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "reports/Formatting.h"
#include "settings/Odbc.h"
#include "settings/SettingIds.h"

namespace {

// ---- the external tables ----

constexpr const char* kCreateTables[] = {
    "create table if not exists ZbPrograms (program_id int(11) NOT NULL,parent_id int(11) NULL,name "
    "varchar(250) default NULL,currency char(3) default NULL,stats_in_parent int(1) default NULL,PRIMARY "
    "KEY(program_id));",
    "create table if not exists ZbStats (program_id int(11) NOT NULL,sdate DATE NOT NULL,impressions "
    "int(11),rawhits int(11),unhits int(11),salesnum int(11),rebillnum int(11),refundnum int(11),cbacknum "
    "int(11),points numeric(16,4),totalamt numeric(16,4),update_time_utc DATETIME,import_time "
    "DATETIME,PRIMARY KEY(program_id,sdate));",
    "create table if not exists ZbPayments (payment_id int(11) NOT NULL,program_id int(11) NOT NULL,pdate DATE "
    "NOT NULL,amount numeric(16,4),fee numeric(16,4),pstart DATE NULL,pend DATE NULL,notes TEXT,type int(11) "
    "NOT NULL,received int(11) NOT NULL,currency char(3) default NULL,import_time DATETIME,PRIMARY "
    "KEY(payment_id));",
    "CREATE TABLE  IF NOT EXISTS ZbGroups(group_id int(11) NOT  NULL ,gname TEXT,PRIMARY KEY(group_id))",
    "CREATE TABLE  IF NOT EXISTS ZbGroupAcc(group_id int(11) NOT  NULL ,program_id int(11) NOT  NULL "
    ",children int(11),PRIMARY KEY(group_id,program_id))",
};

// A column missing from the create statements, added by ALTER TABLE when the table lacks it.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* type;
};
// "create table if not exists" leaves an existing table as it is, so a further column has to be
// listed here to reach databases that already have the tables. New databases get these columns the
// same way, right after the tables are created.
constexpr AddedColumn kAddedColumns[] = {
    {"ZbPrograms", "totalamt_share", "numeric(8,4) default NULL"},
    {"ZbPrograms", "notes", "text default NULL"},
    {"ZbPrograms", "notes2", "text default NULL"},
    {"ZbPrograms", "notes3", "text default NULL"},
    {"ZbPrograms", "login", "text default NULL"},
    {"ZbStats", "regnum", "int(11)"},
};

// Only the data source's own database counts: the server may hold other databases
// with tables of the same names.
constexpr const char* kColumnExistsSql =
    "select 1 from INFORMATION_SCHEMA.columns where table_name=? and column_name=? and table_schema=DATABASE()";

// REPLACE relies on the table's primary key: a row with the same key is overwritten, so a repeated
// export makes no duplicates. It also resets every column that is not listed to its default. The
// share is bound as an integer and divided by the server, so 5000 is stored as 0.5000.
constexpr const char* kProgramReplaceSql =
    "replace into ZbPrograms (program_id,parent_id,name,currency,stats_in_parent,totalamt_share,notes,notes2,"
    "notes3,login) VALUES (?,?,?,?,?,?/10000,?,?,?,?)";
constexpr const char* kProgramSelectSql = "SELECT program_id,parent_id,name,currency FROM ZbPrograms WHERE program_id=?";
// Points and amount are bound as integers in ten-thousandths: 123456 becomes 12.3456 in the
// numeric(16,4) column. No floating-point value is formed on this side. The order of the question
// marks is the order of the Bind calls in ExportStats; import_time comes from the server's clock.
constexpr const char* kStatsReplaceSql =
    "replace into ZbStats (program_id,sdate,impressions,rawhits,unhits,salesnum,rebillnum,refundnum,cbacknum,"
    "points,totalamt,regnum,update_time_utc,import_time) VALUES (?,?,?,?,?,?,?,?,?,?/10000,?/10000,?,?,NOW())";
constexpr const char* kPaymentReplaceSql =
    "replace into ZbPayments (payment_id,program_id,pdate,amount,fee,pstart,pend,notes,type,received,currency,"
    "import_time) VALUES (?,?,?,?/10000,?/10000,?,?,?,?,?,?,NOW())";
constexpr const char* kChildrenSql = "SELECT program_id FROM ZbPrograms WHERE parent_id=?";

// ---- values ----

odbc::Date ToDate(int day) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Turns an external date into a day number that can be compared with a local row's sDate. A NULL
// date, or a year below 1000 such as in MySQL's zero date, gives 0.
int FromDate(const std::optional<odbc::Date>& d) {
  if (!d || d->year < 1000) return 0;
  return DateToDayNumber(d->year, d->month, d->day);
}

// Splits Unix seconds into a UTC date and time. Division rounds towards zero, so a negative rest
// is moved into the day before: -1 gives day 0 and rest -1, then day -1 and rest 86399, which is
// 1969-12-31 23:59:59.
odbc::DateTime ToUtcDateTime(std::int64_t seconds) {
  std::int64_t day = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --day;
  const odbc::Date d = ToDate(static_cast<int>(day));
  return {d.year, d.month, d.day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

std::string LocalClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own buffer; localtime would share one with other threads, and
  // exports run on a worker thread.
  localtime_r(&now, &local);
  return PaddedNumber(local.tm_hour, 2) + ":" + PaddedNumber(local.tm_min, 2) + ":" + PaddedNumber(local.tm_sec, 2);
}

// a - b, wrapping like the row sums.
std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  // Signed overflow is undefined in C++, so the subtraction is done unsigned and converted back.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

struct StoredProgram {
  std::int64_t parent = 0;
  std::string name;
};

// One export: the local connection, the external one and the log.
class AccountExport {
 public:
  // Keeps references to the target and the log, so both must outlive this object. Text reaches the
  // caller's log as it is added, and what was written before an exception is kept.
  AccountExport(const ExportTarget& target, std::int64_t accountId, std::string& log)
      : target_(target), accountId_(accountId), log_(log) {}

  // Opens both databases, brings the external tables up to date, then copies the groups and after
  // them the account. Failures leave by exception, before the Commit of the transaction they
  // happened in.
  void Run() {
    if (!target_.keys) throw std::runtime_error("no keys");
    CStatsData db(DbErrorPolicy::Throw);
    const std::string opened = db.Open(target_.folder, *target_.keys);
    if (!opened.empty()) throw std::runtime_error(opened);
    odbc::Connection ext;
    ext.Connect(target_.connection);
    // Must come before any transaction: in MySQL, CREATE TABLE and ALTER TABLE commit an open
    // transaction implicitly.
    CreateTables(ext);
    // Groups are shared by all accounts and have a transaction of their own, already committed
    // when the account's begins.
    ExportGroups(db, ext);

    CStatInfoList settings;
    LoadSettings(settings, db);
    hitPercent_ = GetSettingInt(settings, setting::kUniquePer100Raw, 0);

    ext.BeginTransaction();
    // Prepared once and reused for every line of the account. Being declared after `ext`, the
    // statements are destroyed before their connection.
    Statements st{ext.Prepare(kProgramReplaceSql), ext.Prepare(kProgramSelectSql), ext.Prepare(kStatsReplaceSql),
                  ext.Prepare(kPaymentReplaceSql), ext.Prepare(kChildrenSql)};
    // Children, Stored, WriteProgram, ExportStats and ExportPayments work through this pointer, so
    // they may be called only while `st` exists.
    st_ = &st;
    ExportLines(db, ext);
    ExportMemberships(db, ext);
    st_ = nullptr;
    ext.Commit();
  }

 private:
  struct Statements {
    odbc::Statement program, programSelect, stats, payment, children;
  };

  void CreateTables(odbc::Connection& ext) {
    for (const char* sql : kCreateTables) ext.Execute(sql);
    odbc::Statement exists = ext.Prepare(kColumnExistsSql);
    for (const AddedColumn& c : kAddedColumns) {
      exists.BindText(1, c.table);
      exists.BindText(2, c.column);
      exists.Execute();
      const bool found = exists.Fetch();
      // Ends the result so the statement can be executed again for the next column.
      exists.Close();
      if (!found)
        ext.Execute(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.type);
    }
  }

  // Makes ZbGroups match the local groups while writing only differences. With local 1=A, 2=B and
  // external 1=A, 2=X, 3=C, group 3 is deleted with its memberships, group 1 is left alone and
  // group 2 is rewritten, so `changes` ends at 2.
  void ExportGroups(CStatsData& db, odbc::Connection& ext) {
    std::vector<CGroupItem> local;
    if (!LoadGroupRows(db, local)) throw std::runtime_error("#gg");
    std::map<std::int64_t, std::string> localNames;
    for (const CGroupItem& g : local) localNames[g.group_id] = g.gname;

    ext.BeginTransaction();
    // The external rows are read completely, and their statement is closed, before the deletes
    // start on the same connection.
    std::vector<std::pair<std::int64_t, std::string>> stored;
    {
      odbc::Statement read = ext.Prepare("SELECT group_id,gname FROM ZbGroups");
      read.Execute();
      while (read.Fetch()) {
        const std::int64_t id = read.GetInt64(1).value_or(0);
        stored.emplace_back(id, read.GetText(2).value_or(""));
      }
    }
    std::string deleted;
    int changes = 0;
    std::map<std::int64_t, bool> unchanged;
    odbc::Statement delGroup = ext.Prepare("DELETE FROM ZbGroups WHERE group_id=?");
    odbc::Statement delMembers = ext.Prepare("DELETE FROM ZbGroupAcc WHERE group_id=?");
    for (const auto& [id, name] : stored) {
      const auto it = localNames.find(id);
      if (it == localNames.end()) {
        delGroup.BindInt64(1, id);
        delGroup.Execute();
        delMembers.BindInt64(1, id);
        const long long members = delMembers.Execute();
        // Logs the name with the number of memberships removed, such as "C{4},".
        deleted += name + "{" + FormatInt64(members) + "},";
        ++changes;
      } else if (it->second == name) {
        unchanged[id] = true;
      }
    }
    odbc::Statement write = ext.Prepare("REPLACE INTO ZbGroups(group_id,gname) VALUES (?,?)");
    for (const CGroupItem& g : local) {
      // What remains is new or renamed; REPLACE handles both.
      if (unchanged.count(g.group_id)) continue;
      write.BindInt64(1, g.group_id);
      write.BindText(2, g.gname);
      write.Execute();
      ++changes;
    }
    if (changes > 0) log_ += "Groups: del(" + deleted + ") upd(" + ")\r\n";
    ext.Commit();
  }

  // The ids stored externally one level below `id`. The shared statement is read to its end here,
  // so the result must be complete before the next call.
  std::vector<std::int64_t> Children(std::int64_t id) {
    std::vector<std::int64_t> ids;
    st_->children.BindInt64(1, id);
    st_->children.Execute();
    while (st_->children.Fetch())
      if (const auto v = st_->children.GetInt64(1)) ids.push_back(*v);
    return ids;
  }

  // The external row of a program, or nothing when it was never exported. ExportLines uses it to
  // tell new and renamed programs apart, so it has to be asked before WriteProgram overwrites the
  // old name.
  std::optional<StoredProgram> Stored(std::int64_t id) {
    st_->programSelect.BindInt64(1, id);
    st_->programSelect.Execute();
    if (!st_->programSelect.Fetch()) return std::nullopt;
    StoredProgram p;
    st_->programSelect.GetInt64(1);
    p.parent = st_->programSelect.GetInt64(2).value_or(0);
    p.name = st_->programSelect.GetText(3).value_or("");
    st_->programSelect.Close();
    return p;
  }

  // Removes a program and its direct children, but nothing deeper. The statistics go first,
  // because their subquery finds the children through ZbPrograms rows that the second statement
  // deletes. The id is formatted from an integer, so it can be joined into the SQL text.
  static void DeleteProgram(odbc::Connection& ext, std::int64_t id) {
    const std::string s = FormatInt64(id);
    ext.Execute("DELETE FROM ZbStats WHERE program_id=" + s +
                " OR program_id IN(SELECT program_id FROM ZbPrograms WHERE parent_id=" + s + ")");
    ext.Execute("DELETE FROM ZbPrograms WHERE program_id=" + s + " OR parent_id=" + s);
  }

  // Writes the login's lines and deletes external programs that no longer have one. `collected`
  // gathers the external children and loses each id met locally; what is left is deleted. If login
  // 10 has external children 11 and 12 but only 11 is still local, 12 goes, along with its
  // statistics and its own children.
  void ExportLines(CStatsData& db, odbc::Connection& ext) {
    // An id of an item below a login stands for its login: the login's lines are
    // exported, and the item's external rows are never taken for a deleted account's.
    CAccountItem item;
    // Changing the member, not a local copy, makes ExportMemberships use the login's id too.
    if (item.LoadById(db, accountId_) && item.account_id > 0) accountId_ = item.account_id;
    std::vector<CItemDesc> lines;
    if (!LoadProgramItems(db, lines, true, accountId_)) throw std::runtime_error("#gp");
    std::set<std::int64_t> collected;
    for (std::int64_t id : Children(accountId_)) collected.insert(id);

    if (lines.empty()) {
      // The account is gone here: it goes there too.
      if (const auto stored = Stored(accountId_)) {
        const std::string s = FormatInt64(accountId_);
        log_ += "Deleting " + stored->name + " (" + s + ") ... ";
        ext.Execute("DELETE FROM ZbGroupAcc WHERE program_id=" + s);
        ext.Execute("DELETE FROM ZbPayments WHERE program_id=" + s);
        // DeleteProgram reaches only one level down, so each child is deleted with its own
        // children before the login itself.
        for (std::int64_t child : collected) DeleteProgram(ext, child);
        DeleteProgram(ext, accountId_);
        log_ += "ok\r\n";
      }
      // Without this the loop at the end would act on these ids, even when the login has no
      // external row.
      collected.clear();
    }

    // The current login and the current program below it. They supply the parent ids, so the lines
    // must arrive parent first: login, program, then the program's sub-lines.
    std::int64_t top = 0, subProgram = 0;
    for (const CItemDesc& line : lines) {
      const std::int64_t id = line.account.accitem_id;
      std::int64_t parent = 0;
      std::string prefix;
      if (line.IsMainAccount()) {
        top = id;
        subProgram = 0;
        prefix = "* ";
      } else if (line.account.subVal.empty()) {
        parent = top;
        subProgram = id;
        prefix = " L";
        // Asked before the sub-lines are handled, so that each of them can strike its own id from
        // the set afterwards.
        for (std::int64_t child : Children(id)) collected.insert(child);
      } else {
        parent = subProgram;
        prefix = "   L";
      }
      if (parent == 0) prefix = "* ";
      collected.erase(id);

      log_ += prefix + " " + line.account.aname + " --- ";
      // `stored` is still in scope in the else branch, where it is known to hold a row.
      if (const auto stored = Stored(id); !stored) log_ += "NEW --- ";
      else if (stored->name != line.account.aname) log_ += "name changed ";
      WriteProgram(db, line, parent);
      // Statistics belong to the lines with a subVal, and to program lines whose subacc is 0. A
      // login line without a subVal gets none.
      if (!line.account.subVal.empty() || (!line.IsMainAccount() && line.program.subacc == 0))
        ExportStats(db, ext, line);
      if (line.IsMainAccount()) ExportPayments(db, line);
      log_ += "\r\n";
    }
    // These had an external row under this login but no local line.
    for (std::int64_t id : collected) DeleteProgram(ext, id);
  }

  // Inserts or overwrites the program's row; the Bind numbers follow the question marks in
  // kProgramReplaceSql. A line without a parent is stored with parent_id 0, not NULL.
  void WriteProgram(CStatsData& db, const CItemDesc& line, std::int64_t parent) {
    const std::int64_t id = line.account.accitem_id;
    odbc::Statement& st = st_->program;
    st.BindInt64(1, id);
    st.BindInt64(2, parent);
    st.BindText(3, line.account.aname);
    st.BindText(4, CurrencyCodeAt(line.program.currency));
    st.BindInt64(5, line.counted ? 1 : 0);
    st.BindInt64(6, line.sharePct);
    st.BindText(7, db.GetAccParam("##notes", id));
    st.BindText(8, db.GetAccParam("##notes2", id));
    st.BindText(9, db.GetAccParam("##notes3", id));
    st.BindText(10, db.GetAccParam("login", id));
    st.Execute();
  }

  // Writes every local day of the line, then deletes the external days that were not among them.
  // Without local rows all external days go, and the method ends there.
  void ExportStats(CStatsData& db, odbc::Connection& ext, const CItemDesc& line) {
    const std::int64_t id = line.account.accitem_id;
    const std::string s = FormatInt64(id);
    std::vector<CStatRow> rows;
    // The date order matters: running totals are turned into daily values by subtracting the row
    // before.
    if (!LoadStatRowsWhereId(rows, db, "accitem_id=? ORDER BY sDate", id)) throw std::runtime_error("#gs");
    if (rows.empty()) {
      const long long gone = ext.Execute("DELETE FROM ZbStats WHERE program_id=" + s);
      log_ += "Rows deleted: " + FormatInt64(gone);
      return;
    }
    // Starts as all external days; each local day is struck out as it is written, so the rest are
    // the days to delete.
    std::set<int> external;
    {
      odbc::Statement days = ext.Prepare("SELECT sdate FROM ZbStats WHERE program_id=" + s);
      days.Execute();
      while (days.Fetch()) external.insert(FromDate(days.GetDate(1)));
    }
    odbc::Statement& st = st_->stats;
    const CStatRow* previous = nullptr;
    int count = 0;
    for (const CStatRow& row : rows) {
      CStatRow out = row;
      // Running totals become daily values.
      if (line.program.stype == kRunningTotals && previous)
        for (int c = 0; c < kStatCounterCount; ++c) out.Counter(c) = WrapSub(row.Counter(c), previous->Counter(c));
      // Points to the unchanged row, not to `out`: subtracting the daily 30 from 170 would give
      // 140. The pointer stays valid because `rows` is not modified in the loop.
      previous = &row;
      // Comes after the subtraction, so it works on the day's own values, and on the copy only.
      out.EstimateHits(hitPercent_);
      external.erase(out.sDate);
      st.BindInt64(1, id);
      st.BindDate(2, ToDate(out.sDate));
      st.BindInt64(3, out.impressions);
      st.BindInt64(4, out.rawHits);
      st.BindInt64(5, out.unHits);
      st.BindInt64(6, out.salesNum);
      st.BindInt64(7, out.rebillNum);
      st.BindInt64(8, out.refundNum);
      st.BindInt64(9, out.cbackNum);
      st.BindInt64(10, out.points);
      st.BindInt64(11, out.totalAmt);
      st.BindInt64(12, out.regNum);
      // A zero mtime is stored as NULL; converted, it would read as 1970-01-01 00:00:00.
      if (out.mtime == 0) st.BindNull(13);
      else st.BindDateTime(13, ToUtcDateTime(out.mtime));
      st.Execute();
      ++count;
    }
    log_ += "Rows updated: " + FormatInt64(count);
    if (!external.empty()) {
      odbc::Statement del = ext.Prepare("DELETE FROM ZbStats WHERE program_id=? AND sdate=?");
      for (int day : external) {
        del.BindInt64(1, id);
        del.BindDate(2, ToDate(day));
        del.Execute();
      }
      log_ += " deleted: " + FormatInt64(static_cast<std::int64_t>(external.size()));
    }
  }

  // Writes the login's payments, keyed by payout_id, so a payment exported before is overwritten.
  // The count in the log is the number of local payments.
  void ExportPayments(CStatsData& db, const CItemDesc& line) {
    const std::int64_t id = line.account.accitem_id;
    log_ += "Payments: ";
    std::vector<CPayoutItem> payouts;
    if (!LoadItemPayouts(payouts, db, id)) throw std::runtime_error("#gy");
    odbc::Statement& st = st_->payment;
    for (const CPayoutItem& p : payouts) {
      st.BindInt64(1, p.payout_id);
      st.BindInt64(2, id);
      st.BindDate(3, ToDate(static_cast<int>(p.pdate)));
      st.BindInt64(4, p.pamount);
      st.BindInt64(5, p.pfee);
      // Zero means no date here and becomes NULL; converted, it would be 1970-01-01. The same
      // holds for the end date.
      if (p.pstart == 0) st.BindNull(6);
      else st.BindDate(6, ToDate(static_cast<int>(p.pstart)));
      if (p.pend == 0) st.BindNull(7);
      else st.BindDate(7, ToDate(static_cast<int>(p.pend)));
      st.BindText(8, p.pnotes);
      st.BindInt64(9, p.type);
      st.BindInt64(10, p.received);
      // -2 makes the payment take the currency of the program line; another value is used as the
      // currency itself.
      st.BindText(11, CurrencyCodeAt(p.pcurr == -2 ? line.program.currency : p.pcurr));
      st.Execute();
    }
    log_ += "Rows updated: " + FormatInt64(static_cast<std::int64_t>(payouts.size()));
  }

  // Brings the login's own memberships, those with children = 0, in line by differences. With
  // external groups 1 and 2 and local groups 2 and 3, group 1 is deleted, 2 is left alone and 3 is
  // written. Runs after ExportLines, which may have replaced accountId_ by the login's id.
  void ExportMemberships(CStatsData& db, odbc::Connection& ext) {
    std::set<std::int64_t> external;
    {
      odbc::Statement read =
          ext.Prepare("SELECT * FROM ZbGroupAcc WHERE" + MakeIdCondition("program_id", accountId_) + " AND children=0");
      read.Execute();
      while (read.Fetch())
        if (const auto g = read.GetInt64(1)) external.insert(*g);
    }
    std::vector<CGroupAccItem> local;
    if (!LoadGroupAccRowsWhere(db, local, "accitem_id=? AND children=0", accountId_))
      throw std::runtime_error("#ga");
    std::set<std::int64_t> localGroups;
    for (const CGroupAccItem& m : local) localGroups.insert(m.group_id);

    int deleted = 0;
    odbc::Statement del = ext.Prepare("DELETE FROM ZbGroupAcc WHERE program_id=? AND group_id=?");
    for (std::int64_t g : external) {
      if (localGroups.count(g)) continue;
      del.BindInt64(1, accountId_);
      del.BindInt64(2, g);
      del.Execute();
      ++deleted;
    }
    odbc::Statement write = ext.Prepare("REPLACE INTO ZbGroupAcc(group_id,program_id,children) VALUES (?,?,?)");
    for (const CGroupAccItem& m : local) {
      if (external.count(m.group_id)) continue;
      write.BindInt64(1, m.group_id);
      write.BindInt64(2, accountId_);
      write.BindInt64(3, m.children);
      write.Execute();
    }
    if (deleted > 0) log_ += "GA: del=" + FormatInt64(deleted) + " up=" + "0" + "\r\n";
  }

  const ExportTarget& target_;
  std::int64_t accountId_;
  std::string& log_;
  int hitPercent_ = 0;
  Statements* st_ = nullptr;
};

}  // namespace

// The log is passed on by reference, so after a failure it still shows how far the export got,
// followed by the error and the duration. `success` is set only once Run has returned, which is
// after the last Commit.
ExportOutcome ExportAccount(const ExportTarget& target, std::int64_t accountId) {
  ExportOutcome out;
  out.log = "**** Start: " + LocalClockText() + " ***\n";
  // A steady clock keeps the duration right when the system time is changed during the export.
  const auto started = std::chrono::steady_clock::now();
  try {
    AccountExport(target, accountId, out.log).Run();
    out.success = true;
  } catch (const std::exception& e) {
    out.log += std::string("Error: ") + e.what() + "\r\n--\r\n";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.log += "--- Duration: " + FormatStopwatchSeconds(seconds) + "------\r\n\r\n";
  return out;
}

// ---- CExporter ----

CExporter::CExporter(ProgramEventsDisp* events, ConnectionRegistry* connections)
    : events_(events), connections_(connections) {
  if (events_) events_->Register(this);
  if (connections_) connections_->Register(this);
}

// Unregisters first, so no event can queue more work, then stops and joins the worker. An export
// in progress is waited for, and its onDone_ call still happens, so whatever the callback uses
// must live until this returns.
CExporter::~CExporter() {
  if (events_) events_->Unregister(this);
  if (connections_) connections_->Unregister(this);
  {
    std::lock_guard lock(queueMutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Everything the worker reads without a lock, the target, the keys and the callback, is set before
// the thread is created and must not change afterwards. Ids queued before this call are kept and
// exported once the worker runs.
void CExporter::Start(std::function<void()> onDone, std::string folder, const KeyProvider& keys,
                      std::string dataSource) {
  if (worker_.joinable()) throw std::logic_error("the exporter is already started");
  // target_.keys is a plain pointer, so the copy is owned by this object and the caller's provider
  // may go away.
  keys_ = std::make_unique<FixedKeyProvider>(keys.DatabaseKey(), keys.DefinitionsKey());
  target_.folder = std::move(folder);
  target_.keys = keys_.get();
  target_.connection = "DSN=" + dataSource;
  onDone_ = std::move(onDone);
  {
    std::lock_guard lock(queueMutex_);
    // Must precede the thread: stop_ starts out true, and Run would end at once.
    stop_ = false;
  }
  worker_ = std::thread(&CExporter::Run, this);
}

// Only waiting ids are compared. The one being exported has already left the queue, so it can be
// queued again, and changes made during its export are picked up by another. Ids are accepted
// while the queue is paused too.
void CExporter::Enqueue(std::int64_t accountId) {
  if (accountId <= 0) return;
  {
    std::lock_guard lock(queueMutex_);
    for (std::int64_t id : queue_)
      if (id == accountId) return;
    queue_.push_back(accountId);
  }
  wake_.notify_all();
}

// Hands over one result per call, oldest first. When there is none, both output arguments stay as
// they were.
bool CExporter::TakeResult(std::string& log, bool& success) {
  std::lock_guard lock(resultMutex_);
  if (results_.empty()) return false;
  log = std::move(results_.front().log);
  success = results_.front().success;
  results_.pop_front();
  return true;
}

int CExporter::succeeded() const {
  std::lock_guard lock(resultMutex_);
  return succeeded_;
}

int CExporter::failed() const {
  std::lock_guard lock(resultMutex_);
  return failed_;
}

void CExporter::OnAccountDownloaded(std::int64_t accountId, int state) {
  if (state == kStateDone || state == kStateDoneWithData) Enqueue(accountId);
}

// The ids are copied into the queue during the call; the set is not kept.
void CExporter::OnAccountsChanged(const void* change) {
  if (!change) return;
  for (std::int64_t id : *static_cast<const std::set<std::int64_t>*>(change)) Enqueue(id);
}

// The pause is set even when the answer is false, so the next try succeeds once the running export
// has ended. Run tests paused_ and sets busy_ without giving up the mutex between them, so no
// export can slip in after a true answer.
bool CExporter::ReleaseDatabase() {
  std::lock_guard lock(queueMutex_);
  // No new export starts; a running one finishes first.
  paused_ = true;
  return !busy_;
}

void CExporter::ReopenDatabase() {
  {
    std::lock_guard lock(queueMutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

// The worker's loop: waits for an id, exports it without holding the queue mutex, stores the
// result, then reports it. The loop tests its conditions again after every wake-up, so a spurious
// one does no harm.
void CExporter::Run() {
  std::unique_lock lock(queueMutex_);
  while (!stop_) {
    if (queue_.empty() || paused_) {
      // Enqueue, ReopenDatabase and the destructor wake the worker; the time-out is
      // only a backstop.
      wake_.wait_for(lock, std::chrono::milliseconds(2000));
      continue;
    }
    const std::int64_t id = queue_.front();
    queue_.pop_front();
    busy_ = true;
    // Released for the whole export, so Enqueue and ReleaseDatabase do not block behind a slow
    // server.
    lock.unlock();
    ExportOutcome outcome = ExportAccount(target_, id);
    {
      std::lock_guard results(resultMutex_);
      outcome.success ? ++succeeded_ : ++failed_;
      state_ = outcome.success ? kExportSucceeded : kExportFailed;
      // The move comes last, after `success` has been read.
      results_.push_back(std::move(outcome));
    }
    // Called with neither mutex held, so the callback can call TakeResult or Enqueue without a
    // deadlock. busy_ is still set, so ReleaseDatabase answers false until the callback has
    // returned.
    if (onDone_) onDone_();
    lock.lock();
    busy_ = false;
  }
}
