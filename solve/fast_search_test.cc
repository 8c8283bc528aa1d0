#include "solve/fast_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "solve/search.h"

namespace zq {

// For gtest's messages: a variant by its name.
void PrintTo(const SearchVariant& variant, std::ostream* out) {
  *out << variant.name;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// A segment through the centre, whose A closes in on it for all 200 steps
// and crosses r = 2^-115 at the last: "NO" after 200 steps, "YES" after
// 199. W's first step moves B from (6, 0) to (3, 0), leaving A and B as X
// has them, so W's 200 steps are X's first 199 and the two pin the count
// both ways.
constexpr Case kX = {0, 0, 0x1p-115, -3, 0, 3, 0};
constexpr Case kW = {0, 0, 0x1p-115, -3, 0, 6, 0};

// Answers and step counts of `variant` for `cases`, handed over in windows
// of 1 to 40 cases and then of thousands, so that every lane count is used
// and lanes are refilled many times.
void run(const SearchVariant& variant, const std::vector<Case>& cases,
         std::vector<int>* answers, std::vector<int>* steps) {
  std::vector<const Case*> pointers(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) pointers[i] = &cases[i];
  answers->assign(cases.size(), -1);
  steps->assign(cases.size(), -1);
  const int n = static_cast<int>(cases.size());
  for (int start = 0, length = 1; start < n; start += length) {
    length = start < 820 ? length % 40 + 1 : 4096;
    const int count = std::min(length, n - start);
    variant.search(&pointers[start], count, &(*answers)[start],
                   &(*steps)[start]);
  }
}

std::uint64_t bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::string describe(const Case& c) {
  char text[200];
  std::snprintf(text, sizeof text, "%a %a %a %a %a %a %a", c.cx, c.cy, c.r,
                c.x1, c.y1, c.x2, c.y2);
  return text;
}

class VariantTest : public ::testing::TestWithParam<SearchVariant> {};

// Cases where the arithmetic itself is at its edges, each among ordinary
// ones, against the plain search.
TEST_P(VariantTest, MatchesThePlainSearchAtTheEdgesOfTheArithmetic) {
  std::vector<Case> cases = {
      {0, 0, 1, -40, 1, 1, 1},                    // a tie moves A
      {0, 0, 5, -1, 7, 19, -8},                   // a tangent answered YES
      {0, 0, 5, -1, 7, 7, 1},                     // and one answered NO
      {0, 0, 1, 2, 2, 2, 2},                      // a point
      {0, 0, -1, 0, 0, 0, 0},                     // negative radius
      {0, 0, 1, -0.0, -0.0, 0, 0},                // signed zeros
      {-0.0, 0, 0, 0, -0.0, -0.0, 0},             // signed zeros, radius 0
      {0, 0, 1, kNaN, 0, 2, 2},                   // NaN in an end
      {0, 0, 1, 2, 2, 3, kNaN},                   // NaN in the other
      {kNaN, 0, 1, 2, 2, 3, 3},                   // NaN centre
      {0, 0, kNaN, 2, 2, 3, 3},                   // NaN radius
      {0, 0, 1, kInf, 0, 2, 2},                   // infinite end
      {0, 0, 1, -kInf, 0, kInf, 0},               // both ends infinite
      {kInf, 0, 1, 2, 2, 3, 3},                   // infinite centre
      {0, 0, kInf, 2, 2, 3, 3},                   // infinite radius
      {kTiny, 0, kTiny, 0, kTiny, kTiny, kTiny},  // subnormals
      {0, 0, 1e-300, -1e-300, 2e-300, 1e-300, 2e-300},
      {0, 0, 3 * kTiny, -5 * kTiny, kTiny, 7 * kTiny, 2 * kTiny},
      {0, 0, 1e200, -1e201, 1e200, 1e201, 1e200},  // squares overflow
      {1e300, -1e300, 1, 1.7e308, -1.7e308, -1.7e308, 1.7e308},
      {0, 0, DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX},  // sums overflow
      kX,
      kW,
  };
  CaseGenerator generator(Kind::kMixed, 11);
  const std::size_t special = cases.size();
  // Each special case again at every lane position, between ordinary ones.
  for (std::size_t round = 0; round < 40; ++round) {
    for (std::size_t s = 0; s < special; ++s) {
      for (std::size_t k = 0; k < round % 7; ++k)
        cases.push_back(generator.next());
      cases.push_back(cases[(s + round) % special]);
    }
  }
  std::vector<int> answers, steps;
  run(GetParam(), cases, &answers, &steps);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(answers[i], search_index(cases[i]))
        << "case " << i << ": " << describe(cases[i]);
    ASSERT_GE(steps[i], 1) << "case " << i;
    ASSERT_LE(steps[i], kSearchSteps) << "case " << i;
  }
}

// The 200 steps, neither 199 nor 201.
TEST_P(VariantTest, TakesExactlyTheSearchSteps) {
  std::vector<int> answers, steps;
  run(GetParam(), {kX, kW}, &answers, &steps);
  EXPECT_EQ(answers, (std::vector<int>{0, 1}));
  EXPECT_EQ(steps, (std::vector<int>{kSearchSteps, kSearchSteps}));
}

// A tangent comes to rest long before the 200th step, and its search stops
// there; a NaN never counts as at rest, so such a case takes every step.
TEST_P(VariantTest, StopsAtRestAndNotWithANaN) {
  const std::vector<Case> cases = {
      {0, 0, 5, -1, 7, 7, 1},       {0, 0, 5, -13, 16, 15, -5},
      {0, 0, 1, kNaN, 0, 2, 2},     {0, 0, 1, 2, 2, 3, kNaN},
      {0, 0, 1, kInf, 0, -kInf, 0},  // a NaN from the first step on
  };
  std::vector<int> answers, steps;
  run(GetParam(), cases, &answers, &steps);
  EXPECT_LT(steps[0], kSearchSteps);
  EXPECT_LT(steps[1], kSearchSteps);
  EXPECT_EQ(steps[2], kSearchSteps);
  EXPECT_EQ(steps[3], kSearchSteps);
  EXPECT_EQ(steps[4], kSearchSteps);
  EXPECT_EQ(answers, (std::vector<int>{0, 1, 0, 0, 0}));
}

// A case stops at the first step that leaves A and B with the bits they
// had, the input's own bits: here the one-third point of A and B is -0,
// which moves an A of +0 (2 steps: A becomes -0, then stays) and leaves an
// A of -0 as it is (1 step). The answers are the same.
TEST_P(VariantTest, StepCountsFollowTheInputsOwnBits) {
  const std::vector<Case> cases = {
      {0, 0, 1, 0, 5, -kTiny, 5},
      {0, 0, 1, -0.0, 5, -kTiny, 5},
      {0, 0, 1, 5, 0, 5, -kTiny},
      {0, 0, 1, 5, -0.0, 5, -kTiny},
  };
  std::vector<int> answers, steps;
  run(GetParam(), cases, &answers, &steps);
  EXPECT_EQ(steps, (std::vector<int>{2, 1, 2, 1}));
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 1}));
}

// The steps' division by 3, bit for bit the division's, on every kind of
// double they may divide: zeros of both signs, subnormals and the edge of
// the normal range, exact quotients, up to the largest an end may reach
// without being set apart, and NaN; then on random bits at every exponent.
TEST_P(VariantTest, DividesBy3AsTheDivisionRounds) {
  std::vector<double> x = {0.0,
                           kTiny,
                           2 * kTiny,
                           3 * kTiny,
                           4 * kTiny,
                           5 * kTiny,
                           DBL_MIN - kTiny,
                           DBL_MIN,
                           3 * DBL_MIN,
                           DBL_MIN * 1.5,
                           1,
                           2,
                           3,
                           1 - DBL_EPSILON / 2,
                           1 + DBL_EPSILON,
                           0x1.5555555555555p-2,
                           0x1.fffffffffffffp0,
                           0x1.8p1,
                           1e300,
                           std::nextafter(1e300, 0.0),
                           kNaN};
  for (int e = -1074; e <= 996; ++e) {
    for (const double m : {1.0, 1.5, 1.25, 1.75, 0x1.fffffffffffffp0}) {
      x.push_back(std::ldexp(m, e));
    }
  }
  Random random(17);
  for (int i = 0; i < (1 << 18); ++i) {
    // Any sign and mantissa; exponents from the subnormals to 1e300.
    const std::uint64_t bits = random.next();
    const std::uint64_t exponent = (bits >> 52 & 0x7ff) % 2021;
    double v = 0;
    const std::uint64_t b = (bits & 0x800fffffffffffffu) | exponent << 52;
    std::memcpy(&v, &b, sizeof v);
    x.push_back(v);
    // Whole numbers, a third of them multiples of 3.
    x.push_back(static_cast<double>(random.between(-(1LL << 53), 1LL << 53)));
  }
  const std::size_t positive = x.size();
  for (std::size_t i = 0; i < positive; ++i) x.push_back(-x[i]);
  std::vector<double> out(x.size());
  GetParam().thirds(x.data(), static_cast<int>(x.size()), out.data());
  int wrong = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = x[i] / 3;
    if (std::isnan(want) ? std::isnan(out[i]) : bits(want) == bits(out[i])) {
      continue;
    }
    if (++wrong <= 5) {
      ADD_FAILURE() << std::hexfloat << x[i] << " / 3 is " << want << ", not "
                    << out[i];
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_P(VariantTest, AnswersNoCaseWhenGivenNone) {
  int answer = -1, step = -1;
  GetParam().search(nullptr, 0, &answer, &step);
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(step, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Runnable, VariantTest, ::testing::ValuesIn(runnable_search_variants()),
    [](const ::testing::TestParamInfo<SearchVariant>& info) {
      return std::string(info.param.name);
    });

TEST(SearchVariantsTest, TheWidestComesFirst) {
  const std::vector<SearchVariant> variants = runnable_search_variants();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(widest_search_variant().name, variants.front().name);
#if defined(__x86_64__)
  EXPECT_STREQ(variants.back().name, "baseline");
#endif
}

// The variants offered are those that the processor's own feature flags,
// as the kernel lists them, say it runs: a variant left out by a slip in
// their detection would take its tests with it unnoticed.
TEST(SearchVariantsTest, EveryVariantTheProcessorRunsIsOffered) {
#if defined(__x86_64__) && defined(__linux__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no /proc/cpuinfo flags";
  std::istringstream words(line.substr(line.find(':') + 1));
  std::set<std::string> flags{std::istream_iterator<std::string>(words),
                              std::istream_iterator<std::string>()};
  std::vector<std::string> want;
  if (flags.count("avx512f") && flags.count("avx512dq") &&
      flags.count("avx512vl") && flags.count("avx512bw") &&
      flags.count("fma")) {
    want.emplace_back("avx512");
  }
  if (flags.count("avx2") && flags.count("fma")) want.emplace_back("avx2");
  want.emplace_back("baseline");
  std::vector<std::string> got;
  for (const SearchVariant& v : runnable_search_variants()) {
    got.emplace_back(v.name);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(widest_search_variant().name, want.front());
#else
  GTEST_SKIP() << "the processor's flags are read on x86-64 Linux";
#endif
}

// Cases at the edges of the search's passes, against the plain search, and
// every variant stopping each where the others do (the baseline divides;
// the others, with fused multiply-adds, do not): tangents and cases that
// cross or pass the circle, scaled by powers of two from where the squared
// distances are subnormal, past where they overflow, to where the ends lie
// beyond 1e300 and a sum could overflow; with zeros of either sign in both
// ends of a coordinate, ends on the circle, and segments of one point.
TEST(SearchVariantsTest, EveryVariantMatchesThePlainSearchAcrossScales) {
  std::vector<Case> cases;
  CaseGenerator tangents(Kind::kTangent, 5), others(Kind::kSearched, 6);
  std::vector<int> scales;
  for (int e = -600; e <= -400; e += 7) scales.push_back(e);
  for (int e = -530; e <= -505; ++e) scales.push_back(e);
  for (int e = -12; e <= 12; e += 4) scales.push_back(e);
  for (int e = 480; e <= 540; e += 3) scales.push_back(e);
  for (int e = 980; e <= 1012; e += 2) scales.push_back(e);
  for (const int e : scales) {
    for (int k = 0; k < 24; ++k) {
      Case c = k % 3 == 2 ? others.next() : tangents.next();
      switch (k % 8) {
        case 0:  // both ends' x -0 (and the centre's)
          c.cx = 0, c.x1 = c.x2 = -0.0;
          break;
        case 1:  // both ends' y -0
          c.cy = -0.0, c.y1 = c.y2 = -0.0;
          break;
        case 2:  // one point
          c.x2 = c.x1, c.y2 = c.y1;
          break;
        case 3:  // an end on the circle (a whole Pythagorean triple)
          c = {0, 0, 5, 3, 4, 11, -2};
          break;
        case 4:  // one point, its x -0
          c.cx = 0, c.x1 = c.x2 = -0.0, c.y2 = c.y1;
          break;
        default:
          break;
      }
      for (double* v : {&c.cx, &c.cy, &c.r, &c.x1, &c.y1, &c.x2, &c.y2}) {
        *v = std::ldexp(*v, e);
      }
      cases.push_back(c);
    }
  }
  std::vector<int> want(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    want[i] = search_index(cases[i]);
  }
  std::vector<int> first_steps;
  for (const SearchVariant& variant : runnable_search_variants()) {
    std::vector<int> answers, steps;
    run(variant, cases, &answers, &steps);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(answers[i], want[i])
          << variant.name << ", case " << i << ": " << describe(cases[i]);
    }
    if (first_steps.empty()) first_steps = steps;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(steps[i], first_steps[i])
          << variant.name << ", case " << i << ": " << describe(cases[i]);
    }
  }
}

struct Shard {
  Kind kind;
  std::uint64_t seed;
  int cases;
};

class VariantsDifferentialTest : public ::testing::TestWithParam<Shard> {};

// Every variant on seeded sets of cases, against the plain search, and each
// stopping every case at the same step as the others.
TEST_P(VariantsDifferentialTest, EveryVariantMatchesThePlainSearch) {
  const Shard shard = GetParam();
  CaseGenerator generator(shard.kind, shard.seed);
  std::vector<Case> cases(shard.cases);
  for (Case& c : cases) c = generator.next();
  std::vector<int> want(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    want[i] = search_index(cases[i]);
  }
  std::vector<int> first_steps;
  for (const SearchVariant& variant : runnable_search_variants()) {
    std::vector<int> answers, steps;
    run(variant, cases, &answers, &steps);
    int disagreements = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (answers[i] != want[i] && ++disagreements <= 5) {
        ADD_FAILURE() << variant.name << ": " << answers[i] << " for "
                      << want[i] << ": " << describe(cases[i]);
      }
    }
    EXPECT_EQ(disagreements, 0) << variant.name;
    if (first_steps.empty()) first_steps = steps;
    EXPECT_TRUE(steps == first_steps) << variant.name << " stops elsewhere";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, VariantsDifferentialTest,
    ::testing::Values(Shard{Kind::kAdversarial, 21, 125000},
                      Shard{Kind::kAdversarial, 22, 125000},
                      Shard{Kind::kAdversarial, 23, 125000},
                      Shard{Kind::kAdversarial, 24, 125000},
                      Shard{Kind::kAdversarial, 25, 125000},
                      Shard{Kind::kAdversarial, 26, 125000},
                      Shard{Kind::kAdversarial, 27, 125000},
                      Shard{Kind::kAdversarial, 28, 125000},
                      Shard{Kind::kTangent, 29, 100000},
                      Shard{Kind::kMixed, 30, 100000}),
    [](const ::testing::TestParamInfo<Shard>& info) {
      return "seed" + std::to_string(info.param.seed);
    });

}  // namespace
}  // namespace zq
