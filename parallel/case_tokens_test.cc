#include "parallel/case_tokens.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zq {
namespace {

// Each case's tokens, laid out one by one: case c starts at token
// 1 + 7 (c - 1), and the cases begun before a token are those that start
// before it, counted here one token at a time.
TEST(CaseTokensTest, AgreesWithTheTokensLaidOutOneByOne) {
  std::uint64_t begun = 0;
  for (std::uint64_t token = 0; token < 100; ++token) {
    EXPECT_EQ(cases_begun(token), begun) << "before token " << token;
    if (token >= 1) {
      EXPECT_EQ(cases_begun_in(token - 1), begun) << "before token " << token;
    }
    if (token >= 1 && (token - 1) % 7 == 0) {
      ++begun;  // case `begun` starts at this token
      EXPECT_EQ(case_start_token(begun), token);
    }
  }
}

TEST(CaseTokensTest, Table) {
  struct Row {
    std::uint64_t tokens, begun, begun_after_count;
  };
  const Row rows[] = {{0, 0, 0}, {1, 0, 1},  {2, 1, 1},  {7, 1, 1}, {8, 1, 2},
                      {9, 2, 2}, {14, 2, 2}, {15, 2, 3}, {16, 3, 3}};
  for (const Row& row : rows) {
    EXPECT_EQ(cases_begun(row.tokens), row.begun) << row.tokens;
    EXPECT_EQ(cases_begun_in(row.tokens), row.begun_after_count) << row.tokens;
  }
  EXPECT_EQ(case_start_token(1), 1U);
  EXPECT_EQ(case_start_token(3), 15U);
  EXPECT_EQ(tokens_of_cases(4), 28U);
  // Past what an int holds: the counts are 64-bit.
  EXPECT_EQ(case_start_token(std::uint64_t{1} << 40),
            1 + 7 * ((std::uint64_t{1} << 40) - 1));
}

}  // namespace
}  // namespace zq
