#pragma once
// The program's one SMTP client (notifications, the daily report, the options' test
// e-mail), on CurlTransfer: certificates and host names always verified, 30 s to
// connect and 120 s in all. The secure flag: port 465 is TLS from the first byte, any
// other port requires STARTTLS (the mail is never sent in the clear then); without it
// the session is plain. Authentication only when a user name is given. The password is
// never logged; the transcript kept is the server's lines only.
#include <chrono>
#include <string>

#include "platform/HttpClient.h"

namespace platform {

struct SmtpSettings {
  std::string server;
  int port = 25;
  bool secure = false;
  std::string user;  // empty: no authentication
  std::string password;
  // With `secure`, this port means TLS from the first byte (tests use their server's).
  int implicitTlsPort = 465;
};

struct MailMessage {
  std::string from;
  std::string to;
  std::string subject;  // UTF-8; encoded words (RFC 2047) when not ASCII
  std::string body;     // UTF-8 plain text; any line end is sent as CR LF
  std::string html{};   // UTF-8; when not empty the mail is multipart/alternative
};

struct SmtpResult {
  int code = 0;           // 0 sent; else libcurl's result code
  std::string errorText;  // libcurl's message, with the server's refusal when there is one
  std::string lastReply;  // the server's last reply line ("250 OK ..."); empty when none
  NetError error = NetError::kNone;
  bool ok() const { return code == 0; }
};

// "smtps://host:port/localhost" (secure on the implicit TLS port) or
// "smtp://host:port/localhost";
// an IPv6 address in brackets. The path is the name EHLO announces.
std::string SmtpUrl(const SmtpSettings& smtp);

// The message text: Date (UTC), From, To, Subject, Message-ID, MIME headers, a blank
// line and the body (quoted-printable UTF-8; with html two alternatives, text first),
// every line ended by CR LF. Header values never carry a line end of their own.
std::string BuildMailText(const MailMessage& message, std::chrono::system_clock::time_point when);

// Sends the message from `from` to `to` (one recipient); synchronous, run it on a
// worker thread. An empty server fails before anything is sent.
SmtpResult SendMail(const SmtpSettings& smtp, const MailMessage& message,
                    const NetworkOptions& net = {});

}  // namespace platform
