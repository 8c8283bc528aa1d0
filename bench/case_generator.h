// Seeded random cases of several kinds, for benchmarks and tests. The same
// kind and seed always give the same cases on the same platform.
#ifndef ZQ_BENCH_CASE_GENERATOR_H_
#define ZQ_BENCH_CASE_GENERATOR_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "solve/case.h"

namespace zq {

enum class Kind {
  kSearched,     // both ends on or outside the circle: every case searched
  kEndpoint,     // at least one end strictly inside: the ends settle it
  kTangent,      // exact integer segments touching the circle from outside,
                 // or with an end on it
  kMixed,        // the three above, mixed
  kAdversarial,  // cases at the edge of the arithmetic: tangents at every
                 // angle, near-tangents at relative offsets 2^-1 to 2^-63,
                 // ends on the circle, chords, points, radius 0 and negative,
                 // magnitudes from 1e-200 to 1e200
  kSubnormal,    // mixed cases scaled by 1e-160, so that the squared
                 // distances are subnormal: arithmetic that flushes
                 // subnormals to zero answers many of them otherwise
};

// The kind named `name` ("searched", "endpoint", ...); false if none is.
bool parse_kind(std::string_view name, Kind* kind);

// How the numbers are written.
enum class Format {
  kOwn,       // the kind's own: thousandths as %.3f, adversarial as %.17g
  kFixed6,    // %.6f: 245.803390
  kG17,       // %.17g, a round trip: 245.80338977940391
  kShortest,  // the shortest round trip (std::to_chars): 245.8033897794039
  kE6,        // %.6e: 2.458034e+02
  kInt,       // whole numbers, the searched and endpoint kinds' geometry
              // scaled by 1000: 245803
};

// The format named `name` ("own", "fixed6", "g17", "shortest", "e6",
// "int"); false if none is.
bool parse_format(std::string_view name, Format* format);

// SplitMix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A whole number in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi);
  // A double in [0, 1).
  double unit();

 private:
  std::uint64_t state_;
};

class CaseGenerator {
 public:
  // In a format other than kOwn, the searched and endpoint kinds draw their
  // numbers with all the digits of a double (whole numbers for kInt), and
  // place each end inside or outside as the number written reads back.
  CaseGenerator(Kind kind, std::uint64_t seed, Format format = Format::kOwn)
      : kind_(kind), format_(format), rng_(seed) {}
  Case next();
  // Writes `c` as a line of the case file in the generator's format (kOwn:
  // with as many digits as the kind needs to write its numbers exactly).
  void write(std::FILE* out, const Case& c) const;

 private:
  Kind kind_;
  Format format_;
  Random rng_;
};

// A case file of `n` cases generated as `kind` from `seed`, their numbers
// written in `format`: the count, then a case a line, as zq_gen writes it.
std::string generated_case_file(Kind kind, int n, std::uint64_t seed,
                                Format format);

}  // namespace zq

#endif  // ZQ_BENCH_CASE_GENERATOR_H_
