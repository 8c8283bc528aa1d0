// Conversion of one whole token of the case file to a number.
//
// A number is what the C++ standard formatted extraction of a double accepts
// in the C locale:
//   [+-]? ( digits ( "." digits? )? | "." digits ) ( [eE] [+-]? digits )?
// with the value it gives: correctly rounded, a value too small for a double
// read as zero or a subnormal with its sign, and a value too large refused.
// "inf", "nan" and hexadecimal floats are not numbers. The count is a decimal
// int with an optional sign. The whole token must match: "1.5abc" does not.
#ifndef ZQ_COMMON_NUMBER_H_
#define ZQ_COMMON_NUMBER_H_

#include <string_view>

namespace zq {

enum class Parse {
  kOk,
  kMalformed,   // the token is not a number of the grammar above
  kOutOfRange,  // a number whose value does not fit the type
};

Parse parse_double(std::string_view token, double* value);

// The fast path of parse_double for a number at the start of [first, last):
// when a number that parse_double takes as kOk starts there, and text
// follows it, sets *value and *stop (the first character after it) and
// returns true. Whether the token ends at *stop is the caller's to check.
// False tells nothing: let parse_double decide on the whole token.
bool parse_double_prefix(const char* first, const char* last, double* value,
                         const char** stop);
Parse parse_int(std::string_view token, int* value);

}  // namespace zq

#endif  // ZQ_COMMON_NUMBER_H_
