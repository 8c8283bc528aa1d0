/*
 * Builds decimal number tokens as text from one seeded generator. A first loop draws doubles, one
 * from random bits and one of coordinate size, and writes each in several printf and shortest
 * forms. A second loop assembles tokens straight from digit strings, zero runs, points, exponents
 * and signs, so they need not match any double exactly.
 */
#include "tests/number_samples.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace zq::testing {
namespace {

std::string printed(const char* format, double v) {
  char text[400];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// to_chars writes no terminating null, so the string is cut at the returned end pointer.
std::string shortest(double v) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

// The doubles in the forms that programs write them in.
void add_formats(double v, std::vector<std::string>* out) {
  out->push_back(printed("%.17g", v));
  out->push_back(shortest(v));
  out->push_back(printed("%.6e", v));
  // Below 1e22 the fixed forms have at most 22 digits before the point; 1e308 would have 309.
  if (std::fabs(v) < 1e22) {
    out->push_back(printed("%.3f", v));
    out->push_back(printed("%.6f", v));
    out->push_back(printed("%.0f", v));
  }
}

std::string digits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // The first digit is 1 to 9, so all n digits are significant.
    s += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
  }
  return s;
}

}  // namespace

std::vector<std::string> number_samples(std::uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // Any finite double, by its bits: every exponent, subnormals too.
    double any;
    do {
      const std::uint64_t bits = rng();
      std::memcpy(&any, &bits, sizeof any);
    } while (!std::isfinite(any));
    add_formats(any, &out);
    // A coordinate.
    const double coordinate =
        (static_cast<double>(rng() >> 11) * 0x1p-53 - 0.5) * 4000;
    // The 53 random bits scale to [0, 1), so the value lies in [-2000, 2000).
    add_formats(coordinate, &out);
  }
  const int lengths[] = {1,  2,  3,  5,  8,  12,  15,  16,  17,  18,  19,
                         20, 21, 22, 25, 40, 767, 768, 769, 800, 801, 1500};
  const int zero_runs[] = {0, 1, 20, 1000};
  for (int i = 0; i < count; ++i) {
    const int n = lengths[rng() % std::size(lengths)];
    std::string s = digits(rng, n);
    s.append(zero_runs[rng() % 4], '0');  // trailing zeros
    const std::size_t lead = zero_runs[rng() % 4];
    switch (rng() % 4) {
      case 0:  // a whole number
        s.insert(0, lead, '0');
        break;
      case 1:  // a point among the digits, or at either end
        s.insert(rng() % (s.size() + 1), 1, '.');
        s.insert(0, lead, '0');
        break;
      default:  // a fraction after leading zeros
        s.insert(0, lead, '0');
        s.insert(0, rng() % 2 ? "0." : ".");
        break;
    }
    if (rng() % 4 != 0) {
      // The cast comes before the subtraction, which would wrap in unsigned arithmetic: 0 gives
      // -340, 650 gives 310.
      const long e = static_cast<long>(rng() % 651) - 340;
      s += (rng() % 2 ? "e" : "E") +
           std::string(e >= 0 && rng() % 2 ? "+" : "") + std::to_string(e);
    }
    const char* const signs[] = {"", "-", "+"};
    out.push_back(signs[rng() % 3] + s);
  }
  return out;
}

}  // namespace zq::testing
