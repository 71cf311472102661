#include "tools/EdfBuilder.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "db/DefinitionsRead.h"
#include "db/EngineCode.h"
#include "db/MyPCRE.h"
#include "db/Numbers.h"
#include "db/ProgramItems.h"
#include "db/QDatabase.h"
#include "db/TextUtil.h"
#include "download/Dialect.h"
#include "download/Expand.h"
#include "download/Program.h"
#include "download/Values.h"

namespace {

using nlohmann::json;

struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- download programs ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A whole token as a 32-bit decimal integer.
bool ParseInt32(std::string_view token, int& value) {
  if (token.empty()) return false;
  std::size_t used = 0;
  const std::int64_t v = ParseInt64Prefix(token, &used);
  if (used != token.size() || IsBlank(token[0]) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Control pictures stand for the separators and line breaks inside arguments.
constexpr std::pair<std::string_view, char> kPictures[] = {
    {"\xE2\x90\x84", kArgFieldSeparator},  // U+2404
    {"\xE2\x90\x83", kArgGroupSeparator},  // U+2403
    {"\xE2\x90\x8A", '\n'},                // U+240A
    {"\xE2\x90\x8D", '\r'}};               // U+240D

std::string DecodeArgument(std::string_view arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size();) {
    bool replaced = false;
    for (const auto& [picture, c] : kPictures) {
      if (arg.substr(i, picture.size()) == picture) {
        out.push_back(c);
        i += picture.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(arg[i++]);
  }
  return out;
}

// The inverse, for messages: the characters written as the source writes them.
std::string ShowAsWritten(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto* picture = std::find_if(std::begin(kPictures), std::end(kPictures),
                                       [c](const auto& p) { return p.second == c; });
    if (picture != std::end(kPictures)) out += picture->first;
    else out.push_back(c);
  }
  return out;
}

// "<file>:<source line>: line <N> (<opcode name>): " before a problem of one record, so
// that a message names the program's line number beside the file's.
std::string RecordPlace(const std::string& name, int sourceLine, int line, int opcode) {
  std::string place = name + ":" + std::to_string(sourceLine) + ": line " + std::to_string(line);
  if (const std::string_view op = OpcodeName(opcode); !op.empty()) place += " (" + std::string(op) + ")";
  return place + ": ";
}

}  // namespace

namespace {

// One record of a program source and the source line it came from; `broken` when it
// did not read (its error is told already: its line number stands, nothing else of it
// is checked).
struct SourceRecord {
  CProgramLine record;
  int sourceLine = 0;
  bool broken = false;
};

// The records of a program source. Each line that does not read adds its error to
// `errors` ("<name>:<file line>: <problem>") and the reading goes on with the next.
std::vector<SourceRecord> ReadProgramSource(std::string_view source, const std::string& name,
                                            std::vector<std::string>& errors) {
  std::vector<SourceRecord> records;
  if (ToValidUtf8(source) != source) {
    errors.push_back(name + ": not valid UTF-8");
    return records;
  }
  int lineNo = 0;
  while (!source.empty()) {
    ++lineNo;
    const std::size_t end = source.find('\n');
    std::string_view line = source.substr(0, end);
    source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fail = [&](const std::string& problem) {
      errors.push_back(name + ":" + std::to_string(lineNo) + ": " + problem);
    };
    if (std::any_of(line.begin(), line.end(), [](char c) { return c >= '\x03' && c <= '\x06'; })) {
      fail("a raw control character 3-6 (write \u2403 for 3, \u2404 for 4)");
      continue;
    }
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;

    std::string_view tokens[4];
    bool whole = true;
    for (auto& token : tokens) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      token = line.substr(start, i - start);
      whole = whole && !token.empty();
    }
    if (!whole) {
      fail("a record needs line, opcode, success step and failure step");
      continue;
    }
    // One blank separates the failure step from the argument, which runs to the end.
    const std::string_view arg = i < line.size() ? line.substr(i + 1) : std::string_view();

    SourceRecord out;
    out.sourceLine = lineNo;
    CProgramLine& r = out.record;
    if (!ParseInt32(tokens[0], r.line)) {
      fail("bad line number \"" + std::string(tokens[0]) + "\"");
      continue;
    }
    const auto failRecord = [&](const std::string& problem) {
      errors.push_back(RecordPlace(name, lineNo, r.line, r.opcode) + problem);
      out.broken = true;
    };
    r.opcode = FindOpcode(tokens[1]);
    if (r.opcode < 0 && (!ParseInt32(tokens[1], r.opcode) || r.opcode < 0 || r.opcode >= kOpcodeCount)) {
      r.opcode = -1;
      failRecord("unknown opcode \"" + std::string(tokens[1]) + "\"");
    } else if (!ParseInt32(tokens[2], r.success)) {
      failRecord("bad success step \"" + std::string(tokens[2]) + "\"");
    } else if (!ParseInt32(tokens[3], r.failure)) {
      failRecord("bad failure step \"" + std::string(tokens[3]) + "\"");
    }
    r.argument = DecodeArgument(arg);
    records.push_back(std::move(out));
  }
  return records;
}

std::string FormatRecords(const std::vector<SourceRecord>& records) {
  CProgram program;
  for (const SourceRecord& r : records) program.lines.push_back(r.record);
  return FormatProgram(program);
}

// "{{" followed by the kind of a placeholder ("=", "-", "$") or value marker ("!").
bool OpensPlaceholder(std::string_view arg, std::size_t at) {
  return arg.compare(at, 2, "{{") == 0 && at + 2 < arg.size() &&
         std::string_view("=-$!").find(arg[at + 2]) != std::string_view::npos;
}

// The next placeholder's "{{" at or after `from`; the argument's size when none follows.
std::size_t NextPlaceholder(std::string_view arg, std::size_t from) {
  while (from < arg.size() && !OpensPlaceholder(arg, from)) ++from;
  return std::min(from, arg.size());
}

// The "}}" that closes the placeholder opening at `open`; npos when none does. A
// variable's name or format may hold placeholders, expanded before it
// ("{{$dto:{{$i}}}}"), and so may a value marker ("{{!salesAmt:c:{{=sep}}}}"), but not
// another value marker; no other placeholder holds one, so a placeholder that opens
// before the first "}}" leaves the outer one unclosed ("{{!rawHits:i}<td>{{!unHits:i}}"
// lacks a brace). A value marker's own expression holds no "}}".
std::size_t PlaceholderClose(std::string_view arg, std::size_t open) {
  const char kind = arg[open + 2];
  int depth = 1;
  for (std::size_t at = open + 3; at + 1 < arg.size(); ++at) {
    if (arg.compare(at, 2, "}}") == 0) {
      if (--depth == 0) return at;
      ++at;
    } else if (OpensPlaceholder(arg, at)) {
      if (kind != '$' && (kind != '!' || arg[at + 2] == '!')) return std::string_view::npos;
      ++depth;
      at += 2;
    }
  }
  return std::string_view::npos;
}

// The placeholder opening at `open`, quoted for an error text: whole when it is closed;
// unclosed, up to the next placeholder (at most 40 characters, "..." when cut).
std::string Excerpt(std::string_view arg, std::size_t open) {
  if (const std::size_t close = PlaceholderClose(arg, open); close != std::string_view::npos)
    return "\"" + std::string(arg.substr(open, close + 2 - open)) + "\"";
  const std::string_view text = arg.substr(open, NextPlaceholder(arg, open + 3) - open);
  const std::string shown = CutCodePoints(text, 40);
  return "\"" + shown + (shown.size() < text.size() ? "...\"" : "\"");
}

// The value of a field that is empty (0) or a whole decimal integer (blanks around it
// allowed); none for any other field.
std::optional<int> WholeIntField(std::string_view field) {
  while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);
  while (!field.empty() && IsBlank(field.back())) field.remove_suffix(1);
  int value = 0;
  if (field.empty() || ParseInt32(field, value)) return value;
  return std::nullopt;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The names a value marker may give: the statistics fields and the payout's fields.
bool IsFieldName(std::string_view name) {
  static const std::set<std::string, std::less<>> kOther = {"date",  "pDate", "pAmount", "pFee",
                                                           "pStart", "pEnd",  "pCurr"};
  return StatFieldOffset(name) >= 0 || IsUnstoredStatField(name) || kOther.count(name) > 0;
}

// "" or what is wrong with a variable's name ("{{$" NAME [":" FORMAT] "}}") for the
// engines that run the program (none known: it must be a variable of either).
std::string CheckVariableName(std::string_view inner, std::string_view placeholder,
                              const std::vector<const Dialect*>& dialects) {
  if (inner == "subval" || inner == "subname") return {};
  std::string format;
  const bool either = FindVariable(inner, format, kWindowDialect) >= 0 || FindVariable(inner, format, kHelperDialect) >= 0;
  for (const Dialect* d : dialects) {
    if (FindVariable(inner, format, *d) >= 0) continue;
    std::string names;
    for (const VariableDef& v : d->variables) names += " " + std::string(v.name);
    return "unknown variable " + std::string(placeholder) + " for the " +
           (d == &kWindowDialect ? "download window" : "helper engine") + " (its variables:" + names +
           "; also {{$subval}} and {{$subname}})";
  }
  if (dialects.empty() && !either) return "unknown variable " + std::string(placeholder);
  return {};
}

// "" or what is wrong with the argument's placeholders, variables and value markers.
// `fieldNames`: the markers' names are fields (the steps that store what they read).
std::string CheckPlaceholders(std::string_view arg, const std::vector<const Dialect*>& dialects,
                              bool fieldNames) {
  for (std::size_t open = arg.find("{{"); open != std::string_view::npos; open = arg.find("{{", open + 2)) {
    const char kind = open + 2 < arg.size() ? arg[open + 2] : '\0';
    if (kind != '=' && kind != '-' && kind != '$' && kind != '!') continue;
    const std::size_t close = PlaceholderClose(arg, open);
    if (close == std::string_view::npos) {
      // Its "}}" may stand after a later placeholder, which it then closes instead.
      const std::size_t next = NextPlaceholder(arg, open + 3);
      const std::size_t nextClose = next < arg.size() ? PlaceholderClose(arg, next) : std::string_view::npos;
      if (nextClose == std::string_view::npos) return "unclosed placeholder " + Excerpt(arg, open);
      return "unclosed placeholder " + Excerpt(arg, open) + ": the \"}}\" after it closes " + Excerpt(arg, next);
    }
    std::string_view inner = arg.substr(open + 3, close - open - 3);
    if (kind == '$') {
      // A name completed at run time by an inner variable is not known here.
      if (inner.find("{{") != std::string_view::npos) continue;
      if (std::string problem = CheckVariableName(inner, arg.substr(open, close + 2 - open), dialects); !problem.empty())
        return problem;
      // A date variable's format.
      const std::size_t colon = inner.find(':');
      if (colon == std::string_view::npos) continue;
      static const std::set<std::string, std::less<>> kDates = {"dfrom", "dto", "lpDate", "pDate", "today"};
      if (!kDates.count(inner.substr(0, colon))) continue;
      const std::string_view format = inner.substr(colon + 1);
      bool bad = false;
      try {
        bad = FormatDayNumber(20000, format, kWindowDialect).code != 0;
      } catch (const std::exception&) {
        bad = true;
      }
      if (bad) return "unknown date format \"" + std::string(format) + "\" in " + Excerpt(arg, open);
    } else if (kind == '!') {
      // A value marker: "{{!NAME:TYPE[:FORMAT]}}" or "{{!!RE!!NAME:TYPE[:FORMAT]}}".
      if (inner.starts_with("!")) {
        const std::size_t bang = inner.find("!!", 1);
        if (bang == std::string_view::npos) return "a value marker's expression lacks \"!!\" in " + Excerpt(arg, open);
        inner.remove_prefix(bang + 2);
      }
      const std::size_t colon = inner.find(':');
      const std::string_view rest = colon == std::string_view::npos ? std::string_view() : inner.substr(colon + 1);
      if (rest.empty() || std::string_view("AcCDYdikMmSsy").find(rest.front()) == std::string_view::npos)
        return "unknown value type in " + Excerpt(arg, open) + " (types: A c C D Y d i k M m S s y)";
      // Dates (D, Y) and sub-accounts (S, s) do not use the name.
      const std::string_view name = inner.substr(0, colon);
      if (fieldNames && std::string_view("DYSs").find(rest.front()) == std::string_view::npos && !IsFieldName(name))
        return "unknown field name \"" + std::string(name) + "\" in " + Excerpt(arg, open) +
               " (fields: impressions rawHits unHits regNum salesNum rebillNum refundNum cbackNum salesAmt "
               "rebillAmt totalAmt points turnover date; payouts: pDate pAmount pFee pStart pEnd pCurr)";
      if (rest.front() == 'D' || rest.front() == 'Y' || rest.front() == 'd') {
        const std::size_t next = rest.find(':', 1);
        const std::string_view format = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        bool bad = format.empty();
        for (std::size_t k = 0; k < format.size(); ++k) {
          if (format[k] != '%') continue;
          const char c = k + 1 < format.size() ? format[k + 1] : '\0';
          bad = bad || std::string_view(".Yydm").find(c) == std::string_view::npos || c == '\0';
          ++k;
        }
        if (bad) return "unknown date format in " + Excerpt(arg, open) + " (%Y %y %d %m %. and literal text)";
      }
    }
  }
  return {};
}

// Where the placeholder, or the brace group that reads like one ("{{t}}", "{{h}}",
// "{{x}}": "{{", letters, digits or "_", "}}"), opening at `at` ends; npos when none
// opens there or it does not close.
std::size_t BracedEnd(std::string_view arg, std::size_t at) {
  if (OpensPlaceholder(arg, at)) {
    const std::size_t close = PlaceholderClose(arg, at);
    return close == std::string_view::npos ? close : close + 2;
  }
  if (arg.compare(at, 2, "{{") != 0) return std::string_view::npos;
  std::size_t k = at + 2;
  while (k < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[k])) || arg[k] == '_')) ++k;
  return arg.compare(k, 2, "}}") == 0 ? k + 2 : std::string_view::npos;
}

// "" or the stray brace inside the placeholder arg[open, end): one of its own text that
// does not pair ("{{=si}te}}"). Placeholders inside it are checked in turn; a value
// marker's own expression and its FORMAT (patterns, separators) are its own business.
std::string StrayInside(std::string_view arg, std::size_t open, std::size_t end) {
  std::size_t from = open + 3;
  std::size_t to = end - 2;
  if (arg[open + 2] == '!') {
    if (arg.compare(from, 1, "!") == 0) from = std::min(arg.find("!!", from + 1) + 2, to);
    const std::size_t type = arg.find(':', from);
    if (type < to) to = std::min(arg.find(':', type + 1), to);
  }
  int depth = 0;
  for (std::size_t at = from; at < to; ++at) {
    if (OpensPlaceholder(arg, at)) {
      const std::size_t inner = BracedEnd(arg, at);
      if (std::string problem = StrayInside(arg, at, inner); !problem.empty()) return problem;
      at = inner - 1;
    } else if (arg[at] == '\\') {
      ++at;
    } else if (arg[at] == '{') {
      ++depth;
    } else if (arg[at] == '}' && --depth < 0) {
      return "stray brace \"}\" inside " + Excerpt(arg, open) + ": no \"{\" opens it";
    }
  }
  if (depth > 0) return "stray brace \"{\" inside " + Excerpt(arg, open) + ": no \"}\" closes it";
  return {};
}

// "" or the first stray brace of an argument whose placeholders all close: a "}" right
// after a placeholder (or a "{{x}}" group) that no "{" before it opens ("{{=site}}}"),
// a "{" right before one that no "}" after it closes ("{{{=site}}"), or one inside a
// placeholder's own text that does not pair. Other braces pair up ("\d{2}",
// "{"n":{{=n}}}") or are left to the pattern that holds them; "\{" and "\}" are none.
std::string CheckBraces(std::string_view arg) {
  struct Open {
    std::size_t at;
    std::string_view before;  // the placeholder right after it, if any
  };
  std::vector<Open> opens;
  std::size_t lastEnd = std::string_view::npos;
  std::string_view last;  // the placeholder or group that ended at lastEnd
  for (std::size_t at = 0; at < arg.size(); ++at) {
    if (const std::size_t end = BracedEnd(arg, at); end != std::string_view::npos) {
      if (OpensPlaceholder(arg, at))
        if (std::string problem = StrayInside(arg, at, end); !problem.empty()) return problem;
      last = arg.substr(at, end - at);
      if (!opens.empty() && opens.back().at + 1 == at) opens.back().before = last;
      lastEnd = end;
      at = end - 1;
    } else if (arg[at] == '\\') {
      ++at;
    } else if (arg[at] == '{') {
      opens.push_back({at, {}});
    } else if (arg[at] == '}') {
      if (!opens.empty()) opens.pop_back();
      else if (at == lastEnd) return "stray brace \"}\" after \"" + std::string(last) + "\": no \"{\" before it opens it";
    }
  }
  for (const Open& open : opens)
    if (!open.before.empty())
      return "stray brace \"{\" before \"" + std::string(open.before) + "\": no \"}\" after it closes it";
  return {};
}

// "" or what is wrong with a table request (OpReadStatistics): integer header numbers
// (at most 9), a header-row count within bounds, per column an integer kind that the
// engines tell apart and no more header patterns than header rows.
std::string CheckTableRequest(std::string_view arg) {
  if (arg.find("{{$") != std::string_view::npos || arg.find("{{=") != std::string_view::npos ||
      arg.find("{{-") != std::string_view::npos)
    return {};  // numbers may come from placeholders
  const std::vector<std::string_view> groups = Split(arg, kArgGroupSeparator);
  const std::vector<std::string_view> numbers = Split(groups.front(), kArgFieldSeparator);
  if (numbers.size() > 9) return "a table request has at most 9 header numbers, this one " + std::to_string(numbers.size());
  for (std::size_t k = 0; k < numbers.size(); ++k)
    if (!WholeIntField(numbers[k]))
      return "table request header number " + std::to_string(k + 1) + " is not an integer: \"" +
             std::string(numbers[k]) + "\"";
  int headerRows = 0;
  if (!numbers.front().empty()) ParseInt32(numbers.front(), headerRows);
  if (headerRows < 0 || headerRows > 10000) return "a table request's header-row count must be 0-10000";
  if (groups.size() < 2) return "a table request names no column";
  for (std::size_t g = 1; g < groups.size(); ++g) {
    const std::vector<std::string_view> fields = Split(groups[g], kArgFieldSeparator);
    const std::string which = "table request column " + std::to_string(g);
    const std::optional<int> kind = WholeIntField(fields.front());
    if (!kind || fields.front().empty())
      return which + ": the column number is not an integer: \"" + std::string(fields.front()) + "\"";
    // The engines read any other kind as 0, so a kind outside these is a slip.
    if (*kind < 0 || (*kind > 3 && *kind <= 10))
      return which + ": column kind " + std::to_string(*kind) +
             " is none the engines know (they read it as 0): 0 ordinary, 1 required, 2 optional, 3 row filter, "
             "11 and up the second, third, ... column whose headers match";
    if (fields.size() > static_cast<std::size_t>(headerRows) + 2)
      return which + ": " + std::to_string(fields.size() - 2) + " header patterns for " +
             std::to_string(headerRows) + " header rows";
  }
  return {};
}

// ---- patterns ----

// A pattern field of a step, by group and field of its argument (-1: the whole argument,
// or the whole group), as the engines read it.
enum class PatternUse {
  kPlain,  // a regular expression as it stands
  kValue,  // a value pattern: its markers become groups
  kCell,   // a table cell's value pattern: the same, matched to the line's end
  kHeader, // a table header pattern, after an optional "{{t}}" or "{{h}}"
  kFrame,  // a frame path step: a pattern after "!"
};
struct PatternField {
  int group;
  int field;
  PatternUse use;
};

// The pattern fields of an argument for the engines that run it (`window`, `helper`).
std::vector<PatternField> PatternFields(int opcode, std::string_view arg, bool window, bool helper) {
  const std::vector<std::string_view> groups = Split(arg, kArgGroupSeparator);
  const auto fieldsOf = [&](std::size_t g) {
    return g < groups.size() ? Split(groups[g], kArgFieldSeparator) : std::vector<std::string_view>();
  };
  std::vector<PatternField> out;
  const auto plain = [&](int group, std::initializer_list<int> fields) {
    for (int f : fields) out.push_back({group, f, PatternUse::kPlain});
  };
  switch (opcode) {
    case 1:
      for (std::size_t f = 0; f < fieldsOf(0).size(); ++f) out.push_back({0, static_cast<int>(f), PatternUse::kFrame});
      break;
    case 2: plain(0, {0}); break;
    case 3: plain(0, {5}); break;
    case 5: plain(0, {0, 1, 2}); break;
    case 6: plain(0, {0, 1}); break;
    case 8: out.push_back({0, 0, PatternUse::kValue}); break;
    case 9: plain(0, {1, 2}); break;
    case 10:
    case 12:
      for (std::size_t g = 0; g < groups.size(); ++g) out.push_back({static_cast<int>(g), 0, PatternUse::kCell});
      break;
    case 13:
    case 18:
      if (window) out.push_back({-1, -1, PatternUse::kPlain});
      if (helper) plain(0, {0});
      break;
    case 14:
      for (std::size_t g = 1; g < groups.size(); ++g) {
        const std::size_t n = fieldsOf(g).size();
        if (n > 1) out.push_back({static_cast<int>(g), 1, PatternUse::kCell});
        for (std::size_t f = 2; f < n; ++f) out.push_back({static_cast<int>(g), static_cast<int>(f), PatternUse::kHeader});
      }
      break;
    case 21: plain(0, {1}); break;
    case 23: {
      int mode = 0;
      const std::vector<std::string_view> head = fieldsOf(0);
      if (!head.empty()) ParseInt32(head.front().substr(0, head.front().find_first_not_of("0123456789")), mode);
      if (mode == 3) plain(1, {0, 1, 2, 3});
      else if (mode == 2 || mode == 4) plain(1, {0});
      else plain(1, {0, 1});
      break;
    }
    case 24: out.push_back({-1, -1, PatternUse::kPlain}); break;
    case 29: {
      const std::vector<std::string_view> fields = fieldsOf(0);
      if (fields.size() < 4 || fields[3] != "3") plain(0, {0});
      break;
    }
    case 31: plain(1, {1, 2, 3}); break;
    case 36: plain(0, {1}); break;
    default: break;
  }
  return out;
}

// "" or why the pattern text of a field does not compile as its engine compiles it.
std::string PatternProblem(std::string_view text, PatternUse use) {
  std::string pattern(text);
  if (use == PatternUse::kFrame) {
    if (!pattern.starts_with("!")) return {};
    pattern.erase(0, 1);
  }
  if (use == PatternUse::kHeader && (pattern.starts_with("{{t}}") || pattern.starts_with("{{h}}"))) pattern.erase(0, 5);
  if (use == PatternUse::kValue || use == PatternUse::kCell) {
    if (use == PatternUse::kCell) pattern += '$';
    pattern = BuildCaptureRegex(pattern);
    if (pattern == "ERR#PTR1") return "a marker \"{{!!\" has no \"!!\" before its \"}}\"";
    if (pattern == "ERR#PTR2") return "a marker \"{{!\" has no \"}}\"";
  }
  CMyPCRE re;
  re.Compile(pattern);
  return re.HasPattern() ? std::string() : re.compileError();
}

// The patterns that the markers of a value pattern hold (m/M, s/S) for the engines that
// run it, each once.
std::vector<std::string> MarkerFieldPatterns(std::string_view text, bool window, bool helper) {
  std::string markers(text);
  BuildCaptureRegex(markers);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (const std::size_t length = FindNextCaptureMarker(markers, pos)) {
    for (const Dialect* d : {window ? &kWindowDialect : nullptr, helper ? &kHelperDialect : nullptr}) {
      if (!d) continue;
      for (std::string& pattern : MarkerPatterns(std::string_view(markers).substr(pos, length), *d))
        if (std::find(out.begin(), out.end(), pattern) == out.end()) out.push_back(std::move(pattern));
    }
    pos += length;
  }
  return out;
}

// Each pattern of a line that does not compile, in words: "group G field F, the pattern
// "<pattern>" does not compile: <PCRE2's message>". A pattern that a placeholder fills
// in at run time is left to the run.
void CheckPatterns(const CProgramLine& l, bool window, bool helper, const std::string& place,
                   std::vector<std::string>& errors) {
  const std::vector<std::string_view> groups = Split(l.argument, kArgGroupSeparator);
  for (const PatternField& p : PatternFields(l.opcode, l.argument, window, helper)) {
    std::string_view text = l.argument;
    std::string where = "the argument";
    if (p.group >= 0) {
      if (static_cast<std::size_t>(p.group) >= groups.size()) continue;
      const std::vector<std::string_view> fields = Split(groups[p.group], kArgFieldSeparator);
      if (static_cast<std::size_t>(p.field) >= fields.size()) continue;
      text = fields[p.field];
      where = "group " + std::to_string(p.group + 1) + " field " + std::to_string(p.field + 1);
    }
    if (text.find("{{$") != std::string_view::npos || text.find("{{=") != std::string_view::npos ||
        text.find("{{-") != std::string_view::npos)
      continue;
    if (const std::string problem = PatternProblem(text, p.use); !problem.empty())
      errors.push_back(place + where + ", the pattern \"" + ShowAsWritten(text) + "\" does not compile: " + problem);
    if (p.use == PatternUse::kValue || p.use == PatternUse::kCell)
      for (const std::string& pattern : MarkerFieldPatterns(text, window, helper)) {
        CMyPCRE re;
        re.Compile(pattern);
        if (!re.HasPattern())
          errors.push_back(place + where + ", the value marker's pattern \"" + ShowAsWritten(pattern) +
                           "\" does not compile: " + re.compileError());
      }
  }
}

void CheckLine(const SourceRecord& r, const std::string& name, const std::vector<const Dialect*>& dialects,
               const std::map<int, int>& lines, std::vector<std::string>& warnings, std::vector<std::string>& errors);

// A warning for each amount marker (c, C; m and M after their pattern) of an argument
// whose FORMAT names one separator only ("{{!totalAmt:c:,}}"): the engines that run it
// (`dialects`, both when none) take it for the decimal separator with none between
// groups, so "1,234" reads 1.234 where "," was likely meant between groups. A FORMAT
// that a placeholder completes is left to the run.
void CheckAmountFormats(std::string_view arg, const std::vector<const Dialect*>& dialects, const std::string& place,
                        std::vector<std::string>& warnings) {
  std::vector<const Dialect*> engines = dialects;
  if (engines.empty()) engines = {&kWindowDialect, &kHelperDialect};
  for (std::size_t open = arg.find("{{!"); open != std::string_view::npos; open = arg.find("{{!", open + 3)) {
    const std::size_t close = PlaceholderClose(arg, open);
    if (close == std::string_view::npos) continue;
    std::string_view inner = arg.substr(open + 3, close - open - 3);
    if (inner.starts_with("!")) {
      const std::size_t bang = inner.find("!!", 1);
      if (bang == std::string_view::npos) continue;
      inner.remove_prefix(bang + 2);
    }
    const std::size_t colon = inner.find(':');
    if (colon == std::string_view::npos || colon + 1 >= inner.size() || inner.find("{{") != std::string_view::npos)
      continue;
    const char type = inner[colon + 1];
    const std::size_t next = inner.find(':', colon + 2);
    const std::string_view format = next == std::string_view::npos ? std::string_view() : inner.substr(next + 1);
    for (const Dialect* d : engines) {
      std::string_view separators = format;
      if (type == 'm' || type == 'M') {
        const std::vector<std::string> pattern = MarkerPatterns("{{!" + std::string(inner) + "}}", *d);
        separators = pattern.empty() || pattern[0].size() >= format.size() ? std::string_view()
                                                                             : format.substr(pattern[0].size() + 1);
      } else if (type != 'c' && type != 'C') {
        break;
      }
      if (CountCodePoints(separators) != 1) continue;
      warnings.push_back(place + "the value marker \"" + ShowAsWritten(arg.substr(open, close + 2 - open)) +
                         "\" names one separator, \"" + std::string(separators) +
                         "\": the engines take it for the decimal separator with none between groups, so "
                         "\"1,234\" reads 1.234; name both (\",.\" for a decimal comma, \".,\" for a decimal point)");
      break;
    }
  }
}

// Checks what the builder can know of a program: unique line numbers, steps and OpGoto
// targets that lead to existing lines, well-formed placeholders, variables of the
// engines that run it (`dialects`; empty when no program names it), date formats,
// value markers and their field names, and table requests. Throws "<name>:<line>:
// <problem>"; appends "<name>:<line>: <warning>" for what builds but cannot work.
void CheckProgram(const std::vector<SourceRecord>& records, const std::string& name,
                  const std::vector<const Dialect*>& dialects, std::vector<std::string>& warnings,
                  std::vector<std::string>& errors) {
  std::map<int, int> lines;  // line number -> source line
  for (const SourceRecord& r : records) {
    const auto [it, inserted] = lines.emplace(r.record.line, r.sourceLine);
    if (!inserted)
      throw SourceError(RecordPlace(name, r.sourceLine, r.record.line, r.record.opcode) +
                        "the line number is used already on line " + std::to_string(it->second) +
                        " of the file");
  }
  for (const SourceRecord& r : records) {
    if (r.broken) continue;
    try {
      CheckLine(r, name, dialects, lines, warnings, errors);
    } catch (const SourceError& e) {
      errors.push_back(e.what());  // the next lines are checked too
    }
  }
}

// One line of CheckProgram: throws its first problem; a pattern that does not compile
// goes to `errors`.
void CheckLine(const SourceRecord& r, const std::string& name, const std::vector<const Dialect*>& dialects,
               const std::map<int, int>& lines, std::vector<std::string>& warnings, std::vector<std::string>& errors) {
  {
    const CProgramLine& l = r.record;
    // Arguments hold the separators as characters; the message shows them as written.
    const std::string place = RecordPlace(name, r.sourceLine, l.line, l.opcode);
    const auto fail = [&](const std::string& problem) { return SourceError(place + ShowAsWritten(problem)); };
    const auto jump = [&](int target, const char* what) {
      if (!lines.count(target))
        throw fail(std::string(what) + " leads to line " + std::to_string(target) + ", which does not exist");
    };
    // OpReturn and OpEndIfRows end the run and take no step.
    if (l.opcode != 11 && l.opcode != 15) {
      int target = 0;
      if (l.opcode == 16 && l.argument.find("{{") == std::string::npos && ParseInt32(l.argument, target) && target > 0)
        jump(target, "the OpGoto target");
      else
        jump(l.line + l.success, "the success step");
      if (l.failure != 0 && l.opcode != 16) jump(l.line + l.failure, "the failure step");
    }
    // OpExtractByRegex, the table-row steps and OpReadStatistics store by the names.
    const bool stores = l.opcode == 8 || l.opcode == 10 || l.opcode == 12 || l.opcode == 14;
    if (std::string problem = CheckPlaceholders(l.argument, dialects, stores); !problem.empty()) throw fail(problem);
    if (std::string problem = CheckBraces(l.argument); !problem.empty()) throw fail(problem);
    if (l.opcode == 14)
      if (std::string problem = CheckTableRequest(l.argument); !problem.empty()) throw fail(problem);
    const bool window = std::find(dialects.begin(), dialects.end(), &kWindowDialect) != dialects.end();
    const bool helper = std::find(dialects.begin(), dialects.end(), &kHelperDialect) != dialects.end();
    CheckPatterns(l, window || dialects.empty(), helper || dialects.empty(), place, errors);
    CheckAmountFormats(l.argument, dialects, place, warnings);
    if (window && (l.opcode == 13 || l.opcode == 18) && l.argument.find(kArgFieldSeparator) != std::string::npos)
      warnings.push_back(place + "the download window takes the whole argument, \u2404 included, as one "
                                 "pattern, so it only matches that very text; write one pattern (A|B)");
  }
}

}  // namespace

std::string CompileProgramSource(std::string_view source, const std::string& name) {
  std::vector<std::string> errors;
  const std::vector<SourceRecord> records = ReadProgramSource(source, name, errors);
  if (!errors.empty()) throw SourceError(errors.front());
  return FormatRecords(records);
}

namespace {

// ---- JSON sources ----

struct Field {
  enum Kind { kInt, kText, kReal } kind;
  bool required;
};
using Shape = std::vector<std::pair<std::string_view, Field>>;

// A row of one table: the column values in shape order, as JSON values.
using Row = std::vector<json>;

json ReadJson(const std::filesystem::path& file) {
  std::string content;
  if (int err = ReadFileToString(content, file.string()); err != 0)
    throw SourceError(file.filename().string() + ": " + std::generic_category().message(err));
  try {
    return json::parse(content);
  } catch (const json::exception& e) {
    throw SourceError(file.filename().string() + ": " + e.what());
  }
}

// Checks one object against its shape and returns its values (defaults filled in).
Row ReadRow(const json& object, const Shape& shape, const std::string& where) {
  if (!object.is_object()) throw SourceError(where + ": an object is expected");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const auto& [name, field] : shape) known = known || name == key;
    if (!known) throw SourceError(where + ": unknown key \"" + key + "\"");
  }
  Row row;
  for (const auto& [name, field] : shape) {
    auto it = object.find(std::string(name));
    if (it == object.end()) {
      if (field.required) throw SourceError(where + ": \"" + std::string(name) + "\" is missing");
      row.push_back(field.kind == Field::kText ? json("") : field.kind == Field::kReal ? json(1.0) : json(0));
      continue;
    }
    const bool ok = field.kind == Field::kInt    ? it->is_number_integer()
                    : field.kind == Field::kText ? it->is_string()
                                                 : it->is_number();
    if (!ok) {
      const char* want = field.kind == Field::kInt ? "an integer" : field.kind == Field::kText ? "a text" : "a number";
      throw SourceError(where + ": \"" + std::string(name) + "\" must be " + want);
    }
    if (field.kind == Field::kText && ToValidUtf8(it->get<std::string>()) != it->get<std::string>())
      throw SourceError(where + ": \"" + std::string(name) + "\" is not valid UTF-8");
    row.push_back(*it);
  }
  return row;
}

std::vector<json> ReadArray(const std::filesystem::path& file) {
  json doc = ReadJson(file);
  if (!doc.is_array()) throw SourceError(file.filename().string() + ": an array is expected");
  return std::vector<json>(doc.begin(), doc.end());
}

const Shape kSystemShape = {
    {"system_id", {Field::kInt, true}}, {"psystem_id", {Field::kInt, false}},
    {"engine_id", {Field::kInt, false}}, {"alias_id", {Field::kInt, false}},
    {"sname", {Field::kText, false}},    {"currency", {Field::kInt, false}},
    {"screen", {Field::kInt, false}},    {"subacc", {Field::kInt, false}},
    {"stype", {Field::kInt, false}},     {"sdate", {Field::kInt, false}},
    {"dperiod", {Field::kInt, false}},   {"cdate", {Field::kInt, false}},
    {"adate", {Field::kInt, false}},     {"sgroup_id", {Field::kInt, false}},
    {"deleted", {Field::kInt, false}},   {"dgroup", {Field::kInt, false}},
    {"dgroupp", {Field::kInt, false}},   {"dgroupn", {Field::kText, false}}};
const Shape kParamShape = {{"name", {Field::kText, true}},
                           {"value", {Field::kText, false}},
                           {"type", {Field::kInt, false}},
                           {"label", {Field::kText, false}}};
const Shape kEngineShape = {{"engine_id", {Field::kInt, true}},
                            {"type", {Field::kInt, false}},
                            {"param", {Field::kInt, false}},
                            {"program", {Field::kText, true}}};
const Shape kCurrencyShape = {{"currency_id", {Field::kInt, true}},
                              {"main_id", {Field::kInt, false}},
                              {"code", {Field::kText, true}},
                              {"displayName", {Field::kText, false}},
                              {"toMainRatio", {Field::kReal, false}}};
const Shape kGroupShape = {{"sgroup_id", {Field::kInt, true}}, {"sgname", {Field::kText, false}}};

// A download program as read, checked once the programs that run it are known.
struct ProgramSource {
  std::int64_t engineId = 0;
  std::string file;
  std::vector<SourceRecord> records;
  std::vector<std::string> errors;  // of its reading
};

struct Sources {
  std::vector<std::pair<std::int64_t, json>> maininfo;
  std::vector<Row> systems;
  std::vector<std::pair<std::int64_t, Row>> params;  // system_id, name/value/type/label
  std::vector<Row> engines;                          // engine_id, type, param, code (blob)
  std::vector<Row> currencies;
  std::vector<Row> groups;
};

std::int64_t IdOf(const Row& row) { return row[0].get<std::int64_t>(); }

// Ids unique within a table; returns the set.
std::set<std::int64_t> UniqueIds(const std::vector<Row>& rows, const std::string& file,
                                 std::string_view column) {
  std::set<std::int64_t> ids;
  for (const Row& row : rows) {
    if (!ids.insert(IdOf(row)).second)
      throw SourceError(file + ": " + std::string(column) + " " + FormatInt64(IdOf(row)) + " twice");
  }
  return ids;
}

// The engines that run each download program: a job runs in the download window when
// the "@@chr" parameter of its account's program (the top of the program's parent
// chain) is "1", else in the helper.
std::map<std::int64_t, std::vector<const Dialect*>> EngineDialects(const Sources& s) {
  std::map<std::int64_t, std::int64_t> parent;
  std::set<std::int64_t> window;
  for (const Row& row : s.systems) parent[IdOf(row)] = row[1].get<std::int64_t>();
  for (const auto& [system, param] : s.params)
    if (param[0].get<std::string>() == "@@chr" && param[1].get<std::string>() == "1") window.insert(system);
  std::map<std::int64_t, std::vector<const Dialect*>> dialects;
  for (const Row& row : s.systems) {
    const std::int64_t engine = row[2].get<std::int64_t>();
    if (engine == 0) continue;
    std::int64_t top = IdOf(row);
    for (std::size_t hops = 0; hops < parent.size() && parent[top] != 0 && parent.count(parent[top]); ++hops)
      top = parent[top];
    const Dialect* d = window.count(top) ? &kWindowDialect : &kHelperDialect;
    auto& list = dialects[engine];
    if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
  }
  return dialects;
}

Sources ReadSources(const std::filesystem::path& dir, std::vector<std::string>& warnings) {
  Sources s;
  std::vector<ProgramSource> programs;
  {
    json doc = ReadJson(dir / "maininfo.json");
    if (!doc.is_object()) throw SourceError("maininfo.json: an object is expected");
    for (const auto& [key, value] : doc.items()) {
      std::size_t used = 0;
      const std::int64_t id = ParseInt64Prefix(key, &used);
      if (used == 0 || used != key.size()) throw SourceError("maininfo.json: bad id \"" + key + "\"");
      if (!value.is_string() && !value.is_number_integer())
        throw SourceError("maininfo.json: the value of " + key + " must be a text or an integer");
      s.maininfo.emplace_back(id, value);
    }
    std::set<std::int64_t> ids;
    bool mainOk = false;
    for (const auto& [id, value] : s.maininfo) {
      if (!ids.insert(id).second) throw SourceError("maininfo.json: id " + FormatInt64(id) + " twice");
      if (id == 1)
        mainOk = value.is_string() ? value.get<std::string>() == "1" : value.get<std::int64_t>() == 1;
    }
    if (!mainOk) throw SourceError("maininfo.json: row 1 must be 1");
  }

  for (const json& item : ReadArray(dir / "groups.json"))
    s.groups.push_back(ReadRow(item, kGroupShape, "groups.json"));
  const std::set<std::int64_t> groupIds = UniqueIds(s.groups, "groups.json", "sgroup_id");

  std::vector<json> currencies = ReadArray(dir / "currencies.json");
  for (const json& item : currencies)
    s.currencies.push_back(ReadRow(item, kCurrencyShape, "currencies.json"));
  UniqueIds(s.currencies, "currencies.json", "currency_id");
  {
    // Currencies are indexed by position: the ids must be 0..n-1.
    std::set<std::int64_t> ids;
    for (const Row& row : s.currencies) ids.insert(IdOf(row));
    std::int64_t expect = 0;
    for (std::int64_t id : ids) {
      if (id != expect)
        throw SourceError("currencies.json: currency_id " + FormatInt64(expect) +
                          " is missing (ids must run 0..n-1 without gaps)");
      ++expect;
    }
  }

  for (const json& item : ReadArray(dir / "engines.json")) {
    Row row = ReadRow(item, kEngineShape, "engines.json");
    const std::string program = row[3].get<std::string>();
    std::string source;
    if (int err = ReadFileToString(source, (dir / program).string()); err != 0)
      throw SourceError(program + ": " + std::generic_category().message(err));
    ProgramSource read{IdOf(row), program, {}, {}};
    read.records = ReadProgramSource(source, program, read.errors);
    const std::string code = EncodeEngineCode(FormatRecords(read.records), IdOf(row));
    row[3] = json::binary(std::vector<std::uint8_t>(code.begin(), code.end()));
    s.engines.push_back(std::move(row));
    programs.push_back(std::move(read));
  }
  const std::set<std::int64_t> engineIds = UniqueIds(s.engines, "engines.json", "engine_id");

  for (const json& item : ReadArray(dir / "systems.json")) {
    json copy = item;
    json params = json::array();
    if (copy.is_object() && copy.contains("params")) {
      params = copy["params"];
      copy.erase("params");
    }
    Row row = ReadRow(copy, kSystemShape, "systems.json");
    const std::string where = "systems.json: system " + FormatInt64(IdOf(row));
    const std::int64_t engine = row[2].get<std::int64_t>();
    if (engine != 0 && !engineIds.count(engine))
      throw SourceError(where + ": engine " + FormatInt64(engine) + " does not exist");
    const std::int64_t group = row[13].get<std::int64_t>();
    if (group != 0 && !groupIds.count(group))
      throw SourceError(where + ": program group " + FormatInt64(group) + " does not exist");
    if (!params.is_array()) throw SourceError(where + ": \"params\" must be an array");
    // A line whose program is missing from the definitions is shown as program
    // kMissingProgramId and reads its parameters: that id may only be the built-in
    // custom-data income entries (a sub-program of 100 without download program and
    // parameters), never a program of its own.
    if (IdOf(row) == kMissingProgramId &&
        (row[1].get<std::int64_t>() != 100 || engine != 0 || !params.empty()))
      throw SourceError(where + ": id " + FormatInt64(kMissingProgramId) +
                        " stands for missing programs; it may only be the custom-data sub-program of 100 "
                        "(no engine, no parameters)");
    std::set<std::string> names;
    for (const json& p : params) {
      Row param = ReadRow(p, kParamShape, where + " params");
      if (!names.insert(param[0].get<std::string>()).second)
        throw SourceError(where + ": parameter \"" + param[0].get<std::string>() + "\" twice");
      s.params.emplace_back(IdOf(row), std::move(param));
    }
    s.systems.push_back(std::move(row));
  }
  UniqueIds(s.systems, "systems.json", "system_id");
  const auto dialects = EngineDialects(s);
  // Every program is checked: a build names each error, in every file, not only the
  // first.
  std::vector<std::string> errors;
  for (const ProgramSource& p : programs) {
    errors.insert(errors.end(), p.errors.begin(), p.errors.end());
    auto it = dialects.find(p.engineId);
    try {
      CheckProgram(p.records, p.file, it == dialects.end() ? std::vector<const Dialect*>() : it->second, warnings,
                   errors);
    } catch (const SourceError& e) {
      errors.push_back(e.what());
    }
  }
  // An account whose program downloads payouts ("@@paydown" not 0) runs line 1000 of its
  // download program: without that line every such job fails ("no such entry line").
  for (const auto& [system, param] : s.params) {
    if (param[0].get<std::string>() != "@@paydown" || ParseInt64Prefix(param[1].get<std::string>()) == 0) continue;
    const auto row = std::find_if(s.systems.begin(), s.systems.end(), [&](const Row& r) { return IdOf(r) == system; });
    if (row == s.systems.end() || (*row)[1].get<std::int64_t>() != 0) continue;  // payouts run for a main program
    const auto program = std::find_if(programs.begin(), programs.end(), [&](const ProgramSource& p) {
      return p.engineId == (*row)[2].get<std::int64_t>();
    });
    if (program == programs.end()) continue;
    const bool payoutLine = std::any_of(program->records.begin(), program->records.end(),
                                        [](const SourceRecord& r) { return r.record.line == 1000; });
    if (!payoutLine)
      errors.push_back("systems.json: system " + FormatInt64(system) + ": \"@@paydown\" is \"" +
                       param[1].get<std::string>() + "\", but its download program " + program->file +
                       " has no line 1000, which downloads the payouts: every job with payouts on would fail");
  }
  if (!errors.empty()) {
    std::string all = errors.front();
    for (std::size_t i = 1; i < errors.size(); ++i) all += "\n" + errors[i];
    throw SourceError(all);
  }
  return s;
}

// ---- writing ----

void Bind(QStatement& st, int index, const json& value) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    st.BindBlob(index - 1, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } else if (value.is_string()) {
    st.BindText(index - 1, value.get<std::string>());
  } else if (value.is_number_integer()) {
    st.BindInt64(index - 1, value.get<std::int64_t>());
  } else {
    sqlite3_bind_double(st.handle(), index, value.get<double>());
  }
}

void InsertRows(QDatabase& db, std::string_view sql, const std::vector<Row>& rows) {
  QStatement st(&db, sql);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) Bind(st, static_cast<int>(i + 1), row[i]);
    st.Step();
  }
}

void WriteDatabase(const std::string& path, std::string_view key, const Sources& s) {
  QDatabase db(DbErrorPolicy::Throw);
  if (!db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
    throw SourceError("cannot create " + path);
  if (!db.Key(key)) throw SourceError("cannot set the definitions key");
  db.Execute("BEGIN IMMEDIATE");
  db.Execute("CREATE TABLE [maininfo] ([maininfo_id] INTEGER PRIMARY KEY, [mivalue])");
  db.Execute(
      "CREATE TABLE [system] ([system_id] INTEGER PRIMARY KEY, [psystem_id] INTEGER, [engine_id] "
      "INTEGER, [alias_id] INTEGER, [sname] TEXT, [currency] INTEGER, [screen] INTEGER, [subacc] "
      "INTEGER, [stype] INTEGER, [sdate] INTEGER, [dperiod] INTEGER, [cdate] INTEGER, [adate] "
      "INTEGER, [sgroup_id] INTEGER, [deleted] INTEGER, [dgroup] INTEGER, [dgroupp] INTEGER, "
      "[dgroupn] TEXT)");
  db.Execute(
      "CREATE TABLE [sysparam] ([system_id] INTEGER, [spname] TEXT, [spvalue] TEXT, [sptype] "
      "INTEGER, [splabel] TEXT, PRIMARY KEY ([system_id], [spname]))");
  db.Execute(
      "CREATE TABLE [engine] ([engine_id] INTEGER PRIMARY KEY, [code] BLOB, [type] INTEGER, "
      "[param] INTEGER)");
  db.Execute(
      "CREATE TABLE [currency] ([currency_id] INTEGER PRIMARY KEY, [main_id] INTEGER, [code] TEXT, "
      "[displayName] TEXT, [toMainRatio] REAL)");
  db.Execute("CREATE TABLE [sgroup] ([sgroup_id] INTEGER PRIMARY KEY, [sgname] TEXT)");

  std::vector<Row> maininfo;
  for (const auto& [id, value] : s.maininfo) maininfo.push_back({json(id), value});
  InsertRows(db, "INSERT INTO [maininfo] VALUES (?,?)", maininfo);
  InsertRows(db, "INSERT INTO [system] VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", s.systems);
  std::vector<Row> params;
  for (const auto& [system, p] : s.params) params.push_back({json(system), p[0], p[1], p[2], p[3]});
  InsertRows(db, "INSERT INTO [sysparam] VALUES (?,?,?,?,?)", params);
  std::vector<Row> engines;
  for (const Row& e : s.engines) engines.push_back({e[0], e[3], e[1], e[2]});
  InsertRows(db, "INSERT INTO [engine] VALUES (?,?,?,?)", engines);
  InsertRows(db, "INSERT INTO [currency] VALUES (?,?,?,?,?)", s.currencies);
  InsertRows(db, "INSERT INTO [sgroup] VALUES (?,?)", s.groups);
  db.Execute("COMMIT");
  db.Close();
}

}  // namespace

std::string CheckDefinitionsFile(const std::filesystem::path& path, std::string_view key) {
  std::string problems;
  try {
    QDatabase db(DbErrorPolicy::Throw);
    if (!db.Open(path.string(), SQLITE_OPEN_READONLY) || !db.Key(key)) problems = "cannot be opened";
    else problems = DefinitionsProblems(db.handle(), "main");
  } catch (const std::exception& e) {
    problems = e.what();
  }
  return problems;
}

std::string BuildDefinitions(const std::filesystem::path& sourceDir, const std::filesystem::path& output,
                             std::string_view key, std::vector<std::string>* warnings) {
  if (key.empty()) return "the definitions key is empty";
  Sources sources;
  std::vector<std::string> ignored;
  try {
    sources = ReadSources(sourceDir, warnings ? *warnings : ignored);
  } catch (const std::exception& e) {
    return e.what();
  }
  std::filesystem::path dir = output.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / (output.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "cannot create a file in " + dir.string() + ": " + std::generic_category().message(errno);
  ::close(fd);
  std::string error;
  try {
    WriteDatabase(temp, key, sources);
    // What was written is read back whole before it takes the name.
    if (const std::string problems = CheckDefinitionsFile(temp, key); !problems.empty())
      error = output.string() + ": the file written does not read back whole: " + problems;
    else if (::rename(temp.c_str(), output.c_str()) != 0)
      error = "cannot write " + output.string() + ": " + std::generic_category().message(errno);
  } catch (const std::exception& e) {
    error = output.string() + ": " + e.what();
  }
  if (!error.empty()) ::unlink(temp.c_str());
  ::unlink((temp + "-journal").c_str());
  return error;
}
