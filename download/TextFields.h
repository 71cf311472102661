#pragma once
// Text helpers of download programs: the field cutters that take every step argument
// apart (fields separated by character 4, groups by character 3), integer fields,
// the UTF-8 sanitiser for program text and database text, percent-encoding, and the
// Base64 dump of diagnostic texts.
//
// Characters 3 to 6 are single bytes that never occur inside a multibyte UTF-8
// sequence, so cutting bytes is exact.
#include <string>
#include <string_view>

#include "db/TextUtil.h"
#include "download/Dialect.h"

inline constexpr char kCh3 = '\x03';  // groups of a list
inline constexpr char kCh4 = '\x04';  // fields of an argument

// The text before the first separator; `text` loses it and the separator. Without a
// separator the whole text is the field and `text` becomes empty.
std::string CutField(std::string& text, char separator);

// An integer field: empty is 0; otherwise read by `rule` (IntRule::Strict throws
// std::invalid_argument("invalid stoi argument") for blanks or letters only, and
// std::out_of_range("stoi argument out of range") beyond int).
int ReadIntField(std::string_view field, IntRule rule = IntRule::Strict);
// CutField at character 4, then ReadIntField.
int CutIntField(std::string& text, IntRule rule = IntRule::Strict);
// CutField at character 3, then ReadIntField.
int CutIntGroup(std::string& text, IntRule rule = IntRule::Strict);

// Strictly valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)
// passes unchanged; any other text has every byte of 0x80 or more replaced by "?".
std::string SanitizeUtf8(std::string_view bytes);

// Percent-decoding: "+" is a blank, "%" and two hex digits the byte, a "%" without
// them stays as it is; the bytes are then read as UTF-8 (ToValidUtf8).
std::string UrlDecode(std::string_view text);

// Base64 in the layout of the dumps in trace texts: CR LF after every 72 output
// characters that complete a 3-byte group (so a text of a multiple of 54 bytes ends
// with CR LF); a final padded group is not followed by one.
std::string Base64Dump(std::string_view bytes);

// ASCII white space (" \t\n\v\f\r") removed at both ends.
std::string_view TrimBlanks(std::string_view text);
