// The SMTP client against a real server (aiosmtpd on 127.0.0.1): plain, STARTTLS and
// TLS from the first byte, authentication only with a user name, certificates checked,
// never plain when the secure box is on; and the message text (quoted-printable bodies,
// encoded subjects, the text and HTML alternatives) as an independent MIME reader
// decodes it.
#include "platform/SmtpClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/platform/HttpTestSupport.h"
#include "tests/platform/SmtpPeer.h"
#include "tests/support/TempDir.h"

namespace {

using platform::MailMessage;
using platform::NetError;
using platform::SendMail;
using platform::SmtpResult;
using platform::SmtpSettings;
using smtptest::PeerOptions;
using smtptest::SmtpPeer;

// Drops a CR only when an LF follows it, so a lone CR survives: "a\r\nb\rc" becomes "a\nb\rc".
// Expected and received texts both go through it, which keeps the comparisons independent of the
// line ending the decoded record uses.
std::string Lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Lines of a message text (split at CR LF).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Advancing by 2 steps over the CR LF. What follows the last one is added even when empty, so a
  // text ending in CR LF yields a final empty line and an empty text yields one empty line.
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// Sender, recipient, subject and body, in that order; only the recipient varies, for the test
// where the server refuses one.
MailMessage Simple(const std::string& to = "me@example.com") {
  return {"me@example.com", to, "Zembo Stats Test", "Test e-mail\r\n\r\nZembo Stats"};
}

// The certificates are made once for the suite and shared through static pointers. The folder for
// peers and their counter belong to the fixture object, so each test starts with new ones.
class smtp_client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Exempts the loopback hosts from any proxy named in the environment; the final 1 replaces a
    // value that is already set.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The folder has to exist before the certificates are written into it, and TearDownTestSuite
    // deletes the two in the reverse order.
    certDir_ = new testsupport::TempDir;
    certs_ = new httptest::TestCertificates(certDir_->path());
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete certDir_;
  }
  void SetUp() override { platform::SetCaBundleOverride(certs_->ca()); }
  // Clears the override again, so that the test certificate authority does not stay in force for
  // tests outside this fixture.
  void TearDown() override { platform::SetCaBundleOverride({}); }

  std::unique_ptr<SmtpPeer> Peer(const PeerOptions& options) {
    // Every peer gets a folder of its own (peer1, peer2 and so on). In a shared one, a second peer
    // would find the first one's port file and message records and take them for its own.
    return std::make_unique<SmtpPeer>(dir_ / ("peer" + std::to_string(++peers_)), options, certs_);
  }
  // Leaves implicitTlsPort at its default. A secure session to the port the system picked is
  // therefore expected to begin in plain text and upgrade, unless the test sets that field to the
  // peer's port.
  static SmtpSettings At(const SmtpPeer& peer, bool secure = false) {
    SmtpSettings s;
    s.server = "127.0.0.1";
    s.port = peer.port();
    s.secure = secure;
    return s;
  }

  static inline testsupport::TempDir* certDir_ = nullptr;
  static inline httptest::TestCertificates* certs_ = nullptr;
  testsupport::TempDir dir_;
  int peers_ = 0;
};

// The smtps scheme needs both the secure flag and the implicit TLS port: 465 with the flag
// qualifies, 465 without it and 587 with it do not. The sixth field moves that port, here to 2465,
// and an IPv6 address gets brackets so that its colons are not read as the port separator.
TEST(smtp_text, UrlsFollowTheSecureRule) {
  struct Case {
    SmtpSettings smtp;
    const char* url;
  } cases[] = {
      {{"mail.example.com", 465, true, "", ""}, "smtps://mail.example.com:465/localhost"},
      {{"mail.example.com", 587, true, "", ""}, "smtp://mail.example.com:587/localhost"},
      {{"mail.example.com", 465, false, "", ""}, "smtp://mail.example.com:465/localhost"},
      {{"mail.example.com", 2465, true, "", "", 2465}, "smtps://mail.example.com:2465/localhost"},
      {{"::1", 25, false, "", ""}, "smtp://[::1]:25/localhost"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SmtpUrl(c.smtp), c.url);
}

TEST(smtp_text, BodiesAreQuotedPrintableWithinTheLineLimit) {
  MailMessage m = Simple();
  // One body with every awkward case: a run too long for a line, a space before a line end, a
  // two-byte character, a lone CR that has to count as a line end, and an equals sign right at the
  // length limit.
  m.body = std::string(200, 'a') + "\r\nx = y \nÄ\r" + std::string(74, 'b') + "=";
  const std::string text = platform::BuildMailText(m, {});
  EXPECT_NE(text.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
            std::string::npos);
  // The first empty line ends the headers; adding 4 skips its two CR LF pairs.
  const std::string body = text.substr(text.find("\r\n\r\n") + 4);
  for (const std::string& line : Lines(body)) EXPECT_LE(line.size(), 76u) << line;
  EXPECT_NE(body.find("\r\nx =3D y=20\r\n=C3=84\r\n"), std::string::npos) << body;
  // 74 letters and the three characters of =3D would make 77, one over the limit of 76. The escape
  // may not be split, so it moves to the next line as a whole and the soft break ends the first
  // line at 75.
  EXPECT_NE(body.find(std::string(74, 'b') + "=\r\n=3D"), std::string::npos) << "soft break before the =3D";
  EXPECT_EQ(body.find("\r\n\r\n"), std::string::npos);
}

TEST(smtp_text, LongSubjectsFoldIntoWholeCharacterWords) {
  MailMessage m = Simple();
  // 86 characters in 92 bytes of UTF-8, so the subject cannot fit one line of 76 whichever way it
  // is encoded.
  m.subject = "Übersicht " + std::string(30, 'x') + " äöü€ " + std::string(40, 'y');
  const std::string text = platform::BuildMailText(m, {});
  const std::size_t start = text.find("Subject: ");
  // The cut relies on Message-ID following the subject directly; a header placed between them
  // would be counted as part of the subject.
  const std::size_t end = text.find("\r\nMessage-ID:");
  const std::string header = text.substr(start, end - start);
  int words = 0;
  for (const std::string& line : Lines(header)) {
    EXPECT_LE(line.size(), 76u) << line;
    ++words;
  }
  EXPECT_GE(words, 2) << header;
}

TEST_F(smtp_client, PlainSessionDeliversTextAndHtmlAlternatives) {
  auto peer = Peer({});
  MailMessage m = Simple();
  m.subject = "Zembo Stats daily report – März";
  // The line with a single dot would end the message early if it were sent as it is, since that is
  // how SMTP marks the end of the data. The 120 letters need a soft break, and the space before
  // the last line end has to survive.
  m.body = "Date: 3/1/2026 Amount: $1.00\r\n.\r\n" + std::string(120, 'z') + " end \r\n";
  m.html = "<html><body><table border=1><tr><td>Grüße</td></tr></table></body></html>\r\n";
  const SmtpResult r = SendMail(At(*peer), m);
  ASSERT_TRUE(r.ok()) << r.code << " " << r.errorText;
  EXPECT_EQ(r.lastReply.substr(0, 3), "250") << r.lastReply;
  // The record is a file written by another process, so the test waits for it before reading it.
  ASSERT_TRUE(peer->WaitForMessages(1));
  const auto msg = peer->Messages().at(0);
  EXPECT_EQ(msg["from"], "me@example.com");
  EXPECT_EQ(msg["to"], nlohmann::json::array({"me@example.com"}));
  EXPECT_FALSE(msg["tls"].get<bool>());
  EXPECT_TRUE(msg["auth"].is_null());
  EXPECT_EQ(msg["content_type"], "multipart/alternative");
  EXPECT_EQ(msg["subject"], m.subject);
  EXPECT_EQ(Lf(msg["text"].get<std::string>()), Lf(m.body));
  EXPECT_EQ(Lf(msg["html"].get<std::string>()), Lf(m.html)) << "the CR LF before a boundary is the boundary's";
}

TEST_F(smtp_client, AuthenticatesOnlyWithAUserName) {
  auto peer = Peer({.user = "me", .password = "secret"});
  SmtpSettings s = At(*peer);
  s.password = "secret";  // a password alone does not authenticate
  ASSERT_TRUE(SendMail(s, Simple()).ok());
  s.user = "me";
  ASSERT_TRUE(SendMail(s, Simple()).ok());
  ASSERT_TRUE(peer->WaitForMessages(2));
  const auto msgs = peer->Messages();
  EXPECT_TRUE(msgs[0]["auth"].is_null());
  EXPECT_EQ(msgs[1]["auth"], "me");
  // One attempt after two deliveries shows that the first session did not even try to
  // authenticate.
  EXPECT_EQ(peer->AuthAttempts().size(), 1u);

  s.password = "wrong";
  const SmtpResult denied = SendMail(s, Simple());
  EXPECT_FALSE(denied.ok());
  EXPECT_NE(denied.errorText, "");
  EXPECT_EQ(denied.errorText.find("wrong"), std::string::npos) << "the password is never in a text";
  EXPECT_EQ(denied.lastReply.substr(0, 3), "535") << denied.lastReply;
  EXPECT_EQ(peer->Messages().size(), 2u);
}

TEST_F(smtp_client, SecureOnAnotherPortRequiresStartTls) {
  auto tlsPeer = Peer({.mode = "starttls", .certName = "server"});
  const SmtpResult r = SendMail(At(*tlsPeer, true), Simple());
  ASSERT_TRUE(r.ok()) << r.errorText;
  ASSERT_TRUE(tlsPeer->WaitForMessages(1));
  // The record's tls flag shows that the session was really upgraded; a successful result alone
  // would not prove it.
  EXPECT_TRUE(tlsPeer->Messages()[0]["tls"].get<bool>());

  // A server without STARTTLS gets nothing while the box is on.
  auto plainPeer = Peer({});
  const SmtpResult refused = SendMail(At(*plainPeer, true), Simple());
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(plainPeer->Messages().empty());
  // With the box off the session is plain (this server demands TLS and refuses).
  const SmtpResult plain = SendMail(At(*tlsPeer, false), Simple());
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.lastReply.substr(0, 3), "530") << plain.lastReply;
  // Still the one message from the first delivery, so the refused plain session left nothing
  // behind.
  EXPECT_EQ(tlsPeer->Messages().size(), 1u);
}

TEST_F(smtp_client, ImplicitTlsOnItsPort) {
  auto peer = Peer({.mode = "smtps", .certName = "server"});
  SmtpSettings s = At(*peer, true);
  // The peer listens on a port the system picked, so the implicit TLS port is moved there.
  // Otherwise the client would wait for a greeting while the server waits for a TLS handshake.
  s.implicitTlsPort = peer->port();
  const SmtpResult r = SendMail(s, Simple());
  ASSERT_TRUE(r.ok()) << r.errorText;
  ASSERT_TRUE(peer->WaitForMessages(1));
  EXPECT_TRUE(peer->Messages()[0]["tls"].get<bool>());
}

TEST_F(smtp_client, UntrustedCertificatesAreRefused) {
  struct Case {
    const char* mode;
    const char* cert;
  } cases[] = {{"starttls", "selfsigned"}, {"starttls", "otherhost"}, {"smtps", "selfsigned"}, {"smtps", "otherhost"}};
  // Both certificates are tried with both ways of starting TLS. Each has to fail as a certificate
  // error, not merely fail, and before a message is handed over.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.cert);
    auto peer = Peer({.mode = c.mode, .certName = c.cert});
    SmtpSettings s = At(*peer, true);
    s.implicitTlsPort = std::string(c.mode) == "smtps" ? peer->port() : 465;
    const SmtpResult r = SendMail(s, Simple());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, NetError::kCertificate) << r.errorText;
    EXPECT_TRUE(peer->Messages().empty());
  }
}

TEST_F(smtp_client, RefusalsAndMissingServerAreErrors) {
  auto peer = Peer({.refuse = {"nobody@example.com"}});
  const SmtpResult r = SendMail(At(*peer), Simple("nobody@example.com"));
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.code, 0);
  // The server's own 550 has to show in the text, so that the user can see why the recipient was
  // refused.
  EXPECT_NE(r.errorText.find("550"), std::string::npos) << r.errorText;
  EXPECT_TRUE(peer->Messages().empty());

  // Default settings name no server; that comes back as an ordinary failed result with a fixed
  // text.
  SmtpSettings none;
  const SmtpResult missing = SendMail(none, Simple());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.errorText, "No SMTP server address");
}

}  // namespace
