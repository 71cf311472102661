#pragma once
// Text helpers shared by every part of the program. Text is UTF-8 std::string;
// UTF-16 exists only for byte-exact formats (archive strings are UTF-16LE).
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

// The text as valid UTF-8, to be applied where bytes enter as text. Each bad
// sequence (a byte that cannot start a character, or a character cut short) becomes
// one U+FFFD; an encoded surrogate (ED A0..BF xx) becomes one U+FFFD. Valid parts
// are kept, so a partly bad text never comes out empty.
std::string ToValidUtf8(std::string_view bytes);

// ASCII letters without case, for protocol, format and markup names (never for a
// user's text): the lower-case letter, and equality of two names.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool EqualsNoCase(std::string_view a, std::string_view b);

// Unicode code points in the text (bad sequences count one each, as ToValidUtf8
// replaces them). The one way to count characters.
std::size_t CountCodePoints(std::string_view text);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// The character of a byte in windows-1252 (128-159 its own characters, the five it
// leaves unassigned as the byte's number; every other byte as Latin-1).
char32_t Windows1252CodePoint(unsigned char byte);
// A windows-1252 text as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

// UTF-8 <-> UTF-16 for byte-exact formats. Bad UTF-8 and lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The same with UTF-16LE byte strings (two bytes per unit, no signature); an odd
// last byte becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);
std::string Utf16LeToUtf8(std::string_view bytes);

// Tokens: return the text before the first separator and remove it, together with
// the separator, from `source`. Without a separator the whole source is returned and
// the source becomes empty (an empty separator or set never occurs).
std::string CutToken(std::string& source, char separator);
std::string CutTokenStr(std::string& source, std::string_view separator);
// Separator: the first occurrence of any character (code point) of `set`; that one
// character is removed.
std::string CutTokenAny(std::string& source, std::string_view set);

// The text up to the end of its `count`th code point (a byte and the continuation bytes
// after it count as one), for texts cut to a length in characters.
std::string CutCodePoints(std::string_view text, std::size_t count);

// Plain text as HTML text: & < > " become entities; the flags add ' ("&#39;") and the
// blank ("&nbsp;", so runs of blanks show), or keep " (kHtmlContent: text between tags
// needs only & < > escaped). Every other byte stays as it is.
enum HtmlEscapeFlags : unsigned { kHtmlApostrophe = 1, kHtmlBlanks = 2, kHtmlContent = 4 };
std::string HtmlEscape(std::string_view text, unsigned flags = 0);

// The local time (TZ) of seconds since 1970 as job logs write it: "HH:MM:SS" for a
// trace line, or with `stamp` "{MM:SS} " for the stamp before a log line.
std::string LogClock(std::int64_t unixSeconds, bool stamp = false);

// The value of a hexadecimal digit in either case ("b" and "B" are 11); -1 for any
// other character. The one way to read hexadecimal digits of escapes.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form URL encoding of the bytes: ' ' -> '+', ASCII letters, digits and "-._" kept,
// every other byte "%XX" with upper-case hex digits.
std::string UrlEncode(std::string_view text);

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as "%XX" (upper-case hex).
std::string PercentEncode(std::string_view bytes);
// The text as one shell word in single quotes, for a command the user copies.
std::string ShellWord(std::string_view text);

// Appends the whole file to `out`; 0, or the errno of the failed open or read
// (ENOENT for a missing file, EISDIR for a folder). On failure `out` is unchanged.
int ReadFileToString(std::string& out, const std::string& path);

// Reads one line (up to and without LF; one CR before the LF is dropped) into `out`
// as valid UTF-8. True when an LF was met or any byte was read; false at end of input.
bool ReadUtf8Line(std::FILE* file, std::string& out);

// Lines "id<TAB>text" separated by CRLF -> map; empty lines skipped, a line without
// TAB has an empty text, the id is read as a decimal prefix, a later id replaces an
// earlier one. FormatIdTextList writes the map back, ascending ids, CRLF after each.
std::map<std::int64_t, std::string> ParseIdTextList(std::string_view text);
std::string FormatIdTextList(const std::map<std::int64_t, std::string>& list);

// The decimal text of an int.
std::string IntToString(int value);
