#include "renderer/Replies.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace renderer {

using nlohmann::json;

std::string ReplyText(const BrowserResult& result, const std::optional<json>& data) {
  // ToJson() is an object of "err" and "msg", which sort in that order.
  std::string out = "{\"r\":" + DumpJson(result.ToJson());
  if (data) out += ",\"d\":" + DumpJson(*data);
  out += "}";
  return out;
}

std::string LfToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string NbspToSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {

std::string FixedSix(double value) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string ScriptValueText(const json& remote) {
  if (!remote.is_object()) return {};
  const auto typeIt = remote.find("type");
  const std::string type = typeIt != remote.end() && typeIt->is_string() ? typeIt->get<std::string>() : "";
  const auto value = remote.find("value");
  if (type == "number") {
    if (const auto u = remote.find("unserializableValue"); u != remote.end() && u->is_string()) {
      const std::string s = u->get<std::string>();
      if (s == "NaN") return FixedSix(std::numeric_limits<double>::quiet_NaN());
      if (s == "Infinity") return FixedSix(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return FixedSix(-std::numeric_limits<double>::infinity());
      if (s == "-0") return FixedSix(-0.0);
      return {};
    }
    if (value == remote.end() || !value->is_number()) return {};
    const double d = value->get<double>();
    if (d == std::floor(d) && d >= std::numeric_limits<std::int32_t>::min() &&
        d <= std::numeric_limits<std::uint32_t>::max()) {
      return std::to_string(static_cast<std::int64_t>(d));
    }
    return FixedSix(d);
  }
  if (type == "boolean") return value != remote.end() && *value == true ? "1" : "";
  if (type == "string" && value != remote.end() && value->is_string()) return value->get<std::string>();
  return {};
}

json FlatTriples(const std::vector<TextTriple>& items) {
  json out = json::array();
  for (const auto& t : items) {
    out.push_back(t.value);
    out.push_back(t.name);
    out.push_back(t.display);
  }
  return out;
}

}  // namespace renderer
