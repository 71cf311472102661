// The test e-mail: its URL, its text, and a real SMTP exchange with a scripted server
// on a port the system picks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "settings/TestMail.h"

namespace {

TEST(test_mail, Urls) {
  struct Case {
    SmtpSettings smtp;
    const char* url;
  } cases[] = {
      {{"mail.example.com", 465, true, "", ""}, "smtps://mail.example.com:465/localhost"},
      {{"mail.example.com", 587, true, "", ""}, "smtp://mail.example.com:587/localhost"},
      {{"mail.example.com", 25, false, "", ""}, "smtp://mail.example.com:25/localhost"},
      {{"mail.example.com", 465, false, "", ""}, "smtp://mail.example.com:465/localhost"},
      {{"::1", 25, false, "", ""}, "smtp://[::1]:25/localhost"},
  };
  for (const Case& c : cases) EXPECT_EQ(SmtpUrl(c.smtp), c.url);
}

TEST(test_mail, MessageText) {
  // The subject carries a line break followed by a header, and the body mixes \n with \r\n, so one
  // message exercises both clean-ups.
  MailMessage m{"me@example.com", "you@example.com", "Zembo Stats Test\r\nBcc: other@example.com", "a\nb\r\nc"};
  const std::string text = BuildMailText(m, std::chrono::system_clock::from_time_t(0));
  EXPECT_EQ(text.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), 0u) << text;
  EXPECT_NE(text.find("\r\nFrom: me@example.com\r\nTo: you@example.com\r\n"), std::string::npos);
  // The \r and the \n each become a space, hence the two spaces before "Bcc:", which stays part of
  // the subject's own line.
  EXPECT_NE(text.find("\r\nSubject: Zembo Stats Test  Bcc: other@example.com\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);  // no header of its own
  EXPECT_NE(text.find("@example.com>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\na\r\nb\r\nc\r\n"), std::string::npos);
  // A subject outside ASCII goes out as a Base64 encoded word: the seven UTF-8 bytes of this one
  // give twelve characters, "==" padding included.
  m.subject = "Grüße";
  EXPECT_NE(BuildMailText(m, {}).find("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos);
}

// One SMTP session on 127.0.0.1: answers each command, records what arrived.
class ScriptedSmtp {
 public:
  // Binds to port 0, so the kernel picks a free port, and reads the number back with getsockname.
  // The socket already listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  explicit ScriptedSmtp(int rcptCode) : rcptCode_(rcptCode) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedSmtp() {
    Finish();
    ::close(listen_);
  }
  // Waits for the session to end; then commands and data are complete.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // The serving thread fills commands and data without a lock, so read them only after Finish()
  // has joined it.
  std::vector<std::string> commands;
  std::string data;

 private:
  // Takes one line off the front of buffer, reading more only when no full line is there. Bytes
  // after the line stay for the next call: "DATA\r\nSub" yields "DATA" and keeps "Sub". False
  // after 20 seconds of silence, on an error or when the client closes.
  bool ReadLine(int fd, std::string& buffer, std::string& line) {
    for (;;) {
      const std::size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void Send(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }
  // Serves a single session and then returns. The poll timeouts bound each wait, so the join in
  // Finish() also ends when no client ever connects.
  void Serve() {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Send(fd, "220 scripted ESMTP\r\n");
    std::string buffer, line;
    while (ReadLine(fd, buffer, line)) {
      commands.push_back(line);
      if (line.rfind("EHLO", 0) == 0) {
        // The reply lists no extensions, so the client is offered neither STARTTLS nor AUTH.
        Send(fd, "250 scripted\r\n");
      } else if (line.rfind("MAIL FROM:", 0) == 0) {
        Send(fd, "250 OK\r\n");
      } else if (line.rfind("RCPT TO:", 0) == 0) {
        Send(fd, std::to_string(rcptCode_) + (rcptCode_ == 250 ? " OK\r\n" : " No such user\r\n"));
      } else if (line == "DATA") {
        // From here lines are message text, not commands, until a lone ".". They go into data with
        // the \r\n that ReadLine took off put back.
        Send(fd, "354 Go ahead\r\n");
        while (ReadLine(fd, buffer, line) && line != ".") data += line + "\r\n";
        Send(fd, "250 Queued\r\n");
      } else if (line == "QUIT") {
        Send(fd, "221 Bye\r\n");
        break;
      } else {
        Send(fd, "500 Unknown\r\n");
      }
    }
    ::close(fd);
  }

  int rcptCode_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(test_mail, SendsThroughTheServer) {
  ScriptedSmtp server(250);
  const SmtpSettings smtp{"127.0.0.1", server.port(), false, "", ""};
  const std::string error = SendMailMessage(
      smtp, {"me@example.com", "me@example.com", "Zembo Stats Test", "Test e-mail\r\n\r\nZembo Stats"});
  server.Finish();
  EXPECT_EQ(error, "");
  // An ASSERT, not an EXPECT: it leaves the test before the indexes below could run past the end.
  ASSERT_GE(server.commands.size(), 4u);
  EXPECT_EQ(server.commands[0], "EHLO localhost");
  // Only the start is compared, because a client may add parameters after the address.
  EXPECT_EQ(server.commands[1].rfind("MAIL FROM:<me@example.com>", 0), 0u) << server.commands[1];
  EXPECT_EQ(server.commands[2], "RCPT TO:<me@example.com>");
  EXPECT_EQ(server.commands[3], "DATA");
  EXPECT_NE(server.data.find("Subject: Zembo Stats Test\r\n"), std::string::npos) << server.data;
  EXPECT_NE(server.data.find("\r\n\r\nTest e-mail\r\n\r\nZembo Stats\r\n"), std::string::npos) << server.data;
}

TEST(test_mail, RefusedRecipientIsAnError) {
  ScriptedSmtp server(550);
  const SmtpSettings smtp{"127.0.0.1", server.port(), false, "", ""};
  const std::string error = SendMailMessage(smtp, {"me@example.com", "nobody@example.com", "s", "b"});
  server.Finish();
  EXPECT_NE(error, "");
  // The refusal comes before DATA, so no message text may have reached the server.
  EXPECT_TRUE(server.data.empty());
}

TEST(test_mail, SecureBoxRequiresTls) {
  // The scripted server offers no STARTTLS: with the box on the mail is not sent in the clear.
  ScriptedSmtp server(250);
  const SmtpSettings smtp{"127.0.0.1", server.port(), true, "", ""};
  const std::string error = SendMailMessage(smtp, {"me@example.com", "me@example.com", "s", "b"});
  server.Finish();
  EXPECT_NE(error, "");
  EXPECT_TRUE(server.data.empty());
}

}  // namespace
