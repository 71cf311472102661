/*
 * Converts, cuts, escapes and reads text, with UTF-8 as the common form. DecodeOne is the decoder
 * behind the functions that check UTF-8 input: each call moves on by at least one byte, so their
 * loops end, and damage becomes U+FFFD instead of a failure. CutToken, CutTokenStr and CutTokenAny
 * all end in CutAt and shorten the caller's string, so repeated calls walk through it.
 * ParseIdTextList and FormatIdTextList read and write the same list format.
 */
#include "db/TextUtil.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "db/Numbers.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i] and moves i past it. A bad sequence gives U+FFFD with
// `bad` set: a byte that cannot start a character is skipped alone; a character cut
// short is skipped up to the byte that broke it (the longest valid beginning).
char32_t DecodeOne(std::string_view s, std::size_t& i, bool& bad) {
  bad = false;
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp = 0;
  // C0 and C1 could only start overlong forms, so they fall to the last branch along with stray
  // continuation bytes and F5 and up. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // no overlong forms
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    bad = true;
    return kReplacement;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[j]);
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  // True only when the loop ran without a break. For E2 82 41 it stops at 41, and i then points
  // there, so that byte is decoded as a character of its own.
  const bool complete = j == i + 1 + static_cast<std::size_t>(need);
  i = j;
  // Encoded surrogates such as ED A0 80 pass the byte ranges and are refused here, all three bytes
  // giving one U+FFFD.
  if (!complete || (cp >= 0xD800 && cp <= 0xDFFF)) {
    bad = true;
    return kReplacement;
  }
  return cp;
}


std::string CutAt(std::string& source, std::size_t pos, std::size_t separator_size) {
  if (pos == std::string::npos) {
    std::string token = std::move(source);
    // A moved-from string has no guaranteed content, so it is emptied explicitly; callers can then
    // loop until source is empty.
    source.clear();
    return token;
  }
  std::string token = source.substr(0, pos);
  source.erase(0, pos + separator_size);
  return token;
}

}  // namespace

// The value is not checked, so callers must keep surrogates and values above U+10FFFF out. 0x20AC
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ToValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    bool bad = false;
    DecodeOne(bytes, i, bad);
    if (bad) {
      AppendUtf8(out, kReplacement);
    } else {
      out.append(bytes, start, i - start);
    }
  }
  return out;
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  bool bad = false;
  // DecodeOne advances i, and a bad sequence counts as one, which matches the single U+FFFD that
  // ToValidUtf8 writes for it.
  for (std::size_t i = 0; i < text.size(); ++count) DecodeOne(text, i, bad);
  return count;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool bad = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeOne(text, i, bad);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D and lower ten 0x200 give the pair
      // D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The size test comes before text[i + 1] is read. A high surrogate with no low one after it
    // falls to the next branch, and the following unit is then judged by itself.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);  // lone surrogate
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

char32_t Windows1252CodePoint(unsigned char byte) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) AppendUtf8(out, Windows1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // A byte order mark is not removed: FF FE at the start comes out as U+FEFF.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string out = Utf16ToUtf8(units);
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

std::string CutToken(std::string& source, char separator) {
  return CutAt(source, source.find(separator), 1);
}

std::string CutTokenStr(std::string& source, std::string_view separator) {
  // Searching for an empty separator would return 0 and cut nothing off, so a caller looping until
  // source is empty would never finish.
  const std::size_t pos = separator.empty() ? std::string::npos : source.find(separator);
  return CutAt(source, pos, separator.size());
}

std::string CutTokenAny(std::string& source, std::string_view set) {
  // Each character of the set is searched as its UTF-8 bytes; UTF-8 never matches
  // inside another character, so the earliest hit is the first separator character.
  std::size_t best = std::string::npos, best_size = 0;
  bool bad = false;
  for (std::size_t i = 0; i < set.size();) {
    const std::size_t start = i;
    DecodeOne(set, i, bad);
    const std::size_t pos = source.find(set.substr(start, i - start));
    // npos is the largest value, so any hit beats it. With the set ";," and the source "a,b;c" the
    // hits are 3 and 1, and the cut is made at 1. The size is kept because separators can differ
    // in byte length.
    if (pos < best) {
      best = pos;
      best_size = i - start;
    }
  }
  return CutAt(source, best, best_size);
}

std::string CutCodePoints(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over a lead byte and the continuation bytes after it, so no character is split.
    // Nothing is validated, so on damaged text the count can differ from CountCodePoints.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::string HtmlEscape(std::string_view text, unsigned flags) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        // A result made with kHtmlContent keeps its quotes and so does not fit inside a
        // double-quoted attribute.
        if (flags & kHtmlContent) out += c;
        else out += "&quot;";
        break;
      case '\'':
        if (flags & kHtmlApostrophe) out += "&#39;";
        else out += c;
        break;
      case ' ':
        if (flags & kHtmlBlanks) out += "&nbsp;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string LogClock(std::int64_t unixSeconds, bool stamp) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  if (stamp) std::snprintf(text, sizeof text, "{%02d:%02d} ", local.tm_min, local.tm_sec);
  else std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      // A blank becomes + here but %20 in PercentEncode; a real + becomes %2B, so the two stay
      // apart.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string ShellWord(std::string_view text) {
  // Inside single quotes the shell takes every character literally, so an apostrophe has to close
  // the quotes, be escaped and open them again: it's becomes 'it'\''s'. Empty text gives '', still
  // one argument.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int ReadFileToString(std::string& out, const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const std::size_t original = out.size();
  char buf[4096];
  // Keeps the error number, since close may overwrite errno.
  int result = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // A failed read is a failure (a folder opens but fails with EISDIR).
      result = errno;
      // Takes back the partly read data but leaves what the caller already had in out.
      out.resize(original);
      break;
    }
  }
  ::close(fd);
  return result;
}

bool ReadUtf8Line(std::FILE* file, std::string& out) {
  std::string bytes;
  bool any = false;
  int c;
  while ((c = std::getc(file)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      out = ToValidUtf8(bytes);
      return true;
    }
    bytes.push_back(static_cast<char>(c));
  }
  out = ToValidUtf8(bytes);
  // False only when no byte was left to read. An empty line gives true, and so does a last line
  // without a newline, which keeps a trailing carriage return.
  return any;
}

std::map<std::int64_t, std::string> ParseIdTextList(std::string_view text) {
  std::map<std::int64_t, std::string> list;
  // A repeated id keeps its last text, as the assignment below overwrites. A line with 5, a tab
  // and "a" gives 5 the text "a"; a line with only 7 gives 7 an empty text.
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    // The text is the rest after the first tab, tabs included; none without a tab.
    list[ParseInt64Prefix(line.substr(0, tab))] =
        tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1));
  }
  return list;
}

std::string FormatIdTextList(const std::map<std::int64_t, std::string>& list) {
  std::string out;
  for (const auto& [id, text] : list) {
    out += FormatInt64(id);
    out += '\t';
    // Written unescaped: a tab in the text reads back, but a CR LF would end the line early in
    // ParseIdTextList.
    out += text;
    out += "\r\n";
  }
  return out;
}

std::string IntToString(int value) { return FormatInt64(value); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range, as the loop runs to a.size().
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}
