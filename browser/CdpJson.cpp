/*
 * Lookups that answer an absent or mistyped member with an empty value instead of throwing, so
 * they can be nested without checks.
 */
#include "browser/CdpJson.h"

#include <stdexcept>

#include "db/Base64.h"
#include "db/TextUtil.h"

namespace browser {

using nlohmann::json;

std::string Str(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& Member(const json& object, const char* key) {
  // Static because a reference to it is returned; a found member's reference lives only as long as
  // object.
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string HeaderValue(const json& headers, std::string_view name) {
  if (!headers.is_array()) return {};
  // The first match ends the search, even when its value is no string and reads as "".
  for (const auto& h : headers)
    if (EqualsNoCase(Str(h, "name"), name)) return Str(h, "value");
  return {};
}

}  // namespace browser
