// The mobile synchronisation's uploads: to a real FTP server (folders per group, the
// page's files, a missing page file reported) and to a stand-in of the maker's service
// over HTTPS (the form, the answers); a missing group sends nothing to either; nothing
// sent without a service address, and one run at a time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/MobileSync.h"
#include "db/Groups.h"
#include "db/ResString.h"
#include "tests/app/ServiceTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/platform/FtpPeer.h"

namespace {

// A missing file reads as an empty string. A check that some text is absent would pass on it, so
// such a check needs another one beside it for text that must be there.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture fills a database and a page folder, and the job names both. The tests change the
// job's settings and call RunMobileSync(), which returns an empty string on success and otherwise
// the message. Setting 149 picks the target: "1" is the FTP server, "2" the service.
class MobileSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    Account(1000, 301, "Alpha Login");
    Account(2000, 331, "Beta Costs");
    // The run is given only the job, not db_, so the folder and the two keys are its way to the
    // data.
    job_.folder = data_.folder();
    job_.databaseKey = data_.keys().DatabaseKey();
    job_.definitionsKey = data_.keys().DefinitionsKey();
    job_.pageDir = dir_ / "page";
    std::filesystem::create_directories(job_.pageDir);
    for (const char* name : {"index.html", "zbicons.png", "loader.gif"})
      std::ofstream(job_.pageDir / name) << "page file " << name;
  }
  void Account(std::int64_t id, std::int64_t program, const std::string& name) {
    QStatement st(&db_, "INSERT INTO account(accitem_id,account_id,system_id,aname,active) VALUES (?,?,?,?,1)");
    st.BindInt64(0, id);
    st.BindInt64(1, id);
    st.BindInt64(2, program);
    st.BindText(3, name);
    ASSERT_EQ(st.Step(), 0);
  }
  void Group(std::int64_t id, const std::string& name, std::int64_t member) {
    CGroupItem g{id, name};
    ASSERT_TRUE(InsertGroupRow(db_, g));
    CGroupAccItem m;
    m.group_id = id;
    m.accitem_id = member;
    ASSERT_TRUE(InsertGroupAccRow(db_, m));
  }
  // 139 to 142 hold host, port, user and password; 143 is the folder on the server, which appears
  // below root_ on disk.
  void Ftp(int port) {
    job_.settings.Set(149, "1");
    job_.settings.Set(139, "127.0.0.1");
    job_.settings.Set(140, std::to_string(port));
    job_.settings.Set(141, ftptest::FtpPeer::kUser);
    job_.settings.Set(142, ftptest::FtpPeer::kPassword);
    job_.settings.Set(143, "mobile");
  }

  testsupport::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  std::filesystem::path root_ = dir_ / "ftp";
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  MobileSyncJob job_;
};

TEST_F(MobileSyncTest, FtpFoldersPerGroup) {
  // The slash and the colon in the name each become "_" on the server, which gives the folder
  // a_b_c.
  Group(3, "a/b:c", 1000);
  Group(7, "Seven", 2000);
  ftptest::FtpPeer peer(root_, dir_.path());
  Ftp(peer.port());

  // With several groups each one gets a subfolder, with its own copy of the page and a data file
  // of its members only.
  job_.settings.Set(138, "3;7");
  ASSERT_EQ(RunMobileSync(job_), "");
  const std::string three = ReadFile(root_ / "mobile/a_b_c/zbdata.dat");
  EXPECT_EQ(three.rfind("dataver=1;\r\nperiods=[", 0), 0u) << three;
  EXPECT_NE(three.find("'Alpha Login'"), std::string::npos);
  EXPECT_EQ(three.find("'Beta Costs'"), std::string::npos);
  EXPECT_NE(ReadFile(root_ / "mobile/Seven/zbdata.dat").find("'Beta Costs'"), std::string::npos);
  for (const char* name : {"index.html", "zbicons.png", "loader.gif"}) {
    EXPECT_EQ(ReadFile(root_ / "mobile/a_b_c" / name), std::string("page file ") + name);
    EXPECT_EQ(ReadFile(root_ / "mobile/Seven" / name), std::string("page file ") + name);
  }

  // One group, or none: the folder itself. A group that is gone uploads nothing.
  for (const char* groups : {"", "-1"}) {
    // Removed first, so that a file left by the round before cannot pass the check. It is no error
    // if there is none yet.
    std::filesystem::remove(root_ / "mobile/zbdata.dat");
    job_.settings.Set(138, groups);
    ASSERT_EQ(RunMobileSync(job_), "");
    EXPECT_NE(ReadFile(root_ / "mobile/zbdata.dat").find("'Beta Costs'"), std::string::npos) << groups;
  }
  // Two entries ask for subfolders even though 99 does not exist, so -1 goes to a folder named by
  // string 159. The missing group is passed over and the run still counts as a success.
  job_.settings.Set(138, "-1;99");
  ASSERT_EQ(RunMobileSync(job_), "");
  EXPECT_TRUE(std::filesystem::exists(root_ / "mobile" / LoadResString(159) / "zbdata.dat"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "mobile/99"));
  // The only group is gone: the folder's file stays as it was, and a run that uploaded
  // nothing is no success.
  std::ofstream(root_ / "mobile/zbdata.dat") << "earlier";
  job_.settings.Set(138, "99");
  EXPECT_EQ(RunMobileSync(job_), "Nothing was uploaded: none of the mobile groups exists any more");
  EXPECT_EQ(ReadFile(root_ / "mobile/zbdata.dat"), "earlier");
}

TEST_F(MobileSyncTest, FtpFailuresAreReported) {
  ftptest::FtpPeer peer(root_, dir_.path());
  Ftp(peer.port());
  job_.settings.Set(143, "");
  std::filesystem::remove(job_.pageDir / "loader.gif");
  // The missing page file is named in the result, yet the data file and the icons still go up.
  const std::string error = RunMobileSync(job_);
  EXPECT_NE(error.find("loader.gif"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(root_ / "zbdata.dat"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "zbicons.png"));

  job_.settings.Set(142, "wrong");
  EXPECT_FALSE(RunMobileSync(job_).empty());
}

TEST_F(MobileSyncTest, ServiceUpload) {
  apptest::FakeService service(dir_.path());
  job_.settings.Set(149, "2");
  job_.settings.Set(170, service.BaseUrl());
  job_.settings.Set(171, "user@example.org");
  job_.settings.Set(172, "service pass");
  // A first line of "1" is success. For "5" the second line is the message, with "+" read as a
  // space and the line end dropped; for "0" the result is the "0" itself, not "refused". A status
  // of 500 outweighs a body that says "1", and an empty body counts as no response.
  const struct {
    apptest::ServiceReply reply;
    std::string error;
  } cases[] = {
      {{200, "1\n"}, ""},
      {{200, "5\r\nWrong+password\r\n"}, "Wrong password"},
      {{200, "0\nrefused\n"}, "0"},
      {{200, ""}, "No response"},
      {{500, "1\n"}, "Error 500"},
  };
  for (const auto& c : cases) {
    service.answer = [&](const httptest::RecordedRequest&) { return c.reply; };
    EXPECT_EQ(RunMobileSync(job_), c.error) << c.reply.body;
  }
  const std::vector<httptest::RecordedRequest> requests = service.Requests();
  // One request per case: a run that fails does not try again.
  ASSERT_EQ(requests.size(), std::size(cases));
  const httptest::RecordedRequest& r = requests.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/zb/php/mobileup.php");
  EXPECT_EQ(r.headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_EQ(apptest::FormField(r.body, "login"), "user@example.org");
  EXPECT_EQ(apptest::FormField(r.body, "pass"), "service pass");
  EXPECT_EQ(apptest::FormField(r.body, "pv"), "1.1.5.6");
  EXPECT_EQ(apptest::FormField(r.body, "data").rfind("dataver=1;\r\nperiods=[", 0), 0u);

  // A group that is gone sends nothing; the others are sent. A run that sent nothing is
  // no success.
  service.answer = [](const httptest::RecordedRequest&) { return apptest::ServiceReply{200, "1\n"}; };
  Group(3, "Three", 1000);
  for (const char* groups : {"99", "99;3"}) {
    const std::size_t before = service.Requests().size();
    job_.settings.Set(138, groups);
    // Compared as std::string, because == on two char pointers would compare addresses.
    const bool none = groups == std::string("99");
    EXPECT_EQ(RunMobileSync(job_), none ? "Nothing was uploaded: none of the mobile groups exists any more" : "")
        << groups;
    // "99" alone sends nothing; "99;3" sends a single request, the one for group 3, whose data is
    // read below.
    ASSERT_EQ(service.Requests().size(), before + (none ? 0 : 1)) << groups;
  }
  const std::string sent = apptest::FormField(service.Requests().back().body, "data");
  EXPECT_NE(sent.find("'Alpha Login'"), std::string::npos);
  EXPECT_EQ(sent.find("'Beta Costs'"), std::string::npos);
  job_.settings.Set(138, "");

  // An address that is not https is never called.
  job_.settings.Set(170, "http://127.0.0.1:1/");
  EXPECT_FALSE(RunMobileSync(job_).empty());
  EXPECT_EQ(service.Requests().size(), std::size(cases) + 1);
}

TEST_F(MobileSyncTest, OneRunAtATimeAndNothingSentWithoutService) {
  job_.settings.Set(149, "2");
  MobileSync sync;
  std::mutex m;
  std::condition_variable cv;
  bool release = false, finished = false;
  // The callback holds the run open until release is set, so the checks that follow meet a run in
  // progress without any sleeping. It is called on another thread; on this one Start() would never
  // return.
  ASSERT_TRUE(sync.Start(job_, [&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    finished = true;
  }));
  EXPECT_TRUE(sync.running());
  EXPECT_FALSE(sync.Start(job_, {}));
  EXPECT_FALSE(sync.ReleaseDatabase());  // a database replacement waits for the run
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Wait() returns only after the callback has ended, so finished can be read without the lock.
  sync.Wait();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(sync.running());
  EXPECT_TRUE(sync.ReleaseDatabase());
  // No service address was set in this job, and string 24600 is the message for that.
  EXPECT_EQ(sync.errorText(), LoadResString(24600));
}

TEST(MobileSyncJobs, StatesOfEveryLine) {
  std::list<CProgramItem> lines(2);
  lines.front().info.account.accitem_id = 1;
  lines.front().downloadState = 101;
  CProgramItem sub;
  sub.info.account.accitem_id = 2;
  sub.downloadState = -1;
  lines.front().AddSubItem(sub);
  lines.back().info.account.accitem_id = 3;
  EXPECT_EQ(CollectDownloadStates(lines), (std::map<std::int64_t, int>{{1, 101}, {2, -1}, {3, 0}}));
  // A "%" left in the text would be a placeholder that was not filled in.
  EXPECT_EQ(LastSyncTip(0).find("%"), std::string::npos);
}

}  // namespace
