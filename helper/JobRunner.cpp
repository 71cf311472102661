#include "helper/JobRunner.h"

#include <algorithm>
#include <ctime>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Base64.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/EngineCode.h"
#include "db/Jobs.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"
#include "download/Expand.h"
#include "download/Program.h"
#include "download/TextFields.h"
#include "platform/JobTimes.h"

namespace helper {

namespace {

constexpr std::size_t kLogCut = 65536;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
}

// A transaction that rolls back unless committed (also when an exception passes).
class Transaction {
 public:
  explicit Transaction(QDatabase& db) : db_(db), open_(db.Execute("BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (open_) db_.RollbackIfActive();
  }
  bool open() const { return open_; }
  bool Commit() {
    if (!open_ || !db_.Execute("COMMIT")) return false;
    open_ = false;
    return true;
  }

 private:
  QDatabase& db_;
  bool open_;
};

// The insertion order of payout periods: by period end when both have one, else by
// period start when both have one, else equal. The relation is not transitive, so
// rows are placed one by one (stable) instead of by a sort that needs a strict order.
bool PeriodBefore(const CPayoutItem& a, const CPayoutItem& b) {
  if (a.pend != 0 && b.pend != 0) return a.pend < b.pend;
  if (a.pstart != 0 && b.pstart != 0) return a.pstart < b.pstart;
  return false;
}

// Fills a missing period start from the previous row's set period end (first pass and
// second pass), and a missing period end from the next row's set period start.
void FillPeriodStarts(std::vector<CPayoutItem>& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].pstart == 0 && rows[i].pend != 0 && rows[i - 1].pend != 0) rows[i].pstart = rows[i - 1].pend + 1;
}

}  // namespace

CEngineWndBase::CEngineWndBase(CStatsData& db, HelperOptions options, HelperChannel& channel)
    : db_(db), options_(options), channel_(channel) {}

CEngineWndBase::~CEngineWndBase() = default;

void CEngineWndBase::SetEngine(std::unique_ptr<CEngineBase> engine) {
  engine_ = std::move(engine);
  if (!engine_) return;
  engine_->SetJobLogSink([this](std::string_view text) {
    const std::string line = Log(MaskSecrets(std::string(text)) + "\r\n");
    AppendJobLog(line);
  });
  engine_->SetAddressSink([this](std::string_view address) { LearnAddress(address); });
}

std::string CEngineWndBase::Log(std::string_view text) {
  std::string line;
  if (!text.empty() && text.front() == '@') {
    text.remove_prefix(1);
    logText_ += LogClock(NowSeconds(), true);
  }
  line = CutCodePoints(text, kLogCut);
  logText_ += line;
  return line;
}

void CEngineWndBase::AddSecret(std::string secret) { mask_.Add(secret); }

void CEngineWndBase::LearnAddress(std::string_view address) {
  for (const std::string& value : SecretValuesIn(address)) mask_.Learn(value);
}

std::string CEngineWndBase::MaskSecrets(std::string text) const { return mask_.Apply(std::move(text)); }

void CEngineWndBase::LogFailure(int code, std::string text) {
  FailureInfo failure{code, std::move(text), -1, -1, {}, {}, {}, {}};
  if (saveFailure_.code == code) failure = saveFailure_;
  else if (engine_ && engine_->lastFailure().code == code) failure = engine_->lastFailure();
  // A write that found the disk full says so, and where.
  if (code == -6 && failure.text.empty() && IsDiskFullError(db_.lastErrorCode()))
    failure.text = DiskFullText(db_.Folder());
  failure.browserEnd = BrowserEndReason();
  // The page's own address (a redirect's, a click's) may hold what the page says.
  LearnAddress(PageAddress());
  // The lines that led to the failure (all of them with the log switch, shown above).
  std::string lines;
  if (!options_.logRun && engine_) {
    const auto& trace = engine_->trace();
    const std::size_t from = trace.size() > kFailureTraceLines ? trace.size() - kFailureTraceLines : 0;
    lines += "\r\n";
    for (std::size_t i = from; i < trace.size(); ++i) lines += TraceLine(trace[i]);
  }
  lines += mask_.Apply(DescribeFailure(failure, kHelperDialect, &mask_)) + "\r\n";
  logText_ += lines;
  AppendJobLog(lines);
}

void CEngineWndBase::PostProgress(bool negate) { channel_.SendProgress(done_, negate ? -total_ : total_); }

std::string CEngineWndBase::TraceLine(const TraceRecord& record) const {
  std::string line = std::to_string(record.programId) + " | " + std::to_string(record.line) + " | " +
                     LogClock(record.time) + " | ";
  const char* names[] = {"i", "j"};
  for (std::size_t k = 0; k < record.variables.size() && k < 2; ++k)
    if (!record.variables[k].empty()) line += std::string(names[k]) + ":" + record.variables[k] + " | ";
  line += std::to_string(record.result) + " |T " + record.text + "\r\n";
  return MaskSecrets(std::move(line));
}

void CEngineWndBase::Prepare(const HelperJobRequest& request) {
  items_ = request.items;
  payoutFlag_ = request.payouts;
  mask_ = SecretMask();
  const std::int64_t main = items_.front().account.account_id;
  for (const char* name : {"pass", "apikey", "auth_code", "refresh_token"}) AddSecret(db_.GetAccParam(name, main));
}

CEngineWndBase::After CEngineWndBase::OnRunJobList() {
  std::string body;
  if (!channel_.ReadRequest(body, logText_)) return After::Close;
  HelperJobRequest request;
  if (!DecodeHelperJobRequest(body, request)) {
    Log("#hjr\r\n");
    return After::Close;
  }
  if (request.items.empty()) return After::Close;
  Prepare(request);
  db_.ClearLastError();
  logText_ += "\r\n\r\n";
  done_ = 0;
  resultRows_.clear();
  saveFailure_ = {};

  const std::size_t before = logText_.size();
  int code = CreateEngine(sessionText_);
  const bool engineFailed = code != 0 && code != -8;
  // What the window said on the way (why the browser did not start) goes into the
  // failure line.
  std::string failureText;
  if (engineFailed) {
    failureText = "#eini " + logText_.substr(before);
    Log("P-" + std::to_string(items_.front().program.system_id) + " #eini " + std::to_string(code));
  } else {
    code = RunJobItems();
  }
  if (options_.logRun && engine_) {
    trace_.insert(trace_.end(), engine_->trace().begin(), engine_->trace().end());
    for (const TraceRecord& record : trace_) logText_ += TraceLine(record);
    logText_ += "<HR>\r\n";
  }
  if (code != 0) LogFailure(code, std::move(failureText));
  engine_.reset();

  if (options_.visible) return After::KeepBrowserOpen;

  HelperJobResult result;
  result.code = code == -4 ? kHelperJobStopped : code != 0 ? kHelperJobFailed : kHelperJobDone;
  result.rows = resultRows_;
  const bool written = channel_.SendResult(EncodeHelperJobResult(result), logText_);
  if (code == -4 || !written) {
    if (!written || options_.logRun) SavePageSnapshot();
    return After::Close;
  }
  if (result.code == kHelperJobFailed) {
    SavePageSnapshot();
    return After::Close;
  }
  if (options_.logRun) SavePageSnapshot();
  logText_.clear();
  return After::WaitForRequest;
}

// ---- loading ----

bool CEngineWndBase::LoadPrograms() {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const CItemDesc& item = items_[i];
    // A program that does not read whole fails the job with the damage in words.
    if (std::string unreadable = UnreadableProgramText(db_, item.program.engine_id); !unreadable.empty()) {
      saveFailure_ = {-1, std::move(unreadable), -1, -1, {}, {}, {}, {}};
      return false;
    }
    CEngineItem row;
    if (!row.LoadById(db_, item.program.engine_id)) return false;
    engineParam_ = row.param;
    std::string text = ToValidUtf8(DecodeEngineCode(row.code, row.engine_id));
    const CItemDesc& first = items_.front();
    JobPlaceholderSource source;
    // The program is expanded before it is cut into lines: a value from a page brings
    // no line or field separator into it.
    const auto withoutSeparators = [](std::string value) {
      std::erase_if(value, [](char c) { return c == kRecordSeparator || c == kFieldSeparator; });
      return value;
    };
    source.subVal = withoutSeparators(item.account.subVal);
    source.subName = withoutSeparators(item.account.subName);
    source.accountParam = [&](std::string_view name) { return db_.GetAccParam(name, item.account.account_id); };
    // Second lookup: the first item's account for a sub-account item, else the item's own.
    const std::int64_t fallbackId =
        item.account.subVal.empty() ? item.account.accitem_id : first.account.accitem_id;
    source.fallbackParam = [&, fallbackId](std::string_view name) { return db_.GetAccParam(name, fallbackId); };
    source.programParam = [&](std::string_view name) {
      std::string value = db_.GetSysParam(item.program.system_id, name);
      if (value.empty() && item.program.psystem_id != 0) value = db_.GetSysParam(item.program.psystem_id, name);
      return value;
    };
    // The sub-account's value and name came from pages: the lines' variables never
    // start inside them.
    PageSpans pageText;
    if (ExpandJobPlaceholders(text, source, kHelperDialect, &pageText) == ExpandStatus::TooLong)
      Log("*EXP " + std::to_string(item.program.system_id) + "\r\n");
    engine_->LoadProgram(text, pageText);
    engine_->AddAccount(item.account, item.program.currency, item.program.subacc);
  }
  return true;
}

bool CEngineWndBase::CheckExchangeRates() {
  const auto tables = GetCurrencyTables();
  if (tables->rates.IsValid()) return true;
  Log("\r\nCCNI:");
  std::string shape;
  tables->rates.AppendSummary(shape);
  Log(shape);
  Log("*LC: " + std::to_string(static_cast<int>(tables->currencies.size()) - 1) + "*\r\n");
  Log("\r\ncc:");
  const std::string stored = db_.ReadSetting(153);
  if (!stored.empty()) logText_ += Base64EncodeToString(stored.data(), stored.size());
  else Log("#CEN");
  return false;
}

int CEngineWndBase::RunJobItems() {
  if (!LoadPrograms()) return -1;
  if (!CheckExchangeRates()) return -1;
  Log("\r\nP-");
  const CItemDesc& first = items_.front();
  int r = 0;
  if (first.program.psystem_id == 0) {
    r = payoutFlag_ ? RunPayoutEntry() : RunLoginEntry();
  } else if (!first.account.subVal.empty()) {
    r = RunRangeEntry(engineParam_);
  } else if (!engine_->programs().empty() && engine_->programs().front().FindLine(100) >= 0) {
    r = RunStatsEntry();
  } else {
    r = RunRangeEntry(engineParam_);
  }
  const int ran = engine_->currentItem();
  const CItemDesc& last = ran >= 0 && static_cast<std::size_t>(ran) < items_.size() ? items_[static_cast<std::size_t>(ran)] : first;
  Log(std::to_string(static_cast<std::int32_t>(last.program.system_id)) + ":");
  Log(" D(" + std::to_string(engine_->rangeStart()) + "," + std::to_string(engine_->rangeEnd()) + ")");
  Log(" EC(" + std::to_string(r) + ")");
  Log(" E(" + engine_->lineLog() + ")");
  Log(" DM(-1)");
  return r;
}

// ---- entries ----

int CEngineWndBase::RunLoginEntry() {
  total_ = 1;
  if (options_.visible) {
    const int r = engine_->RunProgram(50, items_.front().program, 0);
    if (r != -2) return r;
  }
  return engine_->RunProgram(10, items_.front().program, 0);
}

int CEngineWndBase::RunStatsEntry() {
  const int r = engine_->RunProgram(100, items_.front().program, 0);
  if (r != 0) return r;
  const bool saved = SaveSubAccounts(items_.front(), engine_->subValues(), engine_->subNames(),
                                     engine_->subDisplayNames());
  PostProgress(true);
  return saved ? 0 : -6;
}

bool CEngineWndBase::SaveSubAccounts(const CItemDesc& item, const std::vector<std::string>& values,
                                     const std::vector<std::string>& names,
                                     const std::vector<std::string>& displayNames) {
  // Lists of different lengths: a missing entry reads as empty text.
  auto at = [](const std::vector<std::string>& list, std::size_t i) {
    return i < list.size() ? list[i] : std::string();
  };
  const bool newActive = db_.GetAccParamInt64("##dnsub", 0, item.account.accitem_id) == 0;
  std::vector<CAccountItem> existing;
  if (!LoadAccountRows(db_, existing,
                       " (account_id=" + std::to_string(item.account.account_id) + ") AND  (system_id=" +
                           std::to_string(item.program.system_id) + ") AND  LENGTH(subval)>0"))
    return false;
  // An existing row is reported when its (value, name) pair is.
  auto reported = [&](const CAccountItem& row) {
    for (std::size_t j = 0; j < values.size(); ++j)
      if (values[j] == row.subVal && at(names, j) == row.subName) return true;
    return false;
  };
  std::vector<CAccountItem> changed;
  for (CAccountItem& row : existing) {
    const int deleted = reported(row) ? 0 : 1;
    if (row.deleted != deleted) {
      row.deleted = deleted;
      changed.push_back(row);
    }
  }
  const int activation = existing.empty()
                             ? item.account.uactivedate
                             : GetLastStatsDay(db_, item.account.account_id, item.program.system_id);
  std::vector<CAccountItem> added;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const std::string name = at(names, j);
    const bool known = std::any_of(existing.begin(), existing.end(), [&](const CAccountItem& row) {
      return row.subVal == values[j] && row.subName == name;
    });
    if (known) continue;
    CAccountItem row;
    row.account_id = item.account.account_id;
    row.system_id = item.program.system_id;
    row.aname = at(displayNames, j);
    row.active = newActive ? 1 : 0;
    row.uactivedate = activation;
    row.subVal = values[j];
    row.subName = name;
    added.push_back(std::move(row));
  }
  if (changed.empty() && added.empty()) return true;
  Transaction transaction(db_);
  if (!transaction.open()) return false;
  for (const CAccountItem& row : changed)
    if (!UpdateAccountRow(db_, row)) return false;
  if (!SaveAccountRows(db_, added, false)) return false;
  return transaction.Commit();
}

int CEngineWndBase::RunPayoutEntry() {
  const CItemDesc& first = items_.front();
  const int stored = db_.QueryInt("SELECT  MAX(pdate) FROM [payout] WHERE  (accitem_id=" +
                                  std::to_string(first.account.accitem_id) + ") AND type=1");
  engine_->SetLastPayoutDay(stored);
  engine_->SetRange(stored, 0);
  if (int r = engine_->RunProgram(1000, first.program, 0); r != 0) return r;

  std::vector<CPayoutItem> rows;
  for (const CPayoutItem& row : engine_->payouts()) {
    auto at = rows.end();
    while (at != rows.begin() && PeriodBefore(row, *(at - 1))) --at;
    rows.insert(at, row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CPayoutItem& a, const CPayoutItem& b) { return a.pdate < b.pdate; });
  FillPeriodStarts(rows);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    if (rows[i].pstart != 0 && rows[i].pend == 0 && rows[i + 1].pstart != 0) rows[i].pend = rows[i + 1].pstart - 1;
  FillPeriodStarts(rows);
  std::vector<CPayoutItem> kept;
  for (CPayoutItem& row : rows) {
    if (row.pdate <= stored) continue;
    row.accitem_id = first.account.accitem_id;
    row.type = 1;
    row.received = 0;
    kept.push_back(row);
  }
  platform::JobTimes::Span span(platform::TimeCategory::kDatabase, "save payouts");
  return SavePayoutRows(db_, kept, true) ? 0 : -6;
}

int CEngineWndBase::RunSubItemLevels() {
  engine_->ResetRows();
  int level = 500;
  bool retry = false;
  const bool container = items_.front().program.subacc == 2;
  for (;;) {
    int r = -2;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      r = engine_->RunProgram(retry ? level + 10 : level, items_[i].program, static_cast<int>(i));
      if (r != -2) break;
      if (i > 0 && !items_[i].account.subVal.empty()) break;
    }
    if (r == -9) {
      retry = true;
      r = 0;
    } else {
      retry = false;
    }
    if (r == -2) return level > 500 ? 0 : -1;
    if (r != 0) return r;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (container && i > 0) break;
      if (int rb = engine_->RunProgram(level + 100, items_[i].program, static_cast<int>(i)); rb != 0) return rb;
    }
    if (!retry) level += 200;
  }
}

int CEngineWndBase::Depth(const CItemDesc& item) {
  const int edback = ParseIntPrefix(db_.GetSysParam(item.program.system_id, "@@edback"));
  const int setting = ParseIntPrefix(db_.ReadSetting(163));
  return std::max(edback, setting);
}

int CEngineWndBase::RunRangeEntry(std::int64_t p) {
  const int today = HelperToday();
  const int tomorrow = today + 1;
  const int step = static_cast<int>(std::max<std::int64_t>(p - 1, 0));
  int start = tomorrow;
  std::vector<std::vector<CStatRow>> stored(items_.size());  // newest first

  for (std::size_t i = 0; i < items_.size(); ++i) {
    const CItemDesc& item = items_[i];
    CStatRow zero;
    zero.accitem_id = item.account.accitem_id;
    resultRows_.push_back(zero);
    const int depth = Depth(item);
    platform::JobTimes::Span span(platform::TimeCategory::kDatabase, "stored rows");
    if (!LoadStatsBefore(db_, stored[i], 0, item.program.stype == 1 ? 1 : depth + 2, item.account.accitem_id))
      return -6;
    if ((i != 0 || item.program.subacc != 2) && item.account.active != 0) {
      int c = 0;
      if (stored[i].empty()) {
        c = item.account.uactivedate != 0 ? item.account.uactivedate : options_.firstDay;
      } else {
        const CStatRow& newest = stored[i].front();
        c = newest.sDate - (newest.IsEmpty() ? 1 : 0) - depth;
        c = std::max(c, options_.firstDay);
      }
      c = std::max(c, item.program.sdate);
      if (c < start) start = c;
    }
  }
  const CItemDesc& first = items_.front();
  if (first.program.subacc == 2) {
    CAccountItem account;
    if (!account.LoadById(db_, first.account.accitem_id)) account = first.account;
    const int u = account.uactivedate;
    if (items_.size() == 1) start = u != 0 ? u - 1 : options_.firstDay;
    else if (u != 0 && start < u - 1) start = u - 1;
  }
  if (start > today || items_.back().program.stype == 1) start = today;
  if (options_.firstDay != 0 && start < options_.firstDay) start = options_.firstDay;
  const int d0 = start;
  engine_->SetRange(start, engine_->rangeEnd());
  total_ = p < 0 ? 1 : today - d0 + 2;

  TraceRecord header;
  header.programId = first.program.system_id;
  header.time = NowSeconds();
  header.line = -3;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const CAccountItem& a = items_[i].account;
    char index[16];
    std::snprintf(index, sizeof index, "%02d. ", static_cast<int>(i));
    header.text += index + std::to_string(static_cast<std::int32_t>(a.accitem_id)) + "(" +
                   CutCodePoints(a.aname, 200) + "|" + CutCodePoints(a.subVal, 200) + "|" +
                   CutCodePoints(a.subName, 200) + ")(" + std::to_string(a.uactivedate) + ")\r\n";
  }
  engine_->trace().push_back(header);
  TraceRecord& headerRecord = engine_->trace().back();

  if (first.program.subacc == 2) {
    std::vector<CAccountItem> rows;
    if (!LoadAccountRows(db_, rows, "system_id=" + std::to_string(first.program.system_id) +
                                         " AND account_id=" + std::to_string(first.account.account_id)))
      return -6;
    if (rows.size() != items_.size()) {
      engine_->SetCurrentItem(0);
      headerRecord.text += "***" + std::to_string(rows.size()) + "***";
      headerRecord.result = -50;
      return -50;
    }
  }

  if (int r = engine_->RunProgram(400, first.program, 0); r != 0 && r != -2) return r;
  start = engine_->rangeStart();

  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (stored[i].empty() || stored[i].back().sDate <= d0) continue;
    stored[i].clear();
    if (!LoadStatRowsWhere(stored[i], db_,
                           " (accitem_id=" + std::to_string(items_[i].account.accitem_id) +
                               ") AND sdate>=" + std::to_string(d0)))
      return -6;
  }

  bool past = false;
  int q = step;
  for (;;) {
    int end = start + q;
    if (!past) end = std::min(end, today);
    engine_->SetRange(start, end);
    int r = RunSubItemLevels();
    if (r == -4) return -4;
    if (r != 0) {
      // The pass for tomorrow may fail (a site that refuses the day), but not by a fault.
      if (past && !engine_->EndedByFault(r)) break;
      return r;
    }
    const bool newAccounts = !engine_->accounts().empty() && engine_->accounts().back().account.accitem_id < 0;
    r = SaveRangeRows(start, end, p);
    if (r == -7 && past) break;
    if (r != 0) return r;
    auto& accounts = engine_->accounts();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (resultRows_.size() < i + 1) {
        CStatRow zero;
        zero.accitem_id = accounts[i].account.accitem_id;
        resultRows_.push_back(zero);
      }
      for (const CStatRow& row : accounts[i].collected) {
        if (row.sDate < d0) continue;
        resultRows_[i].Add(row, kAllCounters, false, -2, -2);
        resultRows_[i].sDate = row.sDate;
      }
    }
    if (p >= 0 && end <= today && items_.back().program.stype != 1) {
      start = end + 1;
      past = past || start > today;
      done_ = start - d0;
      PostProgress(newAccounts);
      q = past ? 0 : step;
      continue;
    }
    break;
  }

  for (std::size_t i = 0; i < items_.size(); ++i) {
    for (const CStatRow& row : stored[i]) {
      if (items_[i].program.stype != 1 && row.sDate < d0) continue;
      CStatRow negated = row;
      negated.Negate();
      resultRows_[i].Add(negated, kAllCounters, false, -2, -2);
      resultRows_[i].sDate = row.sDate;
    }
  }
  PostProgress(false);
  return 0;
}

int CEngineWndBase::SaveRangeRows(int rangeStart, int rangeEnd, std::int64_t p) {
  platform::JobTimes::Span span(platform::TimeCategory::kDatabase, "save range");
  TraceRecord recordValue;
  recordValue.programId = items_.front().program.system_id;
  recordValue.time = NowSeconds();
  recordValue.line = -2;
  engine_->trace().push_back(recordValue);
  const std::size_t recordIndex = engine_->trace().size() - 1;
  auto text = [&]() -> std::string& { return engine_->trace()[recordIndex].text; };
  auto finish = [&](int r) {
    engine_->trace()[recordIndex].result = r;
    return r;
  };
  // A failure in the save's own words, which the failure line gives as they are.
  auto fail = [&](const std::string& message, int r) {
    Log(message);
    text() += message;
    saveFailure_ = {r, message, -1, -1, {}, {}, {}, {}};
    return finish(r);
  };

  auto& accounts = engine_->accounts();
  if (options_.firstDay != 0) {
    std::size_t removed = 0;
    for (StepEntry& entry : accounts) {
      removed += std::erase_if(entry.collected, [&](const CStatRow& row) {
        return row.sDate != 0 && row.sDate < options_.firstDay;
      });
    }
    if (removed != 0) text() += " *SS-rc=" + std::to_string(removed) + " ";
  }

  const int tomorrow = HelperToday() + 1;
  int lo = 0, up = 0, hi = 0;
  if (p < 0) {
    bool any = false;
    for (const StepEntry& entry : accounts) {
      for (const CStatRow& row : entry.collected) {
        lo = any ? std::min(lo, row.sDate) : row.sDate;
        any = true;
      }
    }
    if (!any) lo = tomorrow;
    up = hi = tomorrow;
    if (lo == 0) return fail(" *SS-f=0", -1);
  } else {
    lo = rangeStart;
    up = rangeEnd;
    hi = std::min(tomorrow, rangeEnd);
  }
  if (up < lo) return fail(" *SS(" + std::to_string(up) + "<" + std::to_string(lo) + ") ", -1);
  if (lo > hi) return fail(" *SS(" + std::to_string(lo) + ">" + std::to_string(hi) + ") ", -1);

  const CItemDesc& first = items_.front();
  std::vector<std::int64_t> ids;
  std::vector<CStatRow> write;
  std::vector<std::pair<int, std::int64_t>> deletes;
  const std::int64_t now = NowSeconds();
  for (std::size_t k = 0; k < accounts.size(); ++k) {
    StepEntry& entry = accounts[k];
    CAccountItem& account = entry.account;
    if (k == 0 && first.LacksSubAccountValue()) {
      if (accounts.size() == 1) {
        account.uactivedate = up;
        UpdateAccountRow(db_, account);
      }
      continue;
    }
    if (account.accitem_id < 0) {
      const std::string dnsub = db_.GetAccParam("##dnsub", first.account.accitem_id);
      account.accitem_id = 0;
      account.deleted = 0;
      account.active = ParseIntPrefix(dnsub) == 0 ? 1 : 0;
      account.account_id = first.account.account_id;
      account.system_id = first.program.system_id;
      account.uactivedate = entry.collected.empty() ? lo : entry.collected.front().sDate;
      // Looked up by value and name (bound); a second sub-account with the same display
      // name is a different sub-account.
      QStatement st(&db_, "SELECT " + MakeAccountColumnList() +
                              " FROM [account] WHERE system_id=? AND account_id=? AND subVal=? AND subName=?");
      if (!st.IsPrepared()) return finish(-6);
      int n = st.BindInt64(0, account.system_id);
      n = st.BindInt64(n, account.account_id);
      n = st.BindText(n, account.subVal);
      st.BindText(n, account.subName);
      const int step = st.Step();
      if (step < 0) return finish(-6);
      if (step == 1) {
        text() = "**D:[0]" + CutCodePoints(account.aname, 200) + "/" + CutCodePoints(account.subVal, 200) + "/" +
                 CutCodePoints(account.subName, 200) + " ***";
        saveFailure_ = {-52, text(), -1, -1, {}, {}, {}, {}};
        return finish(-52);
      }
      st.Reset();
      QStatement names(&db_, "SELECT COUNT(*) FROM [account] WHERE system_id=? AND account_id=? AND aname=?");
      n = names.BindInt64(0, account.system_id);
      n = names.BindInt64(n, account.account_id);
      names.BindText(n, account.aname);
      std::int64_t same = 0;
      if (names.IsPrepared() && names.Step() == 1) names.GetInt64(0, same);
      if (same > 0) text() += " *SS-dn[" + CutCodePoints(account.aname, 200) + "] ";
      if (!InsertAccountRow(db_, account)) return finish(-6);
    }
    if (account.active == 0) continue;
    ids.push_back(account.accitem_id);
    std::vector<CStatRow> days;
    MakeEmptyDayRows(days, lo, hi, account.accitem_id);
    for (const CStatRow& row : entry.collected) {
      int day = row.sDate;
      if (day == 0) {
        if (p > 1) return fail(" *SS-nod ", -1);
        day = lo;
      }
      if (day < lo || day > up) {
        if (p >= 0) return fail(" *SS(sd:" + std::to_string(day) + ") ", -7);
        continue;
      }
      if (day > hi) continue;
      CStatRow dated = row;
      dated.sDate = day;
      dated.accitem_id = account.accitem_id;
      CStatRow& target = days[static_cast<std::size_t>(day - lo)];
      target.Add(dated, kAllCounters, false, -2, -2);
    }
    std::vector<CStatRow> before;
    if (!LoadStatsBefore(db_, before, lo, 2, account.accitem_id)) return finish(-6);
    if (before.size() == 2 && before.front().IsEmpty()) deletes.emplace_back(before.front().sDate, account.accitem_id);
    for (std::size_t d = 0; d < days.size(); ++d) {
      const bool last = d + 1 == days.size();
      const bool firstWithoutHistory = d == 0 && before.empty();
      if (!days[d].IsEmpty() || last || firstWithoutHistory) {
        days[d].mtime = now;
        days[d].accitem_id = account.accitem_id;
        write.push_back(days[d]);
      }
    }
  }
  std::string idList;
  for (std::int64_t id : ids) idList += (idList.empty() ? "" : ",") + std::to_string(id);
  const std::string condition = "accitem_id IN(" + idList + ") AND sdate>=" + std::to_string(lo) +
                                " AND sdate<=" + std::to_string(hi);
  Transaction transaction(db_);
  if (!transaction.open()) return finish(-6);
  if (!ReplaceStatsRows(db_, write, condition, false)) return finish(-6);
  for (const auto& [day, id] : deletes)
    if (!DeleteStatRow(db_, day, id)) return finish(-6);
  if (!transaction.Commit()) return finish(-6);
  text() += "OK (jcnt=" + std::to_string(items_.size()) + ",s=" + std::to_string(write.size()) +
            ",d=" + std::to_string(deletes.size()) + ")";
  return finish(0);
}

}  // namespace helper
