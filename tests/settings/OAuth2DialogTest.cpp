// "Authorize" in the account properties dialog under a display (xvfb-run -a; skipped
// without one): the redirect arrives on the server's thread, reaches the dialog on the
// UI thread, and OK saves the code; closing the dialog stops the server.
#include <gtest/gtest.h>

#include "db/ResString.h"
#include "platform/HttpClient.h"
#include "settings/ItemPropertiesDlg.h"
#include "settings/OAuth2.h"
#include "settings/PropertyGridView.h"
#include "tests/settings/DialogSupport.h"

namespace {

using testsupport::PumpUntil;

class oauth2_dialog : public testsupport::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"@@oauth2_url", "https://auth.example/authorize?redirect_uri=http://127.0.0.1:{port}/cb"},
             {"@@oauth2_cb", "code=([^&]+)"}}) {
      QStatement st(&db_, "INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) VALUES (510,?,?,0,'')");
      st.BindText(0, name);
      st.BindText(1, value);
      ASSERT_EQ(st.Step(), 0);
    }
  }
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
