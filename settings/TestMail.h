#pragma once
// Sending one e-mail through the SMTP server of the options (the "Send test e-mail"
// button): libcurl over platform/HttpClient.h, certificates always checked. With the
// secure box, port 465 is TLS from the start and any other port requires STARTTLS;
// without it the session is plain. The password is never logged.
#include <chrono>
#include <string>

struct SmtpSettings {
  std::string server;
  int port = 25;
  bool secure = false;
  std::string user;  // empty: no authentication
  std::string password;
};

struct MailMessage {
  std::string from;
  std::string to;
  std::string subject;  // UTF-8; encoded as RFC 2047 when not ASCII
  std::string body;     // UTF-8; lines are sent with CR LF
};

// "smtps://host:port/localhost" or "smtp://host:port/localhost" (an IPv6 address in
// brackets); the path names the host that EHLO announces.
std::string SmtpUrl(const SmtpSettings& smtp);

// The message text: Date (UTC), From, To, Subject, Message-ID, MIME headers, a blank
// line and the body, every line ended by CR LF.
std::string BuildMailText(const MailMessage& message, std::chrono::system_clock::time_point when);

// Sends the message; "" on success, else the error text (libcurl's message or the
// server's answer).
std::string SendMailMessage(const SmtpSettings& smtp, const MailMessage& message);
