#include "download/SecretMask.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/TextUtil.h"
#include "download/Expand.h"
#include "download/TextFields.h"

namespace {

std::string Replaced(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// HTML escaping as a serialised DOM writes text (attribute = false) and attribute values.
std::string HtmlEscaped(std::string_view s, bool attribute) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (!attribute && c == '<') out += "&lt;";
    else if (!attribute && c == '>') out += "&gt;";
    else if (attribute && c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return Replaced(std::move(out), "\xC2\xA0", "&nbsp;");
}

// The inside of a JSON string literal.
std::string JsonEscaped(std::string_view s, bool ascii) {
  const std::string quoted =
      nlohmann::json(std::string(s)).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets, std::string mask) : mask_(std::move(mask)) {
  for (const auto& s : secrets) Add(s);
}

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  const std::string json = JsonEscaped(secret, false);
  const std::string jsonAscii = JsonEscaped(secret, true);
  for (std::string form : {std::string(secret), PercentEncode(secret), UrlEncode(secret), HtmlEscaped(secret, false),
                           HtmlEscaped(secret, true), json, jsonAscii, Replaced(json, "/", "\\/"),
                           Replaced(jsonAscii, "/", "\\/"), EscapeScriptString(secret),
                           Replaced(Replaced(std::string(secret), "\\", "\\\\"), "'", "\\'")}) {
    if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(std::move(form));
  }
  std::sort(forms_.begin(), forms_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::Apply(std::string text) const {
  for (const std::string& s : forms_) text = Replaced(std::move(text), s, mask_);
  return text;
}
