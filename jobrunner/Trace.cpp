#include "jobrunner/Trace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "download/Expand.h"
#include "download/TextFields.h"

std::string FormatTraceRecord(const ProgramTraceRecord& record) {
  std::tm local{};
  const std::time_t t = static_cast<std::time_t>(record.time);
  localtime_r(&t, &local);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);

  std::string out = std::to_string(record.programId) + " | " + std::to_string(record.line) + " | " +
                    clock + " | ";
  static constexpr const char* kLoopNames[] = {"i", "j", "k"};
  for (std::size_t i = 0; i < record.loop.size() && i < 3; ++i)
    if (!record.loop[i].empty()) out += std::string(kLoopNames[i]) + ":" + record.loop[i] + " | ";
  static constexpr const char* kSessNames[] = {"sid", "sid2", "sid3"};
  for (std::size_t i = 0; i < record.sessid.size() && i < 3; ++i)
    if (!record.sessid[i].empty()) out += std::string(kSessNames[i]) + ":" + record.sessid[i] + " |T ";
  out += std::to_string(record.code) + " |T " + record.text + " \r\n";
  return out;
}

namespace {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  for (std::string form : {std::string(secret), PercentEncode(secret), EscapeScriptString(secret),
                           HtmlEscape(secret)}) {
    if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(std::move(form));
  }
  std::sort(forms_.begin(), forms_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::Apply(std::string text) const {
  for (const std::string& s : forms_) {
    for (std::size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 3))
      text.replace(pos, s.size(), "***");
  }
  return text;
}
