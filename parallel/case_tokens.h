// Where the cases lie among a case file's tokens: the one place that says
// it. Token 0 is the count; then each case is 7 tokens, so that case c
// (from 1) starts at token 1 + 7 (c - 1). Counted from the first case's
// first token instead (the count left out, as a run counts the bytes after
// it), case c starts at token 7 (c - 1).
#ifndef ZQ_PARALLEL_CASE_TOKENS_H_
#define ZQ_PARALLEL_CASE_TOKENS_H_

#include <cstdint>

namespace zq {

// The tokens of one case: cx cy r x1 y1 x2 y2.
inline constexpr std::uint64_t kCaseTokens = 7;

// The tokens that `cases` whole cases take.
constexpr std::uint64_t tokens_of_cases(std::uint64_t cases) {
  return kCaseTokens * cases;
}

// The token, counting the count as token 0, where case `c` (from 1)
// starts.
constexpr std::uint64_t case_start_token(std::uint64_t c) {
  return 1 + tokens_of_cases(c - 1);
}

// How many cases start among `tokens` tokens counted from a case's first
// token (as from the first case's, the count left out): those begun, whole
// or not.
constexpr std::uint64_t cases_begun_in(std::uint64_t tokens) {
  return (tokens + kCaseTokens - 1) / kCaseTokens;
}

// How many cases start among the file's tokens [0, tokens), the count
// being token 0.
constexpr std::uint64_t cases_begun(std::uint64_t tokens) {
  return tokens == 0 ? 0 : cases_begun_in(tokens - 1);
}

}  // namespace zq

#endif  // ZQ_PARALLEL_CASE_TOKENS_H_
