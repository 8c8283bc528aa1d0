#include "solve/full_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "solve/answer_words.h"
#include "solve/closed_form.h"
#include "solve/decide.h"
#include "solve/geometry.h"

namespace zq {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Shard {
  Kind kind;
  std::uint64_t seed;
  int cases;
};

// The widest need of the guard band known: the closed form's d lies about
// 17.6 u (M + |r|) below r, a 58th of the band, where the search answers
// YES. Inside the band the search decides; a band of 16 (64 times
// narrower) would let the closed form answer NO.
TEST(GuardBandTest, TheWidestKnownNeedIsInsideTheBand) {
  const Case c{7.3332269546568083e-79, 1.593225990717736e-78,
               3.4121000164402569e-81, 7.3475890199948808e-79,
               1.5976032281128717e-78, 7.2928497147958613e-79,
               1.5951606744594317e-78};
  int plain = -1;
  plain_answers(&c, 1, &plain);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(full_answer(c), 1);
  EXPECT_EQ(closed_form_index(c), kUnanswered);
  double x = 0, y = 0;
  closest_point(c, &x, &y);
  EXPECT_LT(dist(x, y, c.cx, c.cy), c.r - guard_band(c) / 64);
}

// Beyond the closed form's range of magnitudes, where the search's last
// distance is known: a negative radius, every point of the ends' box so far
// from the centre along an axis that its square overflows, or all so near
// that both squares vanish. Each answer is the plain search's; where the
// closed form leaves a case to the search, the search still answers it.
TEST(ClosedFormTest, AnswersBeyondItsRangeWhereTheLastDistanceIsKnown) {
  constexpr double kFar = 0x1p512, kNear = 0x1p-538;
  const struct {
    Case c;
    int want;  // closed_form_index
  } table[] = {
      // Radius below 0, huge and tiny.
      {{0, 0, -1e200, -1e200, 3e199, 1e200, 5e199}, 1},
      {{1e-160, 0, -1e-170, 0, 2e-160, 3e-160, 0}, 1},
      // A chord of the circle by its geometry, answered YES as the search
      // answers it: at y = 1e160 every square of y overflows.
      {{0, 0, 1e200, -2e200, 1e160, 2e200, 1e160}, 1},
      {{0, 0, 1e200, -1e160, -2e200, -1e160, 2e200}, 1},
      {{5, 0, 1e200, 5 + 2 * kFar, -1, 5 + 3 * kFar, 7}, 1},
      // At 2^512 exactly, or with the box reaching the centre's side: the
      // search decides.
      {{0, 0, 1e200, kFar, -2e200, kFar, 2e200}, kUnanswered},
      {{0, 0, 1e200, -1e160, -2e200, 1e160, 2e200}, kUnanswered},
      // Every square vanishes: the distance is 0, not above a radius of 0.
      {{0, 0, 0, 1e-170, 0, -1e-170, 2e-170}, 0},
      {{0, 0, -0.0, kNear / 2, kNear / 2, -kNear / 2, 0}, 0},
      // At 2^-538, or a radius above 0 (the ends are inside then): the
      // search, or the ends, decide.
      {{0, 0, 0, kNear, 0, -kNear, 0}, kUnanswered},
      // Beyond 1e300, or not finite: the search.
      {{0, 0, -1, 2e300, 0, 3e300, 1}, kUnanswered},
      {{0, 0, -1, kInf, 0, 3, 1}, kUnanswered},
      {{0, 0, kNaN, 1e200, 0, 3e200, 1}, kUnanswered},
      // Inside the range now, 1e-140 to 1e150: the closed form itself.
      {{0, 0, 1e140, 2e140, 2e140, 3e140, -1e140}, 1},
      {{0, 0, 1e140, -3e140, 1e139, 3e140, 1e139}, 0},
      {{0, 0, 1e-130, 2e-130, 2e-130, 3e-130, -1e-130}, 1},
  };
  for (const auto& row : table) {
    const Case& c = row.c;
    EXPECT_EQ(closed_form_index(c), row.want)
        << std::hexfloat << c.cx << ' ' << c.cy << ' ' << c.r << ' ' << c.x1
        << ' ' << c.y1 << ' ' << c.x2 << ' ' << c.y2;
    int plain = -1;
    plain_answers(&c, 1, &plain);
    if (row.want != kUnanswered) {
      EXPECT_EQ(plain, row.want);
    }
    EXPECT_EQ(full_answer(c), plain);
  }
}

// The fast answers against the plain search on seeded cases scaled by
// powers of two: across the edges of the closed form's range (1e-140,
// 1e150), of the squares' (2^-538 and 2^512 from the centre) and of the
// sums' (1e300), with radii of both signs.
TEST(ClosedFormTest, FastAnswersMatchThePlainSearchAcrossScales) {
  std::vector<int> scales;
  for (int e = -620; e <= -430; e += 3) scales.push_back(e);
  for (int e = 470; e <= 1010; e += 4) scales.push_back(e);
  const Kind kinds[] = {Kind::kTangent, Kind::kSearched, Kind::kEndpoint,
                        Kind::kAdversarial};
  std::vector<Case> cases;
  int k = 0;
  for (const Kind kind : kinds) {
    CaseGenerator generator(kind, 40 + k++);
    for (const int e : scales) {
      for (int i = 0; i < 64; ++i) {
        Case c = generator.next();
        if (kind == Kind::kAdversarial) {
          // Its own magnitude undone, to near 1, then scaled.
          const int own = std::ilogb(std::fabs(c.r) + 1e-300);
          for (double* v : {&c.cx, &c.cy, &c.r, &c.x1, &c.y1, &c.x2, &c.y2}) {
            *v = std::ldexp(*v, -own);
          }
        }
        if (i % 4 == 3) c.r = -c.r;
        for (double* v : {&c.cx, &c.cy, &c.r, &c.x1, &c.y1, &c.x2, &c.y2}) {
          *v = std::ldexp(*v, e);
        }
        cases.push_back(c);
      }
    }
  }
  int disagreements = 0, answered = 0;
  for (std::size_t start = 0; start < cases.size(); start += kMaxWindow) {
    const int count = static_cast<int>(
        std::min<std::size_t>(kMaxWindow, cases.size() - start));
    std::vector<int> fast(count), plain(count);
    full_answers(&cases[start], count, fast.data());
    plain_answers(&cases[start], count, plain.data());
    for (int i = 0; i < count; ++i) {
      const Case& c = cases[start + i];
      answered += closed_form_index(c) != kUnanswered;
      if (fast[i] == plain[i]) continue;
      if (++disagreements <= 5) {
        ADD_FAILURE() << "fast " << fast[i] << " plain " << plain[i] << ": "
                      << std::hexfloat << c.cx << ' ' << c.cy << ' ' << c.r
                      << ' ' << c.x1 << ' ' << c.y1 << ' ' << c.x2 << ' '
                      << c.y2;
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
  // The closed form answers many of them, so that agreement says something.
  EXPECT_GT(answered, static_cast<int>(cases.size()) / 4);
}

class DifferentialTest : public ::testing::TestWithParam<Shard> {};

// The fast answers (the closed form outside its guard band, the batched
// search inside it) against the plain search on every case, in windows as
// the program answers them.
TEST_P(DifferentialTest, FastAnswersMatchThePlainSearch) {
  const Shard shard = GetParam();
  CaseGenerator generator(shard.kind, shard.seed);
  std::vector<Case> cases(kMaxWindow);
  std::vector<int> fast(cases.size()), plain(cases.size());
  int disagreements = 0, yes = 0;
  for (int done = 0; done < shard.cases;
       done += static_cast<int>(cases.size())) {
    for (Case& c : cases) c = generator.next();
    const int count = static_cast<int>(cases.size());
    full_answers(cases.data(), count, fast.data());
    plain_answers(cases.data(), count, plain.data());
    for (int i = 0; i < count; ++i) {
      yes += plain[i];
      if (fast[i] == plain[i]) continue;
      const Case& c = cases[i];
      if (++disagreements <= 5) {
        ADD_FAILURE() << "fast " << fast[i] << " plain " << plain[i] << ": "
                      << std::hexfloat << c.cx << ' ' << c.cy << ' ' << c.r
                      << ' ' << c.x1 << ' ' << c.y1 << ' ' << c.x2 << ' '
                      << c.y2;
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
  // Both answers are common, so that agreement says something.
  EXPECT_GT(yes, shard.cases / 10);
  EXPECT_LT(yes, shard.cases - shard.cases / 10);
}

INSTANTIATE_TEST_SUITE_P(Adversarial, DifferentialTest,
                         ::testing::Values(Shard{Kind::kAdversarial, 1, 125000},
                                           Shard{Kind::kAdversarial, 2, 125000},
                                           Shard{Kind::kAdversarial, 3, 125000},
                                           Shard{Kind::kAdversarial, 4, 125000},
                                           Shard{Kind::kAdversarial, 5, 125000},
                                           Shard{Kind::kAdversarial, 6, 125000},
                                           Shard{Kind::kAdversarial, 7, 125000},
                                           Shard{Kind::kAdversarial, 8, 125000},
                                           Shard{Kind::kTangent, 9, 100000},
                                           Shard{Kind::kMixed, 10, 100000}),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                           return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace zq
