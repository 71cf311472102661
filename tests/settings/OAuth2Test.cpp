// OAuth2 authorisation: the redirect server on 127.0.0.1 against a fake authorisation
// server (a browser's redirect followed by the HTTP client), the random state checked,
// the address and code rules, and the account properties holding and saving the code.
#include <gtest/gtest.h>

#include <civetweb.h>

#include <mutex>
#include <stdexcept>

#include "db/ResString.h"
#include "platform/HttpClient.h"
#include "settings/AccountProperties.h"
#include "settings/OAuth2.h"
#include "tests/settings/SettingsSupport.h"

namespace {

// The authorisation server: /authorize sends the browser to its redirect_uri with a
// code and the state it was given (or a wrong one when told so).
class FakeAuthorizationServer {
 public:
  // Port 0 lets the system pick a free port, which is read back from CivetWeb for Url. Handle gets
  // this object as its callback data, so the object must stay where it is until mg_stop has
  // returned.
  FakeAuthorizationServer() {
    mg_init_library(0);
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
    mg_callbacks callbacks{};
    ctx_ = mg_start(&callbacks, nullptr, options);
    if (!ctx_) throw std::runtime_error("CivetWeb did not start");
    mg_set_request_handler(ctx_, "/authorize", &FakeAuthorizationServer::Handle, this);
    mg_server_port ports[2];
    mg_get_server_ports(ctx_, 2, ports);
    port_ = ports[0].port;
  }
  // mg_stop waits for the worker threads, so no Handle call still uses the object when the library
  // is released.
  ~FakeAuthorizationServer() {
    mg_stop(ctx_);
    mg_exit_library();
  }
  // The redirect address is percent-encoded except for {port}, which stays bare so that
  // BuildAuthorizationUrl finds it. It stands for the port of the redirect server under test, not
  // for port_.
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/authorize?client_id=zb&redirect_uri=" +
           "http%3A%2F%2F127.0.0.1%3A{port}%2Fcb";
  }
  std::string stateOverride;  // sent instead of the request's state when not empty
  std::string code = "4/abc-DEF";

 private:
  static int Handle(mg_connection* conn, void* self) {
    auto* s = static_cast<FakeAuthorizationServer*>(self);
    const mg_request_info* info = mg_get_request_info(conn);
    const std::string query = info->query_string ? info->query_string : "";
    const std::string redirect = QueryParameter(query, "redirect_uri").value_or("");
    const std::string state = s->stateOverride.empty() ? QueryParameter(query, "state").value_or("") : s->stateOverride;
    const std::string location = redirect + "?code=" + s->code + "&state=" + state;
    mg_printf(conn, "HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
              location.c_str());
    // A non-zero result tells CivetWeb that the request has been answered.
    return 302;
  }
  mg_context* ctx_ = nullptr;
  int port_ = 0;
};

platform::HttpResponse Browse(const std::string& url) {
  platform::HttpRequest r;
  r.url = url;
  return platform::SendHttpRequest(r);
}

class RedirectTest : public ::testing::Test {
 protected:
  // Returns a copy made under the lock, because the server's thread may append while the test
  // compares.
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::mutex mutex_;
  std::vector<std::string> received_;
  // Declared after mutex_ and received_, so it is destroyed first, while both still exist for a
  // callback that is running.
  OAuth2RedirectServer server_{[this](std::string text) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(text));
  }};
};

TEST_F(RedirectTest, CodeArrivesOnlyWithItsState) {
  FakeAuthorizationServer auth;
  ASSERT_TRUE(server_.Start());
  ASSERT_FALSE(server_.portText().empty());
  const std::string port = server_.portText();
  EXPECT_EQ(server_.state().size(), 32u);
  ASSERT_TRUE(server_.Start());  // running: the same server
  EXPECT_EQ(server_.portText(), port);

  // The HTTP client follows the 302 of the fake server, so the status and page checked next come
  // from the redirect server.
  const std::string url = BuildAuthorizationUrl(auth.Url(), server_.portText(), server_.state());
  platform::HttpResponse r = Browse(url);
  ASSERT_TRUE(r.ok()) << r.errorText;
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Please switch back to Zembo Stats."), std::string::npos);
  // The text handed on is path and query joined without the question mark, hence /cbcode= and not
  // /cb?code=.
  ASSERT_EQ(Received(), std::vector<std::string>{"/cbcode=4/abc-DEF&state=" + server_.state()});
  EXPECT_EQ(ExtractAuthCode("code=([^&]+)", Received()[0]), "4/abc-DEF");

  // A redirect with another state, or none, is refused and never handed on.
  for (const char* wrong : {"0123456789abcdef0123456789abcdeX", "x"}) {
    // The first wrong state has the 32 characters of a real one, so a check of the length alone
    // would not refuse it.
    auth.stateOverride = wrong;
    r = Browse(url);
    EXPECT_EQ(r.status, 400) << wrong;
  }
  r = Browse("http://127.0.0.1:" + port + "/cb?code=1");
  EXPECT_EQ(r.status, 400);
  // A request without a query (the browser's icon) gets 404.
  r = Browse("http://127.0.0.1:" + port + "/favicon.ico");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(Received().size(), 1u);

  server_.Stop();
  // An empty portText marks a stopped server, so the next request needs the port saved earlier.
  // The state stays readable until the next Start replaces it.
  EXPECT_TRUE(server_.portText().empty());
  EXPECT_EQ(Browse("http://127.0.0.1:" + port + "/cb?code=1").error, platform::NetError::kConnect);
  // A new start draws a new state.
  const std::string old = server_.state();
  ASSERT_TRUE(server_.Start());
  EXPECT_NE(server_.state(), old);
}

TEST(OAuth2Rules, AddressesAndCodes) {
  // A {state} placeholder is filled where it stands. Without one, state=S is appended: after a
  // question mark if the address has no query, after & if it has one, and before a # fragment.
  // With port 4711 both {port} marks of the first row are replaced. The javascript: and file: rows
  // must give an empty address, even though one of them contains {port}.
  const struct {
    std::string in, out;
  } urls[] = {
      {"https://a.example/auth?r=http://localhost:{port}/cb&p={port}",
       "https://a.example/auth?r=http://localhost:4711/cb&p=4711&state=S"},
      {"https://a.example/auth", "https://a.example/auth?state=S"},
      {"https://a.example/auth?state={state}&x=1", "https://a.example/auth?state=S&x=1"},
      {"https://a.example/auth?a=1#frag", "https://a.example/auth?a=1&state=S#frag"},
      {"javascript:alert({port})", ""},
      {"file:///etc/passwd", ""},
  };
  for (const auto& u : urls) EXPECT_EQ(BuildAuthorizationUrl(u.in, "4711", "S"), u.out) << u.in;

  EXPECT_EQ(ExtractAuthCode("code=([^&]+)", "/cbcode=abc&state=1"), "abc");
  EXPECT_EQ(ExtractAuthCode("code=[^&]+", "/cbcode=abc"), std::nullopt);  // no group
  EXPECT_EQ(ExtractAuthCode("token=([^&]+)", "/cbcode=abc"), std::nullopt);
  // A pattern that is not a valid regular expression gives no code instead of an exception.
  EXPECT_EQ(ExtractAuthCode("(", "/cbcode=abc"), std::nullopt);

  EXPECT_EQ(QueryParameter("a=1&state=x%2By&b", "state"), "x+y");
  // A name without a value is present and empty, which differs from the missing name on the next
  // line.
  EXPECT_EQ(QueryParameter("a=1&b", "b"), "");
  EXPECT_EQ(QueryParameter("a=1", "state"), std::nullopt);
}

class oauth2_properties : public testsupport::SettingsFixture {
 protected:
  // Gives system 510 the authorisation address and the code pattern before any account is opened.
  // The account made at the end belongs to that system, so its properties offer the Authorize
  // button.
  void SetUp() override {
    SettingsFixture::SetUp();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"@@oauth2_url", "https://auth.example/authorize?redirect_uri=http://127.0.0.1:{port}/cb&x={port}"},
             {"@@oauth2_cb", "code=([^&]+)"}}) {
      QStatement st(&db_, "INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) VALUES (510,?,?,0,'')");
      st.BindText(0, name);
      st.BindText(1, value);
      ASSERT_EQ(st.Step(), 0);
    }
    item_ = Account(510);
  }
  // Each call replaces logic_, so references and item pointers from an earlier Open are no longer
  // valid. Codes held but not saved are lost with the old object, which is how the tests play
  // Cancel.
  AccountPropertiesLogic& Open() {
    AccountPropertiesRequest request;
    request.accitemId = item_;
    logic_ = std::make_unique<AccountPropertiesLogic>(db_, settings_, prompts_);
    EXPECT_TRUE(logic_->Load(request));
    return *logic_;
  }
  std::string Label() {
    const PropItem* p = logic_->model().FindItem("oauth2");
    return p ? p->label : "<none>";
  }
  // Builds the button's label from a fixed part and a state: 408 with nothing saved, 409 with a
  // saved code or refresh token, 410 with a code received but not yet saved.
  std::string Line(int state) { return LoadResString(407) + " " + LoadResString(state); }

  std::int64_t item_ = 0;
  std::unique_ptr<AccountPropertiesLogic> logic_;
};

TEST_F(oauth2_properties, CodeIsHeldUntilOkAndSavedSealed) {
  AccountPropertiesLogic& logic = Open();
  ASSERT_TRUE(logic.hasOAuth2());
  const PropItem* button = logic.model().FindItem("oauth2");
  EXPECT_EQ(button->kind, PropKind::Button);
  EXPECT_EQ(button->command, kCmdAuthorize);
  EXPECT_EQ(button->text, LoadResString(403));
  EXPECT_EQ(Label(), Line(408));
  EXPECT_EQ(logic.OAuth2Url("4711", "st"),
            "https://auth.example/authorize?redirect_uri=http://127.0.0.1:4711/cb&x=4711&state=st");

  EXPECT_TRUE(logic.ApplyOAuth2Redirect("/cbcode=ONE&state=st", "4711"));
  EXPECT_EQ(Label(), Line(410));
  EXPECT_TRUE(logic.ApplyOAuth2Redirect("/cbcode=TWO&state=st", "4712"));  // the later code wins
  // A redirect without a code returns false and its whole text is shown as the error. The code TWO
  // received before stays held.
  EXPECT_FALSE(logic.ApplyOAuth2Redirect("/cberror=access_denied", "4712"));
  EXPECT_EQ(prompts_.errors, std::vector<std::string>{"/cberror=access_denied"});
  EXPECT_EQ(logic.oauth2Values().at("auth_code"), "TWO");

  ASSERT_TRUE(logic.Ok());
  EXPECT_EQ(Param(item_, "auth_code"), "TWO");
  EXPECT_EQ(Param(item_, "oauth2_port"), "4712");
  // Param gives the readable value, so the row itself is loaded to see how the code is stored.
  std::vector<CAccParamItem> rows;
  LoadAccParamRows(db_, rows, "apname='auth_code'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ScrambleAccParam(rows[0].apvalue).find("TWO"), std::string::npos);  // sealed

  // A new object knows only the database, so the label changes from received to saved.
  Open();
  EXPECT_EQ(Label(), Line(409));
}

TEST_F(oauth2_properties, CancelKeepsTheStoredValues) {
  ASSERT_TRUE(SetAccParam(db_, "refresh_token", "R1", true, item_));
  ASSERT_TRUE(SetAccParam(db_, "oauth2_port", "1000", true, item_));
  AccountPropertiesLogic& logic = Open();
  EXPECT_EQ(Label(), Line(409));  // a refresh token is saved
  EXPECT_TRUE(logic.ApplyOAuth2Redirect("/cbcode=NEW", "2000"));
  logic_.reset();  // the dialog is cancelled
  // Until Ok the redirect lives only in the logic object: no code was written, and the port is
  // still the 1000 stored at the start.
  EXPECT_EQ(Param(item_, "auth_code"), "");
  EXPECT_EQ(Param(item_, "oauth2_port"), "1000");

  // OK after a redirect keeps the refresh token the download program stored.
  Open().ApplyOAuth2Redirect("/cbcode=NEW", "2000");
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Param(item_, "refresh_token"), "R1");
  EXPECT_EQ(Param(item_, "auth_code"), "NEW");
  EXPECT_EQ(Param(item_, "oauth2_port"), "2000");
}

TEST_F(oauth2_properties, ProgramsWithoutTheAddressHaveNoButton) {
  // Replaces the account from SetUp with one of system 501, for which SetUp added no parameters.
  item_ = Account(501);
  EXPECT_FALSE(Open().hasOAuth2());
}

}  // namespace
