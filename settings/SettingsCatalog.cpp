/*
 * Describes each setting the options dialog can edit and decides whether a typed or loaded text is
 * acceptable for it. IsAllowedSettingValue looks the id up in one constant table, then branches on
 * the kind found there: numbers go through ParseWhole and a range or choice check, lists are split
 * and checked piece by piece, and proxy lines go to IsValidProxySetting. The remaining functions
 * are independent helpers that build a key, labels and the currency choices. Nothing here keeps
 * mutable state.
 */
#include "settings/SettingsCatalog.h"

#include <algorithm>
#include <charconv>

#include "db/Currency.h"
#include "db/StatInfo.h"
#include "platform/Random.h"
#include "settings/SettingIds.h"
#include "db/TextUtil.h"

namespace {

// The min and max columns are read for Integer rows only. A new Choice row also needs a case in
// ChoiceAllowed, because that switch refuses ids it does not list. Ids have gaps and are found by
// a linear search, so row order does not matter to the lookup.
constexpr SettingInfo kCatalog[] = {
    {101, SettingKind::Choice, 0, 0, 61231},
    {102, SettingKind::Integer, 1, 20, 61232},
    {103, SettingKind::Flag, 0, 1, 61229},
    {104, SettingKind::Integer, 0, 100, 61235},
    {106, SettingKind::Choice, 0, 0, 61236},
    {108, SettingKind::Choice, 0, 0, 61238},
    {109, SettingKind::Choice, 0, 0, 61233},
    {110, SettingKind::Text, 0, 0, 61234},
    {113, SettingKind::Flag, 0, 1, 61240},
    {114, SettingKind::Flag, 0, 1, 61244},
    {115, SettingKind::Flag, 0, 1, 61243},
    {116, SettingKind::Text, 0, 0, 61245},
    {120, SettingKind::Text, 0, 0, 61247},
    {121, SettingKind::Integer, 1, 65535, 61248},
    {122, SettingKind::Text, 0, 0, 214},
    {123, SettingKind::Secret, 0, 0, 215},
    {126, SettingKind::Flag, 0, 1, 140},
    {127, SettingKind::Integer, 0, 86399, 141},
    {128, SettingKind::Bytes, 0, 0, 61237},
    {130, SettingKind::Choice, 0, 0, 163},
    {131, SettingKind::Flag, 0, 1, 166},
    {133, SettingKind::Flag, 0, 1, 172},
    {134, SettingKind::Choice, 0, 0, 175},
    {135, SettingKind::Flag, 0, 1, 191},
    {136, SettingKind::Secret, 0, 0, 192},
    {138, SettingKind::IdList, 0, 0, 194},
    {139, SettingKind::Text, 0, 0, 197},
    {140, SettingKind::Integer, 1, 65535, 198},
    {141, SettingKind::Text, 0, 0, 199},
    {142, SettingKind::Secret, 0, 0, 200},
    {143, SettingKind::Text, 0, 0, 201},
    {145, SettingKind::Flag, 0, 1, 216},
    {148, SettingKind::Flag, 0, 1, 316},
    {149, SettingKind::Choice, 0, 0, 317},
    {150, SettingKind::Money, 0, 0, 346},
    {152, SettingKind::Flag, 0, 1, 358},
    {158, SettingKind::ProxyList, 0, 0, 395},
    {159, SettingKind::Choice, 0, 0, 404},
    {161, SettingKind::Flag, 0, 1, 411},
    {162, SettingKind::Text, 0, 0, 416},
    {163, SettingKind::Integer, 0, 60, 418},
    {164, SettingKind::Integer, 256, 65536, str::kJobMemoryLimit},
    {500, SettingKind::Text, 0, 0, 354},
};

// The whole text as a decimal number (an optional '-', digits).
bool ParseWhole(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Checking p against the end rejects trailing characters: "12x" parses as 12 but stops before
  // the x. Numbers too large for 64 bits fail through ec, and from_chars accepts neither leading
  // spaces nor a '+'.
  return ec == std::errc() && p == text.data() + text.size();
}

bool ChoiceAllowed(int id, std::int64_t v) {
  switch (id) {
    case 101: return v == 30 || v == 60 || v == 120 || v == 240 || v == 480 || v == 1440;
    case 106: return v >= 0;
    case 108: return v >= -12 && v <= 12;
    case 109: return v >= -1 && v <= 2;
    case 130: return v == 1 || v == 2;
    case 134:
    case 159: return v == 0 || v == 1;
    case 149: return v == 1 || v == 2;
    default: return false;
  }
}

}  // namespace

const SettingInfo* FindSettingInfo(int id) {
  // The result points into the constant table, so callers may keep it and must not free it.
  for (const SettingInfo& info : kCatalog)
    if (info.id == id) return &info;
  return nullptr;
}

bool IsAllowedSettingValue(int id, std::string_view text) {
  const SettingInfo* info = FindSettingInfo(id);
  if (!info) return false;
  std::int64_t v = 0;
  switch (info->kind) {
    case SettingKind::Flag: return text == "0" || text == "1";
    case SettingKind::Integer: return ParseWhole(text, v) && v >= info->min && v <= info->max;
    case SettingKind::Choice: return ParseWhole(text, v) && ChoiceAllowed(id, v);
    case SettingKind::Money: return ParseWhole(text, v) && v >= 0;
    case SettingKind::IdList: {
      if (text.empty()) return true;
      std::size_t start = 0;
      for (;;) {
        const std::size_t semi = text.find(';', start);
        // For the last piece semi is npos, and substr clamps the huge count to the end of the
        // text. "3;7" checks "3" and then "7", while "3;" and "3;;7" fail because ParseWhole
        // refuses the empty piece.
        if (!ParseWhole(text.substr(start, semi - start), v)) return false;
        if (semi == std::string_view::npos) return true;
        start = semi + 1;
      }
    }
    case SettingKind::ProxyList:
      // One bad proxy rejects the whole text; when parsing yields no pairs the loop does not run
      // and the text passes.
      for (const auto& [group, proxy] : ParseSetting158(text))
        if (!IsValidProxySetting(proxy)) return false;
      return true;
    case SettingKind::Text:
    case SettingKind::Secret:
    case SettingKind::Bytes: return true;
  }
  return false;
}

bool IsValidProxySetting(std::string_view text) {
  if (EqualsNoCase(text, "direct")) return true;
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, sep);
  if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) return false;
  std::string_view rest = text.substr(sep + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view object = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!object.empty() && object != "/") return false;
  if (authority.find_first_of(" \t\r\n\\") != std::string_view::npos) return false;
  // The last '@' ends the user part, so an '@' inside that part does not cut the host short.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay part of host, which is why an empty "[]" is caught by the size check of 2
    // below. Colons inside them are never taken for the port separator.
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
    if (host.size() <= 2) return false;
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so "a:b:80" leaves "b:80" as the port and fails the digit
    // check. An IPv6 address therefore needs brackets.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::int64_t p = 0;
    if (!ParseWhole(port, p) || p < 1 || p > 65535) return false;
  }
  return true;
}

std::string GenerateMobileKey() {
  const std::string bytes = platform::RandomBytes(16);
  std::string key;
  // Iterating as unsigned char keeps the remainder within 0..25; a signed negative byte would give
  // a character below 'a'. Byte 200 gives 200 % 26 = 18, which is 's'.
  for (unsigned char b : bytes) key.push_back(static_cast<char>('a' + b % 26));
  return key;
}

std::string TimeZoneLabel(int hours) {
  const int magnitude = hours < 0 ? -hours : hours;
  std::string out = "GMT";
  out += hours < 0 ? '-' : '+';
  // Tens and units are written separately to keep the leading zero: -5 has magnitude 5 and gives
  // "GMT-05".
  out += static_cast<char>('0' + magnitude / 10 % 10);
  out += static_cast<char>('0' + magnitude % 10);
  return out;
}

std::string LabelBeforeParenthesis(std::string_view label) {
  // Without " (" find returns npos and the whole label is kept.
  return std::string(label.substr(0, label.find(" (")));
}

std::vector<PropChoice> MainCurrencyChoices() {
  std::vector<PropChoice> out;
  const auto tables = GetCurrencyTables();
  if (!tables) return out;
  for (std::size_t i = 0; i < tables->currencies.size(); ++i) {
    const CCurrencyItem& c = tables->currencies[i];
    if (c.main_id != 0) continue;
    // The value is the position in the full currency table, not in this list, so skipped pegged
    // currencies leave gaps. If entry 1 is pegged, the choices carry 0, 2 and so on.
    out.push_back({c.code == c.displayName ? c.code : c.code + " (" + c.displayName + ")",
                   static_cast<std::int64_t>(i)});
  }
  return out;
}
