#include "zq_full/fast_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "bench/case_generator.h"
#include "zq_full/search.h"

namespace zq {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Every case through the lanes, in batches of every length, against its own
// plain search: no case is left to the closed form here.
TEST(FastSearchTest, MatchesThePlainSearchOnEveryCase) {
  std::vector<Case> cases = {
      {0, 0, 1, -40, 1, 1, 1},                    // a tie moves A
      {0, 0, 5, -1, 7, 19, -8},                   // a tangent answered YES
      {0, 0, 5, -1, 7, 7, 1},                     // and one answered NO
      {0, 0, 1, 2, 2, 2, 2},                      // a point
      {0, 0, -1, 0, 0, 0, 0},                     // negative radius
      {0, 0, 1, kNaN, 0, 2, 2},                   // NaN
      {0, 0, 1, kInf, 0, 2, 2},                   // infinite end
      {0, 0, 1, -kInf, 0, kInf, 0},               // both ends infinite
      {kTiny, 0, kTiny, 0, kTiny, kTiny, kTiny},  // subnormals
      {0, 0, 1e-300, -1e-300, 2e-300, 1e-300, 2e-300},
      {0, 0, 1e200, -1e201, 1e200, 1e201, 1e200},  // squares overflow
      {1e300, -1e300, 1, 1.7e308, -1.7e308, -1.7e308, 1.7e308},
  };
  for (const Kind kind : {Kind::kAdversarial, Kind::kTangent, Kind::kMixed}) {
    CaseGenerator generator(kind, 7);
    for (int i = 0; i < 3000; ++i) cases.push_back(generator.next());
  }
  std::vector<const Case*> pointers;
  std::vector<int> want;
  for (const Case& c : cases) {
    pointers.push_back(&c);
    want.push_back(search_index(c));
  }
  // Batches of 1 to 40 cases, so that every number of lanes is used.
  std::vector<int> got(cases.size());
  for (std::size_t start = 0, length = 1; start < cases.size();
       start += length, length = length % 40 + 1) {
    const int count = static_cast<int>(std::min(length, cases.size() - start));
    search_indices(&pointers[start], count, &got[start]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace zq
