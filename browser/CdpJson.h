#pragma once
// Reading what DevTools sends: a member's text ("" when it is absent or no string), a
// member (null when absent) and a header's value in a DevTools header list. Shared by
// the driver and both engines.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace browser {

std::string Str(const nlohmann::json& object, const char* key);
const nlohmann::json& Member(const nlohmann::json& object, const char* key);
// The value of the first header of that name (ASCII case ignored), or empty.
std::string HeaderValue(const nlohmann::json& headers, std::string_view name);

}  // namespace browser
