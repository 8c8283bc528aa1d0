#include "common/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace zq {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits from `i`; returns how many there were.
std::size_t skip_digits(std::string_view s, std::size_t* i) {
  const std::size_t start = *i;
  while (*i < s.size() && is_digit(s[*i])) ++*i;
  return *i - start;
}

// Whether `s` may begin a number: a sign at most, then a digit or a point.
// The rest of the grammar is what from_chars accepts in its general format
// after such a start (it takes no hexadecimal there, and "inf" and "nan"
// begin with a letter), so a number is a token that starts so and that
// from_chars converts to its last character.
bool starts_number(std::string_view s) {
  const std::size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  return i < s.size() && (is_digit(s[i]) || s[i] == '.');
}

// Clinger's fast path, for the common short number: digits, with a point
// or not, at most 15 of them and no exponent, followed by other text. Such a
// number is an integer w below 10^15 < 2^53 divided by 10^k for k <= 15,
// both exact as doubles, so one division, which rounds correctly, gives the
// correctly rounded value, as from_chars and strtod do.
bool parse_short_decimal(const char* p, const char* last, bool negative,
                         double* value, const char** stop) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3, 1e4,  1e5,
                                            1e6,  1e7,  1e8,  1e9, 1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15};
  constexpr int kMostDigits = 15;
  std::uint64_t w = 0;
  int digits = 0, after_point = 0;
  for (; p != last && is_digit(*p) && digits <= kMostDigits; ++p, ++digits) {
    w = 10 * w + static_cast<std::uint64_t>(*p - '0');
  }
  if (p != last && *p == '.') {
    for (++p; p != last && is_digit(*p) && digits <= kMostDigits;
         ++p, ++digits, ++after_point) {
      w = 10 * w + static_cast<std::uint64_t>(*p - '0');
    }
  }
  if (digits == 0 || digits > kMostDigits || p == last || *p == 'e' ||
      *p == 'E' || is_digit(*p)) {
    return false;
  }
  const double v = static_cast<double>(w) / kPowersOfTen[after_point];
  *value = negative ? -v : v;
  *stop = p;
  return true;
}

// from_chars takes no leading '+'; the grammar allows one before the digits.
std::string_view drop_plus(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return s;
}

}  // namespace

Parse parse_double(std::string_view token, double* value) {
  if (!starts_number(token)) return Parse::kMalformed;
  const std::string_view s = drop_plus(token);
  double v;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size() || ec == std::errc::invalid_argument) {
    return Parse::kMalformed;
  }
  if (ec == std::errc()) {
    *value = v;
    return Parse::kOk;
  }
  // from_chars reports both overflow and underflow as out of range. strtod,
  // which the standard extraction uses, gives the rounded value of an
  // underflow (zero or a subnormal, with its sign) and infinity on overflow.
  const std::string copy(s);
  const double rounded = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(rounded)) return Parse::kOutOfRange;
  *value = rounded;
  return Parse::kOk;
}

bool parse_double_prefix(const char* first, const char* last, double* value,
                         const char** stop) {
  if (!starts_number(std::string_view(first, last - first))) return false;
  const char* const digits = first + (*first == '+' || *first == '-');
  if (parse_short_decimal(digits, last, *first == '-', value, stop)) {
    return true;
  }
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, *value);
  *stop = end;
  return ec == std::errc() && end != last;
}

Parse parse_int(std::string_view token, int* value) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  if (skip_digits(token, &i) == 0 || i != token.size())
    return Parse::kMalformed;
  const std::string_view s = drop_plus(token);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return ec == std::errc() ? Parse::kOk : Parse::kOutOfRange;
}

}  // namespace zq
