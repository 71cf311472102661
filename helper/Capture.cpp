#include "helper/Capture.h"

#include <cstdio>

#include "browser/Capture.h"
#include "db/MyPCRE.h"
#include "db/TextUtil.h"
#include "download/Patterns.h"
#include "download/TextFields.h"

namespace helper {

namespace {

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}

// Text in a script element: "</" cannot end the element.
std::string ScriptSafe(std::string text) {
  std::size_t count = 0;
  for (std::size_t pos = text.find("</"); pos != std::string::npos; pos = text.find("</", pos + 2)) ++count;
  browser::CheckCapturePage(text.size() + count);
  ReplaceAll(text, "</", "<\\/");
  return text;
}

}  // namespace

CaptureConfig ParseCaptureArgument(std::string_view argument, const CaptureConfig& previous) {
  std::string rest(argument);
  CaptureConfig config;
  config.contentType = std::string(TrimBlanks(CutField(rest, kCh4)));
  config.format = CutField(rest, kCh4);
  if (config.format.empty()) config.contentType.clear();
  std::string separator = CutField(rest, kCh4);
  if (separator == "\\t") separator = "\t";
  config.separator = separator.empty() ? previous.separator : separator;
  config.script = CutField(rest, kCh4);
  return config;
}

bool CaptureMatches(const CaptureConfig& config, std::string_view mimeType) {
  if (!config.on()) return false;
  if (config.contentType == "*") return true;
  std::string_view type = mimeType.substr(0, mimeType.find(';'));
  type = TrimBlanks(type);
  return EqualsNoCase(type, config.contentType);
}

std::string ConvertCapturedBody(const CaptureConfig& config, std::string body, std::string_view contentType) {
  body = browser::CapturedText(std::move(body), contentType);
  if (config.format == "csv") return CsvToHtml(body, config.separator, config.script);
  if (config.format == "json") return DataToHtml(body, config.separator, false);
  if (config.format == "string") return DataToHtml(body, config.separator, true);
  return body;
}

std::string CsvToHtml(std::string_view textIn, std::string_view separator, std::string_view script) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  std::string text;
  if (const std::size_t first = textIn.find_first_not_of(kBlanks); first != std::string_view::npos)
    text = std::string(textIn.substr(first, textIn.find_last_not_of(kBlanks) + 1 - first));
  ReplaceAll(text, "\r\n", "\r");
  for (char& c : text)
    if (c == '\r') c = '\n';
  const bool hasSeparator = separator.size() == 1;
  const char sep = hasSeparator ? separator[0] : '\0';

  std::string body;
  int column = 1;
  int widest = 1;
  auto escaped = [&](char c) {
    switch (c) {
      case '<': body += "&lt;"; break;
      case '>': body += "&gt;"; break;
      case '&': body += "&amp;"; break;
      default: body.push_back(c);
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    browser::CheckCapturePage(body.size());
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size(); ++i) {
        browser::CheckCapturePage(body.size());
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            body += "&quot;";
            ++i;
            continue;
          }
          break;
        }
        if (text[i] == '\n') body += "<br>";
        else escaped(text[i]);
      }
      continue;
    }
    if (hasSeparator && c == sep) {
      body += "</td><td>";
      browser::CheckCaptureColumns(++column);
      continue;
    }
    if (c == '\n') {
      body += "</td></tr>\r\n<tr><td>";
      if (column > widest) widest = column;
      column = 1;
      continue;
    }
    escaped(c);
  }
  if (column > widest) widest = column;

  std::string out = "<HTML><head><meta charset=\"UTF-8\"></head>\r\n<body><table><tr>";
  for (int n = 1; n <= widest; ++n) {
    browser::CheckCapturePage(out.size() + body.size());
    char cell[32];
    std::snprintf(cell, sizeof cell, "<td>%02d</td>", n);
    out += cell;
  }
  constexpr std::string_view kRowStart = "</tr>\r\n<tr><td>", kTableEnd = "</td></tr></table>\r\n",
                             kScript = "<script></script>", kEnd = "</body></html>";
  browser::CheckCapturePage(out.size() + kRowStart.size() + body.size() + kTableEnd.size() +
                            (script.empty() ? 0 : kScript.size() + script.size()) + kEnd.size());
  out += kRowStart;
  out += body;
  out += kTableEnd;
  if (!script.empty()) {
    out += "<script>";
    out += script;
    out += "</script>";
  }
  out += kEnd;
  return out;
}

std::string DataToHtml(std::string_view text, std::string_view extra, bool quoted) {
  std::string out = "<HTML><head><script>var data=";
  if (quoted) {
    std::string literal = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
      browser::CheckCapturePage(literal.size());
      const char c = text[i];
      if (c == '\\') literal += "\\\\";
      else if (c == '"') literal += "\\\"";
      else if (c == '\r') literal += "\\r";
      else if (c == '\n') literal += "\\n";
      else if (text.substr(i, 3) == "\xE2\x80\xA8") { literal += "\\u2028"; i += 2; }
      else if (text.substr(i, 3) == "\xE2\x80\xA9") { literal += "\\u2029"; i += 2; }
      else literal.push_back(c);
    }
    literal += "\"";
    out += ScriptSafe(std::move(literal));
  } else {
    out += ScriptSafe(std::string(text));
  }
  constexpr std::string_view kEnd = "</script></head><body></body></html>";
  browser::CheckCapturePage(out.size() + 3 + extra.size() + kEnd.size());
  out += ";\r\n";
  out += extra;
  out += kEnd;
  return out;
}

NetworkSettings::NetworkSettings() = default;
NetworkSettings::~NetworkSettings() = default;

void NetworkSettings::SetCapture(CaptureConfig config) {
  std::lock_guard lock(mutex_);
  capture_ = std::move(config);
}

CaptureConfig NetworkSettings::Capture() const {
  std::lock_guard lock(mutex_);
  return capture_;
}

void NetworkSettings::ResetBlocked() {
  std::lock_guard lock(mutex_);
  blocked_.clear();
}

void NetworkSettings::AddBlocked(const std::string& pattern) {
  auto re = std::make_shared<CMyPCRE>();
  SetPatternLimits(*re);
  re->Compile(pattern);
  std::lock_guard lock(mutex_);
  blocked_.push_back(std::move(re));
}

bool NetworkSettings::IsBlocked(const std::string& url) const {
  std::lock_guard lock(mutex_);
  for (const auto& re : blocked_)
    if (re->HasPattern() && re->Match(url) > 0) return true;
  return false;
}

}  // namespace helper
