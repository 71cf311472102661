// "Authorize" in the account properties dialog under a display (xvfb-run -a; skipped
// without one): the redirect arrives on the server's thread, reaches the dialog on the
// UI thread, and OK saves the code; closing the dialog stops the server.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "db/ResString.h"
#include "platform/HttpClient.h"
#include "settings/ItemPropertiesDlg.h"
#include "settings/OAuth2.h"
#include "settings/PropertyGridView.h"
#include "tests/settings/SettingsSupport.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libgio-2\nleak:libharfbuzz\n"
         "leak:libwx_gtk3u\nleak:libdbus\nleak:libatspi\n";
}

namespace {

class oauth2_dialog : public testsupport::SettingsFixture {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    static int argc = 1;
    static char name[] = "oauth2_dialog";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
      ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
    });
  }
  static void TearDownTestSuite() {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    SettingsFixture::SetUp();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"@@oauth2_url", "https://auth.example/authorize?redirect_uri=http://127.0.0.1:{port}/cb"},
             {"@@oauth2_cb", "code=([^&]+)"}}) {
      QStatement st(&db_, "INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) VALUES (510,?,?,0,'')");
      st.BindText(0, name);
      st.BindText(1, value);
      ASSERT_EQ(st.Step(), 0);
    }
  }
  static bool PumpUntil(const std::function<bool()>& done) {
    // A guard against a hang, not a speed check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  static inline bool started_ = false;
};

TEST_F(oauth2_dialog, RedirectReachesTheDialogAndOkSavesIt) {
  const std::int64_t item = Account(510);
  AccountPropertiesRequest request;
  request.accitemId = item;
  std::string port;
  {
    CItemPropertiesDlg dialog(nullptr, db_, settings_, request, &prompts_);
    dialog.Show();
    ASSERT_TRUE(dialog.logic().hasOAuth2());
    dialog.Authorize(false);
    ASSERT_NE(dialog.oauth2Server(), nullptr);
    port = dialog.oauth2Server()->portText();
    ASSERT_FALSE(port.empty());

    platform::HttpRequest browser;
    browser.url = "http://127.0.0.1:" + port + "/cb?code=C0DE&state=" + dialog.oauth2Server()->state();
    const platform::HttpResponse r = platform::SendHttpRequest(browser);
    EXPECT_EQ(r.status, 200);
    wxPGProperty* button = dialog.grid()->FindProperty("oauth2");
    ASSERT_NE(button, nullptr);
    const std::string provided = LoadResString(407) + " " + LoadResString(410);
    EXPECT_TRUE(PumpUntil([&] { return std::string(button->GetLabel().utf8_str()) == provided; }));
    dialog.PressOk();
    EXPECT_TRUE(prompts_.errors.empty());
  }
  EXPECT_EQ(Param(item, "auth_code"), "C0DE");
  EXPECT_EQ(Param(item, "oauth2_port"), port);
  // The dialog is gone and so is its server.
  platform::HttpRequest late;
  late.url = "http://127.0.0.1:" + port + "/cb?code=X";
  EXPECT_EQ(platform::SendHttpRequest(late).error, platform::NetError::kConnect);
}

}  // namespace
