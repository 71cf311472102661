/*
 * Turns the numbers of pipe messages into text and back. The Format functions build a body with
 * AppendNumber; the parsers wrap a body in a FieldReader, read the leading kind where there is
 * one, pass the same reader on for the other fields and accept the message only if AtEnd finds
 * nothing left. The kinds are literals on both sides, so changing one in a Format function means
 * changing its parser too.
 */
#include "platform/JobMessages.h"

#include <charconv>
#include <type_traits>

namespace platform {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Numbers of a message body, read one field at a time. The first failure sticks and
// names the field.
class FieldReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit FieldReader(std::string_view text) : text_(text) {}

  // For an int field, "12x" and "+5" are not a number and "3000000000" is out of range. Fields
  // count from 1 and include the kind, which is how an error names them.
  template <typename T>
  bool Read(T& value) {
    if (!error_.empty()) return false;
    ++field_;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    std::size_t end = pos_;
    while (end < text_.size() && !IsSpace(text_[end])) ++end;
    if (end == pos_) return Fail("missing");
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + end;
    pos_ = end;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) return Fail("out of range");
    if (ec != std::errc() || ptr != last) return Fail("not a number");
    return true;
  }

  // True when only white space is left; otherwise the message is invalid.
  bool AtEnd() {
    if (!error_.empty()) return false;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return true;
    error_ = "trailing text after field " + std::to_string(field_);
    return false;
  }

  // field_ is still the field last read, so a check made right after Read blames the right number.
  // Returns false so that Read can return the call directly.
  bool Fail(const char* what) {
    if (error_.empty()) error_ = "field " + std::to_string(field_) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int field_ = 0;
  std::string error_;
};

template <typename T>
void AppendNumber(std::string& out, T value) {
  static_assert(std::is_integral_v<T>);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (!out.empty()) out += ' ';
  out.append(buf, end);
}

// Reads what follows the kind: "0 5 10 1 2 11 12" gives done 5, total 10, reload true and the ids
// 11 and 12. With a count of 3 instead of 2 the loop ends at "field 8: missing".
std::optional<ProgressMessage> ReadProgress(FieldReader& in) {
  ProgressMessage m;
  int reload = 0;
  int count = 0;
  if (!in.Read(m.done) || !in.Read(m.total) || !in.Read(reload) || !in.Read(count))
    return std::nullopt;
  if (count < 0) {
    in.Fail("negative count");
    return std::nullopt;
  }
  m.reload = reload != 0;
  // No reserve(count): the count is only believed as far as ids are present.
  for (int i = 0; i < count; ++i) {
    std::int64_t id = 0;
    if (!in.Read(id)) return std::nullopt;
    m.accitemIds.push_back(id);
  }
  return m;
}

std::optional<ResultMessage> ReadResult(FieldReader& in) {
  ResultMessage m;
  int count = 0;
  if (!in.Read(m.code) || !in.Read(count)) return std::nullopt;
  if (count < 0) {
    in.Fail("negative count");
    return std::nullopt;
  }
  for (int i = 0; i < count; ++i) {
    ResultEntry e;
    int hasRow = 0;
    if (!in.Read(e.accitemId) || !in.Read(hasRow)) return std::nullopt;
    // hasRow decides whether the entry has 2 fields or 16 (id, hasRow, day and 13 counters), so
    // with another value the start of the next entry would be unknown.
    if (hasRow != 0 && hasRow != 1) {
      in.Fail("hasRow is neither 0 nor 1");
      return std::nullopt;
    }
    if (hasRow == 1) {
      ReportedRow row;
      if (!in.Read(row.day)) return std::nullopt;
      for (std::int64_t& c : row.counters)
        if (!in.Read(c)) return std::nullopt;
      e.row = row;
    }
    m.entries.push_back(e);
  }
  return m;
}

}  // namespace

std::string FormatParentIdMessage(std::int64_t pid) {
  std::string out;
  AppendNumber(out, pid);
  return out;
}

std::string FormatJobIdMessage(std::int64_t jobId) {
  std::string out;
  AppendNumber(out, jobId);
  return out;
}

// White space around the number is accepted, a second number is not: " 42" gives 42, "42 7" gives
// nullopt.
std::optional<std::int64_t> ParseIdMessage(std::string_view body) {
  FieldReader in(body);
  std::int64_t id = 0;
  if (!in.Read(id) || !in.AtEnd()) return std::nullopt;
  return id;
}

std::string FormatProgressMessage(const ProgressMessage& message) {
  std::string out;
  AppendNumber(out, 0);
  AppendNumber(out, message.done);
  AppendNumber(out, message.total);
  AppendNumber(out, message.reload ? 1 : 0);
  AppendNumber(out, message.accitemIds.size());
  for (std::int64_t id : message.accitemIds) AppendNumber(out, id);
  return out;
}

std::string FormatResultMessage(const ResultMessage& message) {
  std::string out;
  AppendNumber(out, 1);
  AppendNumber(out, message.code);
  AppendNumber(out, message.entries.size());
  for (const ResultEntry& e : message.entries) {
    AppendNumber(out, e.accitemId);
    AppendNumber(out, e.row ? 1 : 0);
    // An entry without a row ends after its 0; ReadResult expects no day or counters there.
    if (!e.row) continue;
    AppendNumber(out, e.row->day);
    for (std::int64_t c : e.row->counters) AppendNumber(out, c);
  }
  return out;
}

std::optional<DownloadWindowReport> ParseDownloadWindowReport(std::string_view body,
                                                              std::string& error) {
  FieldReader in(body);
  int kind = -1;
  std::optional<DownloadWindowReport> out;
  if (in.Read(kind)) {
    if (kind == 0) {
      if (auto m = ReadProgress(in); m && in.AtEnd()) out = std::move(*m);
    } else if (kind == 1) {
      if (auto m = ReadResult(in); m && in.AtEnd()) out = std::move(*m);
    } else {
      in.Fail("unknown message kind");
    }
  }
  // Each path that leaves out empty has set a reason in the reader. On success the caller's error
  // is left untouched.
  if (!out) error = in.error();
  return out;
}

std::string FormatHelperProgress(const HelperProgress& message) {
  std::string out;
  AppendNumber(out, 3);
  AppendNumber(out, message.done);
  AppendNumber(out, message.total);
  return out;
}

std::string FormatHelperEnded() { return "8"; }

std::optional<HelperNotice> ParseHelperNotice(std::string_view body, std::string& error) {
  FieldReader in(body);
  int kind = -1;
  std::optional<HelperNotice> out;
  if (in.Read(kind)) {
    if (kind == 3) {
      // A negative total passes through as it is: "3 5 -10" gives done 5 and total -10, and the
      // caller reads the sign.
      HelperProgress m;
      if (in.Read(m.done) && in.Read(m.total) && in.AtEnd()) out = m;
    } else if (kind == 8) {
      if (in.AtEnd()) out = HelperEnded{};
    } else {
      in.Fail("unknown message kind");
    }
  }
  if (!out) error = in.error();
  return out;
}

}  // namespace platform
