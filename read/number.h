// The numbers of the case file and their conversion.
//
// A number is what the C++ standard formatted extraction of a double accepts
// in the C locale:
//   [+-]? ( digits ( "." digits? )? | "." digits ) ( [eE] [+-]? digits )?
// with the value it gives: correctly rounded, a value too small for a double
// read as zero or a subnormal with its sign, and a value too large refused.
// "inf", "nan" and hexadecimal floats are not numbers. The count is a decimal
// int with an optional sign. The whole token must match: "1.5abc" does not.
//
// A token of any length converts in bounded memory: it is taken in pieces by
// TokenValue, which keeps only what the value depends on.
#ifndef ZQ_READ_NUMBER_H_
#define ZQ_READ_NUMBER_H_

// fast_float's templates are compiled into the library, in a namespace of
// its own (zq::fast_float), so that none of their symbols can meet those of
// a calling program's own fast_float.
#define fast_float zq::fast_float
#include <fast_float/fast_float.h>
#undef fast_float

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zq {

enum class Parse {
  kOk,
  kMalformed,   // the token is not a number of the grammar above
  kOutOfRange,  // a number whose value does not fit the type
};

// The whole of `token` as a number, or as the count.
Parse parse_double(std::string_view token, double* value);
Parse parse_int(std::string_view token, int* value);

// The common case, where a number lies whole in memory: when a number of
// the grammar, in range, starts at `first` and ends before `last`, sets
// *value and returns the first byte after it; whether the token ends there
// is the caller's to check. Otherwise returns nullptr, which tells nothing:
// let TokenValue decide on the whole token.
//
// The digits are read once, 8 at a time where they run so far, and the
// decimal exponent counted; a number of at most 19 digits (all that
// programs write as %.17g or shorter) then converts without reading it
// again: exactly by one operation when it has at most 15 digits (so that
// they are an exact double) and its power of ten is an exact double, else
// by fast_float's binary conversion of the same digits and exponent. Only
// longer numbers, and the rare value that the conversion cannot settle from 64
// bits, go to fast_float's whole parse.
[[gnu::always_inline]] inline const char* parse_number_prefix(const char* first,
                                                              const char* last,
                                                              double* value) {
  namespace ff = fast_float;
  const char* p = first;
  const bool negative = *p == '-';
  const bool sign = negative || *p == '+';
  p += sign;
  // A run of digits, read 8 bytes at a time: the run's length within them
  // is where the first byte that is not a digit lies (a carry or borrow of
  // the byte arithmetic moves only towards later bytes), and its digits,
  // moved to the top with zeros before them, combine in three multiplies.
  const auto word = [](std::uint64_t bytes, std::uint64_t* w) {
    static constexpr std::uint64_t kTens[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    const std::uint64_t other =
        ((bytes + 0x4646464646464646) | (bytes - 0x3030303030303030)) &
        0x8080808080808080;
    const int n = other == 0 ? 8 : __builtin_ctzll(other) >> 3;
    if (n == 0) return 0;
    std::uint64_t v = (bytes - 0x3030303030303030) << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
        32;
    *w = *w * kTens[n] + static_cast<std::uint32_t>(v);
    return n;
  };
  const auto digits = [&p, last, &word](std::uint64_t w) {
    while (last - p >= 8) {
      const int n = word(ff::read_u64(p), &w);
      p += n;
      if (n < 8) return w;
    }
    for (; p != last && ff::is_integer(*p); ++p) {
      w = 10 * w + static_cast<std::uint64_t>(*p - '0');
    }
    return w;
  };
  const char* const whole = p;
  std::uint64_t w = 0;
  if (last - first >= 9) {
    // The first word read from the token's first byte and from the next,
    // and the one after the sign taken: the sign is then no step on the way
    // to the digits.
    const std::uint64_t at_first = ff::read_u64(first);
    const std::uint64_t at_second = ff::read_u64(first + 1);
    const std::uint64_t take = 0 - static_cast<std::uint64_t>(sign);
    const std::uint64_t bytes = (at_first & ~take) | (at_second & take);
    // One digit before the point (%e's numbers) by itself: the length of a
    // run found in a word puts the count on the way to the next bytes; a
    // branch that the predictor learns does not (%.6e 1.2 times faster).
    const std::uint64_t digit = (bytes & 0xff) - '0';
    if (digit < 10 && ((bytes >> 8) & 0xff) == '.') {
      w = digit;
      ++p;
    } else {
      const int n = word(bytes, &w);
      p += n;
      if (n == 8) w = digits(w);
    }
  } else {
    w = digits(0);
  }
  std::int64_t count = p - whole;
  std::int64_t q = 0;
  if (p != last && *p == '.') {
    const char* const fraction = ++p;
    w = digits(w);
    q = fraction - p;
    count -= q;
  }
  if (count == 0) return nullptr;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool below = p != last && *p == '-';
    p += p != last && (*p == '-' || *p == '+');
    if (p == last || !ff::is_integer(*p)) return nullptr;
    std::int64_t e = 0;
    for (; p != last && ff::is_integer(*p); ++p) {
      if (e < 0x10000000) e = 10 * e + (*p - '0');
    }
    q += below ? -e : e;
  }
  if (p == last) return nullptr;
  using Binary = ff::binary_format<double>;
  if (count <= 19) {
    // By the count of digits, not by their value against 2^53: numbers of
    // 16 digits fall on both sides of it, in no order a predictor could
    // learn (the shortest round trip made 7% faster).
    if (count <= 15 && q >= Binary::min_exponent_fast_path() &&
        q <= Binary::max_exponent_fast_path()) {
      double v = static_cast<double>(w);
      v = q < 0 ? v / Binary::exact_power_of_ten(-q)
                : v * Binary::exact_power_of_ten(q);
      // The sign as a bit, not a branch: half the numbers of a file may be
      // negative, in no order a predictor could learn.
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      bits |= std::uint64_t{negative} << 63;
      std::memcpy(value, &bits, sizeof bits);
      return p;
    }
    const ff::adjusted_mantissa am = ff::compute_float<Binary>(q, w);
    if (am.power2 >= 0) {
      ff::to_float(negative, am, *value);
      // Too large: the conversion's own mark of it, not the double read
      // back (1.03 times faster on %.17g).
      return am.power2 == Binary::infinite_power() ? nullptr : p;
    }
  }
  const auto [end, ec] = ff::from_chars(first + (*first == '+'), last, *value);
  return ec == std::errc() && end == p && !std::isinf(*value) ? p : nullptr;
}

// One token taken in pieces, in memory that does not grow with its length:
// it keeps the token's first bytes for messages, the first kKeptDigits
// significant digits and whether any later digit is nonzero, and counts the
// rest (leading zeros, the digits' place, the exponent). A correctly rounded
// double depends on no more than that: the decimal halfway points between
// doubles have at most 767 significant digits.
class TokenValue {
 public:
  enum class Kind { kDouble, kCount };
  static constexpr int kKeptDigits = 800;
  // The most of the token's first bytes that a message shows
  // (quote_token of these gives what it gives of the whole token).
  static constexpr std::size_t kShownBytes = 41;

  explicit TokenValue(Kind kind) : kind_(kind) {}

  // Takes the next bytes of the token, none of them whitespace.
  void add(const char* first, const char* last);
  // Whether later bytes still matter: false once the bytes so far can begin
  // no number and as many as a message shows are kept.
  bool wants_more() const { return state_ != kNo || shown_size_ < kShownBytes; }
  // The token has ended: its value.
  Parse to_double(double* value) const;
  Parse to_int(int* value) const;
  // The token's first bytes, as many as a message shows.
  std::string_view shown() const { return {shown_, shown_size_}; }

 private:
  enum State : std::uint8_t {
    kStart,
    kSign,
    kWhole,
    kBareDot,
    kFraction,
    kE,
    kExpSign,
    kExp,
    kNo,
  };
  void add_digit(char digit, bool in_fraction);

  Kind kind_;
  State state_ = kStart;
  bool negative_ = false;
  bool exp_negative_ = false;
  bool sticky_ = false;  // a nonzero digit after the kept ones
  int kept_ = 0;
  std::int64_t place_ = 0;  // the kept digits' place: value 0.DIGITS e place_
  std::int64_t exponent_ = 0;
  std::size_t shown_size_ = 0;
  char digits_[kKeptDigits];
  char shown_[kShownBytes];
};

}  // namespace zq

#endif  // ZQ_READ_NUMBER_H_
