#include "platform/SmtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "platform/Random.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Header values never carry a line end: CR and LF become blanks.
std::string OneLine(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// ASCII as it is; otherwise encoded words of at most 39 bytes of whole UTF-8
// characters each (64 characters encoded), folded onto continuation lines.
std::string EncodeHeaderText(const std::string& text) {
  if (IsAscii(text)) return text;
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + 39);
    // Never split a character: back up to the start of the one cut.
    while (end < text.size() && end > start + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(text).substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// Quoted-printable (RFC 2045) of UTF-8 text: CR, LF and CR LF are hard line ends;
// lines are soft-broken to stay within 76 characters; blanks before a line end, '=',
// control characters and non-ASCII bytes are encoded (libcurl escapes leading dots).
std::string QuotedPrintable(const std::string& text) {
  std::string out;
  std::string line;
  auto flush = [&](bool hardEnd) {
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      const unsigned char c = static_cast<unsigned char>(line.back());
      line.pop_back();
      line += '=';
      line += kHex[c >> 4];
      line += kHex[c & 15];
    }
    out += line;
    if (hardEnd) out += "\r\n";
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush(true);
      continue;
    }
    std::string piece;
    const bool literal = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
    if (literal) {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    // Room for the piece and a soft break ("=") within 76 characters.
    if (line.size() + piece.size() > 75) {
      out += line + "=\r\n";
      line.clear();
    }
    line += piece;
  }
  flush(false);
  return out;
}

std::string Two(int v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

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

std::string RandomHex(std::size_t bytes) {
  static const char kLower[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : RandomBytes(bytes)) {
    out += kLower[b >> 4];
    out += kLower[b & 15];
  }
  return out;
}

std::string TextPart(const std::string& subtype, const std::string& text) {
  return "Content-Type: text/" + subtype + "; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n" +
         QuotedPrintable(text) + "\r\n";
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

// Keeps the server's last reply line before the session's QUIT (libcurl hands the
// server's lines over as incoming headers, our commands as outgoing ones).
struct Transcript {
  std::string* lastReply;
  bool quitting = false;
};

int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* t = static_cast<Transcript*>(user);
  const std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT && text.starts_with("QUIT")) t->quitting = true;
  if (type != CURLINFO_HEADER_IN || t->quitting) return 0;
  std::string line(text);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (!line.empty()) *t->lastReply = line;
  return 0;
}

class SList {
 public:
  ~SList() { curl_slist_free_all(list_); }
  void Append(const std::string& item) {
    curl_slist* next = curl_slist_append(list_, item.c_str());
    if (!next) throw std::bad_alloc();
    list_ = next;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

std::string SmtpUrl(const SmtpSettings& smtp) {
  std::string host = smtp.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const bool implicitTls = smtp.secure && smtp.port == smtp.implicitTlsPort;
  return std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(smtp.port) +
         "/localhost";
}

std::string BuildMailText(const MailMessage& message, std::chrono::system_clock::time_point when) {
  const std::size_t at = message.from.find('@');
  std::string domain = at == std::string::npos ? std::string() : OneLine(message.from.substr(at + 1));
  domain.erase(std::remove_if(domain.begin(), domain.end(), [](char c) { return c == ' ' || c == '>'; }),
               domain.end());
  if (domain.empty()) domain = "localhost";
  std::string text = "Date: " + RfcDate(when) + "\r\n" +
                     "From: " + OneLine(message.from) + "\r\n" +
                     "To: " + OneLine(message.to) + "\r\n" +
                     "Subject: " + EncodeHeaderText(OneLine(message.subject)) + "\r\n" +
                     "Message-ID: <" + RandomHex(12) + "@" + domain + ">\r\n" +
                     "MIME-Version: 1.0\r\n";
  if (message.html.empty()) return text + TextPart("plain", message.body);
  // The boundary is random, and no quoted-printable line can hold "--=_" + 32 hex
  // digits that match it by chance ('=' is always encoded).
  const std::string boundary = "=_" + RandomHex(16);
  return text + "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n" +
         "\r\n" +
         "--" + boundary + "\r\n" + TextPart("plain", message.body) +
         "--" + boundary + "\r\n" + TextPart("html", message.html) +
         "--" + boundary + "--\r\n";
}

SmtpResult SendMail(const SmtpSettings& smtp, const MailMessage& message, const NetworkOptions& net) {
  SmtpResult result;
  if (smtp.server.empty()) {
    result.code = CURLE_URL_MALFORMAT;
    result.error = NetError::kBadUrl;
    result.errorText = "No SMTP server address";
    return result;
  }
  try {
    CurlTransfer transfer(net, "smtp,smtps");
    CURL* c = transfer.handle();
    const std::string url = SmtpUrl(smtp);
    const std::string from = "<" + OneLine(message.from) + ">";
    const std::string text = BuildMailText(message, std::chrono::system_clock::now());
    SList recipients;
    recipients.Append("<" + OneLine(message.to) + ">");
    Upload upload{&text};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     static_cast<long>(smtp.secure && smtp.port != smtp.implicitTlsPort ? CURLUSESSL_ALL
                                                                                       : CURLUSESSL_NONE));
    if (!smtp.user.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, smtp.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, smtp.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // Only the server's lines are looked at; what we send (AUTH) is never kept.
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &OnDebug);
    Transcript transcript{&result.lastReply};
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transcript);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    // One connection per mail: the session ends (QUIT) with the transfer.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    // libcurl's numeric result is part of what the caller logs, and TransferResult
    // does not carry it: this transfer keeps its own error buffer and runs the perform.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode code = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
      result.code = static_cast<int>(code);
      result.error = ClassifyCurlError(code);
      result.errorText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
      // A refusal is best explained by the server's own words.
      if (!result.lastReply.empty() && result.lastReply[0] >= '4' && result.lastReply[0] <= '5' &&
          result.errorText.find(result.lastReply) == std::string::npos)
        result.errorText += " (" + result.lastReply + ")";
    }
  } catch (const std::exception& e) {
    result.code = -1;
    result.error = NetError::kTransfer;
    result.errorText = e.what();
  }
  return result;
}

}  // namespace platform
