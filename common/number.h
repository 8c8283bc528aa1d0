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
Parse parse_int(std::string_view token, int* value);

}  // namespace zq

#endif  // ZQ_COMMON_NUMBER_H_
