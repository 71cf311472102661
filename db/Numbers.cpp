/*
 * Reads decimal integers from the front of a text, and formats them, without regard to the locale.
 * Parsing has two stages: ReadPrefix scans blanks, sign and digits into a sign and a 64-bit
 * magnitude, then ToValue fits these to the target type. ParsePrefix keeps the clamped value,
 * while ParseOrThrow turns the same outcomes into exceptions.
 */
#include "db/Numbers.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace {

struct Prefix {
  bool digits = false;      // at least one digit was read
  bool negative = false;
  bool overflow = false;    // the magnitude does not fit in 64 bits
  std::uint64_t magnitude = 0;
  std::size_t end = 0;      // index after the last digit read
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Prefix ReadPrefix(std::string_view text) {
  Prefix p;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    p.negative = text[i] == '-';
    ++i;
  }
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  // The magnitude is unsigned, so from_chars accepts no second sign: "+-5" has no digits. On
  // overflow it still moves ptr past the whole digit run but leaves magnitude at 0, so the flag
  // must be tested as well.
  auto [ptr, ec] = std::from_chars(first, last, p.magnitude, 10);
  if (ptr == first) return p;  // no digits: nothing read
  p.digits = true;
  p.overflow = ec == std::errc::result_out_of_range;
  p.end = static_cast<std::size_t>(ptr - text.data());
  return p;
}

// The prefix as a value of T; false when it is outside T's range (value clamped).
template <typename T>
bool ToValue(const Prefix& p, T& value) {
  using U = std::make_unsigned_t<T>;
  const std::uint64_t max = static_cast<U>(std::numeric_limits<T>::max());
  // The negative side reaches one further: for int, 2147483648 passes with a minus and fails
  // without.
  const std::uint64_t limit = p.negative ? max + 1 : max;
  if (p.overflow || p.magnitude > limit) {
    value = p.negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return false;
  }
  if (p.negative) {
    // Negating max + 1 as a T would overflow, so the minimum is given directly.
    value = p.magnitude == max + 1 ? std::numeric_limits<T>::min()
                                   : -static_cast<T>(p.magnitude);
  } else {
    value = static_cast<T>(p.magnitude);
  }
  return true;
}

template <typename T>
T ParsePrefix(std::string_view text, std::size_t* used) {
  Prefix p = ReadPrefix(text);
  if (used) *used = p.end;
  T value = 0;
  // A false result needs no handling here, as value is already clamped.
  if (p.digits) ToValue(p, value);
  return value;
}

template <typename T>
T ParseOrThrow(std::string_view text, std::size_t* pos, const char* invalid,
               const char* range) {
  Prefix p = ReadPrefix(text);
  if (!p.digits) throw std::invalid_argument(invalid);
  T value = 0;
  if (!ToValue(p, value)) throw std::out_of_range(range);
  // Reached only on success; a throw leaves *pos untouched.
  if (pos) *pos = p.end;
  return value;
}

}  // namespace

int ParseIntPrefix(std::string_view text, std::size_t* used) {
  return ParsePrefix<int>(text, used);
}

std::int64_t ParseInt64Prefix(std::string_view text, std::size_t* used) {
  return ParsePrefix<std::int64_t>(text, used);
}

int Stoi(std::string_view text, std::size_t* pos) {
  return ParseOrThrow<int>(text, pos, "invalid stoi argument", "stoi argument out of range");
}

long long Stoll(std::string_view text, std::size_t* pos) {
  return ParseOrThrow<long long>(text, pos, "invalid stoll argument",
                                 "stoll argument out of range");
}

std::string FormatInt64(std::int64_t value) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 20 digits and a sign always fit
  // to_chars writes no terminating zero, so ptr marks the end.
  return std::string(buf, ptr);
}
