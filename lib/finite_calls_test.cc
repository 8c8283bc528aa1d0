#include "lib/finite_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "zq/zq.h"

namespace zq {
namespace {

// Three windows of the library's and some: cases settled by the ends, by
// the closed form and by the search.
std::vector<Case> ordinary_cases() {
  const Case kinds[] = {{0, 0, 5, 1, 1, 2, 2},    {0, 0, 5, 1, 1, 10, 10},
                        {0, 0, 1, 2, 0, 0, 2},    {0, 0, 1, -2, 0.5, 2, 0.5},
                        {0, 0, 5, -1, 7, 19, -8}, {0, 0, 5, -1, 7, 7, 1},
                        {0, 0, -1, 0, 0, 0, 0}};
  std::vector<Case> cases(3001);
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = kinds[i % 7];
  return cases;
}

// Both calls on `cases`: whether each found them all finite, and that their
// answers are full()'s and partial()'s all the same.
void expect_watched(const std::vector<Case>& cases, bool want_finite,
                    const char* what) {
  const std::size_t n = cases.size();
  std::vector<char> yes(n), want_yes(n);
  std::vector<signed char> marks(n), want_marks(n);
  EXPECT_EQ(full_finite(cases.data(), n, reinterpret_cast<bool*>(yes.data())),
            want_finite)
      << what;
  EXPECT_EQ(partial_finite(cases.data(), n, marks.data()), want_finite) << what;
  // full()'s and partial()'s answers as bool and as their values.
  std::vector<Answer> answers(n);
  full(cases.data(), n, answers.data());
  std::transform(answers.begin(), answers.end(), want_yes.begin(),
                 [](Answer a) { return a == Answer::kYes; });
  partial(cases.data(), n, answers.data());
  std::transform(answers.begin(), answers.end(), want_marks.begin(),
                 [](Answer a) { return static_cast<signed char>(a); });
  EXPECT_EQ(yes, want_yes) << what;
  EXPECT_EQ(marks, want_marks) << what;
}

TEST(FiniteCallsTest, FiniteCasesAreFoundFinite) {
  expect_watched(ordinary_cases(), true, "ordinary cases");
  expect_watched({}, true, "no case");
}

// The first and last case of each window, each column, each value.
TEST(FiniteCallsTest, NoNaNOrInfinityIsMissed) {
  for (const double bad : {double(NAN), HUGE_VAL, -HUGE_VAL}) {
    for (const int at : {0, 1023, 1024, 2047, 2048, 3000}) {
      for (int column = 0; column < 7; ++column) {
        std::vector<Case> cases = ordinary_cases();
        double values[7];
        std::memcpy(values, &cases[at], sizeof values);
        values[column] = bad;
        std::memcpy(&cases[at], values, sizeof values);
        const std::string what = "case " + std::to_string(at) + " column " +
                                 std::to_string(column) + " " +
                                 std::to_string(bad);
        expect_watched(cases, false, what.c_str());
      }
    }
  }
}

// Finite cases whose ends lie so far from the centre, or so far apart, that
// a distance or a difference overflows, or whose radii add up past the
// largest double: a false alarm, which a caller's scan
// of the values clears (python/tests/test_shapes.py answers such cases).
TEST(FiniteCallsTest, AnOverflowingDistanceIsAFalseAlarm) {
  const Case overflowing[] = {
      {0, 0, 1e300, 1e300, 1e300, -1e300, 5},
      {DBL_MAX, 0, DBL_MAX, -DBL_MAX, 0, DBL_MAX, 0},
      {0, 0, 1, 1e155, 0, -1e155, 0},
  };
  for (const Case& c : overflowing) {
    std::vector<Case> cases = ordinary_cases();
    cases[1500] = c;
    expect_watched(cases, false, "an overflowing case");
  }
  // Distances that do not overflow, beside radii whose sum does.
  std::vector<Case> cases = ordinary_cases();
  cases[1500] = cases[1501] = {0, 0, DBL_MAX, 1, 1, 2, 2};
  expect_watched(cases, false, "two radii of the largest double");
}

}  // namespace
}  // namespace zq
