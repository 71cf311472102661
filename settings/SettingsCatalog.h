#pragma once
// What the numbered settings that the options dialog edits mean: each one's kind,
// allowed values and label, and the checks the dialog applies (proxy texts, the
// mobile key). Settings the dialog does not edit (layouts, the exchange-rate table,
// the schema version) are not listed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/PropertyModel.h"

enum class SettingKind {
  Flag,     // "0" or "1"
  Integer,  // a decimal number within min..max
  Choice,   // one of a fixed list of numbers (SettingChoiceAllowed)
  Text,     // any text
  Secret,   // a text sealed when stored (db/Secrets.h)
  Money,    // 1/10000 of the main currency, >= 0
  Bytes,    // the statistics font's serialisation
  IdList,   // group ids joined by ";" (138)
  ProxyList // "id<TAB>proxy" lines (158)
};

struct SettingInfo {
  int id;
  SettingKind kind;
  std::int64_t min;  // Integer only
  std::int64_t max;
  int labelId;  // string-table id of the options dialog's label
};

// The entry of an id; null for ids the options dialog does not edit.
const SettingInfo* FindSettingInfo(int id);

// True when text is a value the setting allows: Flag "0"/"1"; Integer a decimal number
// in range; Choice a listed number (101 30/60/120/240/480/1440, 109 -1..2, 134 0/1,
// 149 1/2, 159 0/1, 130 1/2, 106 any index >= 0, 108 -12..12); Money a number >= 0;
// IdList numbers joined by ";" (or ""); ProxyList lines whose proxy passes
// IsValidProxySetting. Texts, secrets and bytes always pass; unknown ids never.
bool IsAllowedSettingValue(int id, std::string_view text);

// "direct" in any letter case, or an http or https URL with a host (and an optional
// port 1-65535) whose path is empty or "/", with no query or fragment.
bool IsValidProxySetting(std::string_view text);

// 16 random lower-case letters ('a' + byte mod 26) for the mobile key.
std::string GenerateMobileKey();

// "GMT-12" ... "GMT+00" ... "GMT+12" (the sign always, two digits).
std::string TimeZoneLabel(int hours);

// A label cut before its first " (" ("Encryption Key (Recommended!)" -> "Encryption Key").
std::string LabelBeforeParenthesis(std::string_view label);

// The currencies that are not pegged to another (main_id 0), as choices: "CODE (Name)",
// or the code alone when both are equal; the value is the currency's index.
std::vector<PropChoice> MainCurrencyChoices();
