/*
 * Turns a token into a double or an int without needing it in one piece. TokenValue::add runs a
 * state machine over the bytes and keeps the significant digits, the place of the decimal point
 * and the exponent; to_double and to_int then judge the state reached and convert. All of the
 * token must have been added before converting, since "3e" is malformed but "3e1" is not.
 */
#include "read/number.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zq {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Far enough beyond the exponents of doubles (about -343 to 309 for the
// value 0.DIGITS e E) to decide a value, and far from overflowing: the
// exponent written is held to kExponentLimit, the one read to kExponentCap.
constexpr std::int64_t kExponentLimit = 100000;
constexpr std::int64_t kExponentCap = std::int64_t{1} << 50;

}  // namespace

// Keeps the number as 0.DIGITS times ten to place_. For 250, place_ is 3; for 0.0025 the two zeros
// after the point make it -2, and the digits are 25. Whole digits too many to keep still move
// place_, and sticky_ records whether a dropped digit was nonzero.
void TokenValue::add_digit(char digit, bool in_fraction) {
  if (kept_ == 0 && digit == '0') {
    if (in_fraction) --place_;  // a leading zero of the fraction
    return;
  }
  if (!in_fraction) ++place_;
  if (kept_ < kKeptDigits) {
    digits_[kept_++] = digit;
  } else if (digit != '0') {
    sticky_ = true;
  }
}

void TokenValue::add(const char* first, const char* last) {
  for (const char* p = first; p != last; ++p) {
    const char c = *p;
    if (shown_size_ < kShownBytes) shown_[shown_size_++] = c;
    const bool digit = is_digit(c);
    const bool sign = c == '+' || c == '-';
    const bool count = kind_ == Kind::kCount;
    switch (state_) {
      case kStart:
        negative_ = c == '-';
        state_ = sign                 ? kSign
                 : digit              ? kWhole
                 : c == '.' && !count ? kBareDot
                                      : kNo;
        if (digit) add_digit(c, false);
        break;
      case kSign:
        state_ = digit ? kWhole : c == '.' && !count ? kBareDot : kNo;
        if (digit) add_digit(c, false);
        break;
      case kWhole:
        if (digit) {
          add_digit(c, false);
        } else {
          state_ = count                  ? kNo
                   : c == '.'             ? kFraction
                   : c == 'e' || c == 'E' ? kE
                                          : kNo;
        }
        break;
      // A point with no digit before it needs one after it: ".5" and "3." are numbers, "." is not.
      case kBareDot:
      case kFraction:
        if (digit) {
          add_digit(c, true);
          state_ = kFraction;
        } else {
          state_ = state_ == kFraction && (c == 'e' || c == 'E') ? kE : kNo;
        }
        break;
      case kE:
        exp_negative_ = c == '-';
        state_ = sign ? kExpSign : digit ? kExp : kNo;
        if (digit) exponent_ = c - '0';
        break;
      case kExpSign:
      case kExp:
        state_ = digit ? kExp : kNo;
        // The cap keeps a long exponent from overflowing: ten times 2^50 plus 9 still fits in 64
        // bits.
        if (digit)
          exponent_ = std::min(10 * exponent_ + (c - '0'), kExponentCap);
        break;
      case kNo:
        // A refused token is followed only until there are enough bytes to show in a message.
        if (shown_size_ == kShownBytes) return;
        break;
    }
  }
}

Parse TokenValue::to_double(double* value) const {
  if (kind_ != Kind::kDouble ||
      (state_ != kWhole && state_ != kFraction && state_ != kExp)) {
    return Parse::kMalformed;
  }
  // Zero whatever the exponent, with its sign kept.
  if (kept_ == 0) {
    *value = negative_ ? -0.0 : 0.0;
    return Parse::kOk;
  }
  // The value as "-0.DIGITS1e-123", with the 1 standing for the digits after
  // the kept ones when any of them is nonzero.
  const std::int64_t e =
      std::clamp(place_ + (exp_negative_ ? -exponent_ : exponent_),
                 -kExponentLimit, kExponentLimit);
  char text[kKeptDigits + 16];
  char* p = text;
  if (negative_) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  p = std::copy(digits_, digits_ + kept_, p);
  // Without it, a number just above the midpoint of two doubles would look like a tie and could
  // round down.
  if (sticky_) *p++ = '1';
  p += std::snprintf(p, text + sizeof text - p, "e%lld",
                     static_cast<long long>(e));
  fast_float::from_chars(text, p, *value);
  // Only overflow is refused; a number too small for a double is not.
  return std::isinf(*value) ? Parse::kOutOfRange : Parse::kOk;
}

Parse TokenValue::to_int(int* value) const {
  if (kind_ != Kind::kCount || state_ != kWhole) return Parse::kMalformed;
  constexpr int kMostDigits = 10;  // of an int
  // Leading zeros are not kept, so they do not count here, and ten digits cannot overflow v.
  if (kept_ > kMostDigits) return Parse::kOutOfRange;
  std::int64_t v = 0;
  for (int i = 0; i < kept_; ++i) v = 10 * v + (digits_[i] - '0');
  if (negative_) v = -v;
  // Checked after the sign is applied, so -2147483648 passes and 2147483648 does not.
  if (v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max()) {
    return Parse::kOutOfRange;
  }
  *value = static_cast<int>(v);
  return Parse::kOk;
}

Parse parse_double(std::string_view token, double* value) {
  TokenValue t(TokenValue::Kind::kDouble);
  t.add(token.data(), token.data() + token.size());
  return t.to_double(value);
}

Parse parse_int(std::string_view token, int* value) {
  TokenValue t(TokenValue::Kind::kCount);
  t.add(token.data(), token.data() + token.size());
  return t.to_int(value);
}

}  // namespace zq
