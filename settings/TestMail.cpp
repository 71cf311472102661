#include "settings/TestMail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "db/Base64.h"
#include "platform/HttpClient.h"
#include "platform/Random.h"

namespace {

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string EncodeHeaderText(const std::string& text) {
  if (IsAscii(text)) return text;
  return "=?UTF-8?B?" + Base64EncodeToString(text.data(), text.size()) + "?=";
}

// CR, LF and CR LF all become CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Header values never carry a line end.
std::string OneLine(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

std::string Two(int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

std::string RfcDate(std::chrono::system_clock::time_point when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return std::string(kDays[tm.tm_wday]) + ", " + Two(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
         std::to_string(tm.tm_year + 1900) + " " + Two(tm.tm_hour) + ":" + Two(tm.tm_min) + ":" +
         Two(tm.tm_sec) + " +0000";
}

std::string HexId() {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : platform::RandomBytes(12)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

struct Upload {
  const std::string* text;
  std::size_t done = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->text->size() - up->done);
  std::memcpy(buffer, up->text->data() + up->done, n);
  up->done += n;
  return n;
}

}  // namespace

std::string SmtpUrl(const SmtpSettings& smtp) {
  std::string host = smtp.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const bool implicitTls = smtp.secure && smtp.port == 465;
  return std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(smtp.port) +
         "/localhost";
}

std::string BuildMailText(const MailMessage& message, std::chrono::system_clock::time_point when) {
  std::string domain = message.from.substr(message.from.find('@') + 1);
  if (message.from.find('@') == std::string::npos || domain.empty()) domain = "localhost";
  return "Date: " + RfcDate(when) + "\r\n" +
         "From: " + OneLine(message.from) + "\r\n" +
         "To: " + OneLine(message.to) + "\r\n" +
         "Subject: " + EncodeHeaderText(OneLine(message.subject)) + "\r\n" +
         "Message-ID: <" + HexId() + "@" + OneLine(domain) + ">\r\n" +
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "\r\n" +
         WithCrLf(message.body) + "\r\n";
}

std::string SendMailMessage(const SmtpSettings& smtp, const MailMessage& message) {
  if (smtp.server.empty()) return "No SMTP server address";
  const platform::NetworkOptions options;
  try {
    platform::CurlTransfer transfer(options, "smtp,smtps");
    CURL* c = transfer.handle();
    const std::string url = SmtpUrl(smtp);
    const std::string from = "<" + OneLine(message.from) + ">";
    const std::string to = "<" + OneLine(message.to) + ">";
    const std::string text = BuildMailText(message, std::chrono::system_clock::now());
    curl_slist* recipients = curl_slist_append(nullptr, to.c_str());
    Upload upload{&text};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     static_cast<long>(smtp.secure && smtp.port != 465 ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    if (!smtp.user.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, smtp.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, smtp.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    const platform::TransferResult result = transfer.Perform();
    curl_slist_free_all(recipients);
    return result.ok() ? std::string() : (result.errorText.empty() ? "SMTP error" : result.errorText);
  } catch (const std::exception& e) {
    return e.what();
  }
}
