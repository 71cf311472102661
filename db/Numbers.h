#pragma once
// Decimal numbers without the C locale, one family for the whole program.
//
// Prefix parsing reads the way wcstol(…, 10) reads: leading white space
// (" \t\n\v\f\r"), an optional '+' or '-', then decimal digits up to the first
// non-digit; the rest of the text is ignored. No digits gives 0. A value outside
// the type's range is clamped to its minimum or maximum, as wcstol clamps.
//
// Stoi/Stoll read the same prefix but throw like std::stoi/std::stoll:
// std::invalid_argument("invalid stoi argument") when there are no digits,
// std::out_of_range("stoi argument out of range") when the value does not fit
// ("invalid stoll argument" / "stoll argument out of range" for Stoll).
// `pos`, when given, receives the index of the first character not read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// `used`, when given, receives the number of characters read (0 when no digits).
int ParseIntPrefix(std::string_view text, std::size_t* used = nullptr);
std::int64_t ParseInt64Prefix(std::string_view text, std::size_t* used = nullptr);

int Stoi(std::string_view text, std::size_t* pos = nullptr);
long long Stoll(std::string_view text, std::size_t* pos = nullptr);

// The decimal text of a value ("-12", "0").
std::string FormatInt64(std::int64_t value);
