#include "solve/full_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "solve/answer_words.h"
#include "solve/closed_form.h"
#include "solve/decide.h"
#include "solve/geometry.h"

namespace zq {
namespace {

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
