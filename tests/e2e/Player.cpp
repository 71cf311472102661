#include "tests/e2e/Player.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Constants.h"
#include "db/DayNumber.h"
#include "db/QDatabase.h"
#include "db/Schema.h"
#include "db/StatsColumns.h"
#include "platform/DataPaths.h"
#include "platform/PipeMessage.h"
#include "tests/support/ProcessTree.h"

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Player::Player(PlayerOptions options) : standInParent_(options.standInParent), site_(options.site) {
  for (const char* sub : {"data", "config", "run", "home"}) fs::create_directories(dir_ / sub);
  fs::permissions(runtime(), fs::perms::owner_all);
  const fs::path config = dir_ / "config" / "zembostats";
  dbKey_ = ObtainInstallationKey(config, data());
  const FixedKeyProvider keys(dbKey_, std::string(zbconst::kDefaultDefinitionsKey));
  const std::string folder = platform::FolderText(data());
  EXPECT_EQ(CreateStatsDatabase(folder, keys), "");
  fs::copy_file(options.edf.empty() ? fs::path(ZEMBO_DEFAULT_EDF) : options.edf, data() / "zembo.edf");
  EXPECT_EQ(db_.Open(folder, keys), "");

  std::map<std::string, std::string> env = {
      {"ZEMBO_HOME", data().string()},
      {"XDG_CONFIG_HOME", (dir_ / "config").string()},
      {"XDG_RUNTIME_DIR", runtime().string()},
      {"HOME", (dir_ / "home").string()},
      // Nothing but the loopback interface, whatever a page asks for.
      {"ZEMBO_TEST_CHROMIUM_SWITCHES",
       "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"}};
  for (const auto& [name, value] : options.environment) env[name] = value;
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  if (options.startSite) site_.start();
}

Player::~Player() {
  if (child_.valid() && !child_.PollExit()) {
    kill(-child_.pid(), SIGKILL);
    child_.WaitExit();
  }
}

std::int64_t Player::AddAccount(std::int64_t systemId, const std::string& name, const std::string& login,
                                const std::string& pass, int startDay) {
  const std::int64_t id = ::AddAccount(db_, false, startDay, name, systemId);
  EXPECT_NE(id, 0) << "program " << systemId;
  SetParam(id, "login", login);
  SetParam(id, "pass", pass);
  SetParam(id, "site", site_.baseUrl());
  return id;
}

void Player::SetParam(std::int64_t accountId, const std::string& name, const std::string& value) {
  EXPECT_TRUE(SetAccParam(db_, name, value, true, accountId)) << name;
}

std::int64_t Player::WriteJob(std::int64_t accountId) {
  QStatement del(&db_, "DELETE FROM [job] WHERE account_id=?");
  del.BindInt64(0, accountId);
  EXPECT_NE(del.Step(), -1);
  CJobItem job;
  job.account_id = accountId;
  job.startTime = NowMilliseconds();
  job.result = 2;
  EXPECT_TRUE(job.InsertWithId(db_));
  return job.job_id;
}

CJobItem Player::Job(std::int64_t jobId) {
  CJobItem job;
  EXPECT_TRUE(job.LoadById(db_, jobId)) << "job " << jobId;
  return job;
}

void Player::Cancel(std::int64_t jobId) {
  CJobItem job = Job(jobId);
  job.cancelTime = NowMilliseconds() / 1000;
  EXPECT_TRUE(job.UpdateColumns(db_, CJobItem::kCancelTime));
}

void Player::Start(std::int64_t accountId, std::int64_t jobId, DownloadWindowArgs args,
                   std::vector<std::string> extraArgs) {
  CAccountItem account;
  ASSERT_TRUE(account.LoadById(db_, accountId));
  args.accountId = accountId;
  if (args.accountName.empty()) args.accountName = account.aname;
  platform::Pipe toChild, fromChild;
  ASSERT_EQ(platform::MakePipe(toChild), 0);
  ASSERT_EQ(platform::MakePipe(fromChild), 0);
  platform::SpawnRequest request;
  request.argv = DownloadWindowCommandLine(ZEMBOSTATS_EXE, args);
  for (auto& a : extraArgs) request.argv.push_back(std::move(a));
  if (!standInParent_.empty()) request.argv.insert(request.argv.begin(), standInParent_.string());
  request.workDir = data();
  request.childRead = toChild.read.get();
  request.childWrite = fromChild.write.get();
  ASSERT_EQ(platform::SpawnChild(request, child_), 0);
  toChild.read.Reset();
  fromChild.write.Reset();
  toChild_ = std::move(toChild.write);
  fromChild_ = std::move(fromChild.read);
  ASSERT_EQ(platform::SetNonBlocking(fromChild_.get()), 0);
  run_ = ChildRun();
  pending_.clear();
  std::string log;
  const pid_t parent = standInParent_.empty() ? getpid() : child_.pid();
  ASSERT_TRUE(platform::WritePipeMessage(toChild_.get(), platform::FormatParentIdMessage(parent), log));
  ASSERT_TRUE(platform::WritePipeMessage(toChild_.get(), platform::FormatJobIdMessage(jobId), log));
}

namespace {

// The first whole message of `bytes` (taken off), when there is one.
std::optional<std::string> TakeMessage(std::string& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  if (bytes.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  std::string body = bytes.substr(4, length);
  bytes.erase(0, 4 + static_cast<std::size_t>(length));
  return body;
}

}  // namespace

std::optional<std::string> Player::NextMessage(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto message = TakeMessage(pending_)) {
      run_.messages.push_back(*message);
      return message;
    }
    if (!fromChild_.valid()) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fromChild_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    char buf[8192];
    const ssize_t n = read(fromChild_.get(), buf, sizeof buf);
    if (n > 0) {
      run_.bytes.append(buf, static_cast<std::size_t>(n));
      pending_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      run_.cleanEnd = n == 0 && pending_.empty();
      fromChild_.Reset();
    }
  }
}

ChildRun Player::Finish(std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (fromChild_.valid() && Clock::now() < deadline) {
    NextMessage(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  if (fromChild_.valid()) ADD_FAILURE() << "pipe 2 did not end within " << bound.count() << " s";
  if (child_.valid()) {
    run_.exitCode = fromChild_.valid() ? std::nullopt : child_.WaitExitFor(30000);
    if (!run_.exitCode) {
      ADD_FAILURE() << "zembostats did not end; killed";
      kill(-child_.pid(), SIGKILL);
      child_.WaitExit();
    }
  }
  toChild_.Reset();
  fromChild_.Reset();
  return run_;
}

void Player::Kill() {
  if (child_.valid() && !child_.PollExit()) {
    kill(-child_.pid(), SIGKILL);
    child_.WaitExit();
  }
  toChild_.Reset();
  fromChild_.Reset();
}

bool Player::NoProcessLeft(std::chrono::milliseconds wait) const {
  return testsupport::NoProcessMentions(dir_.path().string(), wait);
}

std::map<std::int64_t, std::int64_t> Player::ItemsByProgram(std::int64_t accountId) {
  std::map<std::int64_t, std::int64_t> out;
  QStatement st(&db_, "SELECT accitem_id, system_id FROM [account] WHERE account_id=? AND "
                      "(subVal IS NULL OR subVal='')");
  st.BindInt64(0, accountId);
  while (st.Step() == 1) {
    std::int64_t item = 0, program = 0;
    st.GetInt64(0, item);
    st.GetInt64(1, program);
    out[program] = item;
  }
  return out;
}

std::map<int, CStatRow> Player::StoredStats(std::int64_t accitemId) {
  std::map<int, CStatRow> out;
  QStatement st(&db_, "SELECT " + MakeStatsColumnList("") + " FROM [stats] WHERE accitem_id=?");
  st.BindInt64(0, accitemId);
  while (st.Step() == 1) {
    CStatRow row;
    row.Read(st);
    EXPECT_EQ(out.count(row.sDate), 0u) << "two rows of day " << row.sDate;
    out[row.sDate] = row;
  }
  return out;
}

CStatRow ToStatRow(const testsite::StatsRow& f, int day) {
  CStatRow row(day);
  row.impressions = f.impressions;
  row.rawHits = f.rawClicks;
  row.unHits = f.uniqueClicks;
  row.regNum = f.signups;
  row.salesNum = f.sales;
  row.rebillNum = f.rebills;
  row.refundNum = f.refunds;
  row.cbackNum = f.chargebacks;
  row.salesAmt = f.salesAmountCents * 100;
  row.rebillAmt = f.rebillAmountCents * 100;
  row.totalAmt = f.commissionCents * 100;
  return row;
}

std::set<int> DaysAsked(const std::vector<testsite::Hit>& hits, const std::string& sub) {
  std::set<int> days;
  for (const auto& hit : hits) {
    if (!sub.empty() && hit.note("sub") != sub) continue;
    const auto from = testsite::ParseIsoDay(hit.note("from"));
    const auto to = testsite::ParseIsoDay(hit.note("to"));
    if (!from || !to) continue;
    for (auto d = *from; d <= *to; ++d) days.insert(static_cast<int>(d));
  }
  return days;
}

bool SameCounters(const CStatRow& a, const CStatRow& b) {
  for (int i = 0; i < 13; ++i) {
    if (a.Counter(i) != b.Counter(i)) return false;
  }
  return true;
}

bool AllZero(const CStatRow& row) { return SameCounters(row, CStatRow()); }

namespace {

std::string Counters(const CStatRow& row) {
  std::string out;
  for (int i = 0; i < 13; ++i) out += (i ? " " : "") + std::to_string(row.Counter(i));
  return out;
}

}  // namespace

std::string CompareStats(const std::map<int, CStatRow>& stored, const std::set<int>& asked,
                         const std::function<testsite::StatsRow(int)>& expected) {
  std::ostringstream out;
  for (const int day : asked) {
    const CStatRow want = ToStatRow(expected(day), day);
    const auto it = stored.find(day);
    if (it == stored.end()) {
      out << "day " << testsite::IsoDay(day) << ": no row\n";
    } else if (!SameCounters(it->second, want)) {
      out << "day " << testsite::IsoDay(day) << ": " << Counters(it->second) << ", expected " << Counters(want)
          << "\n";
    }
  }
  for (const auto& [day, row] : stored) {
    if (!asked.count(day) && !AllZero(row))
      out << "day " << testsite::IsoDay(day) << " was never asked for but holds " << Counters(row) << "\n";
  }
  return out.str();
}

platform::DownloadWindowReport Parse(const std::string& body) {
  std::string error;
  const auto report = platform::ParseDownloadWindowReport(body, error);
  EXPECT_TRUE(report.has_value()) << "\"" << body << "\": " << error;
  return report.value_or(platform::ProgressMessage{});
}

std::string Framed(const std::vector<std::string>& bodies) {
  std::string out;
  for (const auto& b : bodies) out += platform::FramePipeMessage(b);
  return out;
}

}  // namespace e2e
