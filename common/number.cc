#include "common/number.h"

#include <charconv>
#include <cmath>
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

bool matches_double_grammar(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = skip_digits(s, &i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits(s, &i);
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skip_digits(s, &i) == 0) return false;
  }
  return i == s.size();
}

// from_chars takes no leading '+'; the grammar allows one before the digits.
std::string_view drop_plus(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return s;
}

}  // namespace

Parse parse_double(std::string_view token, double* value) {
  if (!matches_double_grammar(token)) return Parse::kMalformed;
  const std::string_view s = drop_plus(token);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  if (ec == std::errc()) return Parse::kOk;
  // from_chars reports both overflow and underflow as out of range. strtod,
  // which the standard extraction uses, gives the rounded value of an
  // underflow (zero or a subnormal, with its sign) and infinity on overflow.
  const std::string copy(s);
  const double v = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(v)) return Parse::kOutOfRange;
  *value = v;
  return Parse::kOk;
}

Parse parse_int(std::string_view token, int* value) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  if (skip_digits(token, &i) == 0 || i != token.size()) return Parse::kMalformed;
  const std::string_view s = drop_plus(token);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return ec == std::errc() ? Parse::kOk : Parse::kOutOfRange;
}

}  // namespace zq
