// Number tokens in every form that programs write doubles in, and in the
// forms at the edges of the grammar, for tests that hold the reader to
// strtod bit for bit.
#ifndef ZQ_TESTS_NUMBER_SAMPLES_H_
#define ZQ_TESTS_NUMBER_SAMPLES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zq::testing {

// Seeded; `count` values for each form:
// - doubles of every exponent (subnormals too) and of the size of
//   coordinates, written as %.3f, %.6f, %.17g, the shortest round trip,
//   %.6e and whole numbers (%.0f);
// - digit strings of 1 to 25, 40, 800 and more significant digits, with
//   and without a point, with exponents from -340 to 310, after and before
//   runs of up to 1000 zeros, with a sign or none.
std::vector<std::string> number_samples(std::uint64_t seed, int count);

}  // namespace zq::testing

#endif  // ZQ_TESTS_NUMBER_SAMPLES_H_
