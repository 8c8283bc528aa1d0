/*
 * Feeds generated cases to full_answers and plain_answers one window at a time and requires equal
 * indices throughout. Each shard fixes a kind, a seed and a case count; the test also bounds the
 * number of YES answers, so a generator that yields nearly always the same answer fails.
 */
#include "zq_full/answer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "common/answer_words.h"
#include "common/batch.h"

namespace zq {
namespace {

struct Shard {
  Kind kind;
  std::uint64_t seed;
  // A minimum: the test runs whole windows, so it may pass this by less than one window.
  int cases;
};

class DifferentialTest : public ::testing::TestWithParam<Shard> {};

// The fast answers (the closed form outside its guard band, the batched
// search inside it) against the plain search on every case, in windows as
// the program answers them.
TEST_P(DifferentialTest, FastAnswersMatchThePlainSearch) {
  const Shard shard = GetParam();
  CaseGenerator generator(shard.kind, shard.seed);
  std::vector<Case> cases(Batch::kMaxWindow);
  std::vector<int> fast(cases.size()), plain(cases.size());
  // Index 1 is YES, so adding up the plain indices counts the YES answers.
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
      // Counting goes on after the fifth mismatch, but only the first five are printed.
      if (++disagreements <= 5) {
        // Hexfloat prints each double exactly, so a failing case can be rebuilt bit for bit.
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
  // For 125000 cases the YES count must lie strictly between 12500 and 112500.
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
                           // Test names must be unique within the suite, so no two shards may
                           // share a seed.
                           return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace zq
