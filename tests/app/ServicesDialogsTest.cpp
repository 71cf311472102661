// The problem report dialog under a display (xvfb-run -a; skipped without one): the
// choice made from the line's state, the attachment's enable rules, a green report
// without details refused, and without a service the report saved. The screenshot goes
// to artifacts/problem_report.png.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>

#include "app/ui/DownloadDlg.h"
#include "app/ui/ErrorReportDlg.h"
#include "db/Accounts.h"
#include "db/ResString.h"
#include "platform/JobFiles.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ServiceTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::Pump;

std::vector<std::filesystem::path> SavedReports(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("report-", 0) == 0) out.push_back(e.path());
  return out;
}

class ServicesDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started_ = testsupport::StartWxApp("services_dialogs"); }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    setenv("XDG_RUNTIME_DIR", run_.path().c_str(), 1);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    account_ = AddAccount(db_, false, 0, "", 301);
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  static inline bool started_ = false;
  testsupport::TempDir run_;
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  apptest::ScriptedBoxes boxes_;
  std::int64_t account_ = 0;
};

TEST_F(ServicesDialogs, ProblemReport) {
  const std::filesystem::path dataDir(data_.folder());
  ASSERT_EQ(platform::WriteJobFile(platform::GetJobLogPath(platform::kJobSnapshot, account_, dataDir), "page"), 0);
  ProblemReportRequest request{"Daily Network", account_, 301, 20000, -1};
  auto* dialog = new CErrorReportDlg(nullptr, db_, settings_, dataDir, request);
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(10);
  EXPECT_EQ(std::string(dialog->GetTitle().utf8_str()), LoadResString(24604) + "Daily Network");
  EXPECT_EQ(dialog->Status(), 1);  // the last download failed: red
  EXPECT_TRUE(dialog->attachEnabled());
  EXPECT_TRUE(dialog->sendEnabled());  // no service: nothing to check first

  testsupport::SaveScreenshot(dialog, "problem_report.png");

  dialog->SelectStatus(2);
  EXPECT_FALSE(dialog->attachEnabled());  // attachments go with a red report only
  dialog->PressSend();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, LoadResString(228));
  EXPECT_TRUE(SavedReports(dataDir).empty());
  EXPECT_TRUE(dialog->sendEnabled());

  dialog->SetDetails("The sales of yesterday are twice as high");
  dialog->PressSend();
  Pump(5);
  ASSERT_EQ(SavedReports(dataDir).size(), 1u);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_NE(boxes_.boxes[1].text.find(SavedReports(dataDir)[0].string()), std::string::npos);
  dialog->Destroy();
  Pump(2);
}

TEST_F(ServicesDialogs, DownloadShowsTheAnswerOrIsCancelled) {
  // What the held answer waits on outlives the service, whose stop waits for it.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  testsupport::TempDir work;
  apptest::FakeService service(work.path());
  UpdateDownload::Request request;
  request.service.baseUrl = service.BaseUrl();
  request.mode = kUpdateDefinitions;
  request.file = std::filesystem::path(data_.folder()) / "ddata.tmp";
  request.publicKeyHex = std::string(64, 'a');

  service.answer = [](const httptest::RecordedRequest&) { return apptest::ServiceReply{200, "6\n"}; };
  UpdateAnswer answer;
  EXPECT_TRUE(RunUpdateDownload(nullptr, request, answer));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.answer, 6);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, LoadResString(61211));

  // A service that does not answer: Cancel ends the transfer and the dialog.
  service.answer = [&](const httptest::RecordedRequest&) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return apptest::ServiceReply{200, "6\n"};
  };
  CDownloadDlg dialog(nullptr, request);
  dialog.CallAfter([&] {
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    dialog.ProcessWindowEvent(cancel);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_FALSE(dialog.answer().success);
  EXPECT_EQ(boxes_.boxes.size(), 1u);  // no box after a cancel
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
}

}  // namespace
