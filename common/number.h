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
#ifndef ZQ_COMMON_NUMBER_H_
#define ZQ_COMMON_NUMBER_H_

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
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
inline const char* parse_number_prefix(const char* first, const char* last,
                                       double* value) {
  // fast_float takes no leading '+', and takes "inf" and "nan", which are
  // not numbers: after a sign at most, a digit or a point must come.
  const char* digits = first + (*first == '+' || *first == '-');
  if (digits == last || (*digits != '.' && (*digits < '0' || *digits > '9'))) {
    return nullptr;
  }
  const auto [end, ec] =
      fast_float::from_chars(first + (*first == '+'), last, *value);
  // fast_float gives an infinity, and no error, for a value too large.
  if (ec != std::errc() || end == last || std::isinf(*value)) {
    return nullptr;
  }
  return end;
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

#endif  // ZQ_COMMON_NUMBER_H_
