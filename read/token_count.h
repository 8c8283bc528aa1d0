// The first pass over a part of a case file: where its tokens start and
// where its lines end, without converting anything. A token starts at a byte
// that is not whitespace after one that is (or at the file's start); a line
// ends at LF, at CR LF (counted at the CR) and at a CR alone. Counts of
// consecutive parts add up to the counts of the whole, so that a sum over
// the parts before one gives its phase: the index of the first token that
// starts in it, and the line it begins on.
#ifndef ZQ_READ_TOKEN_COUNT_H_
#define ZQ_READ_TOKEN_COUNT_H_

#include <cstddef>
#include <cstdint>

namespace zq {

struct TokenCounts {
  std::uint64_t tokens = 0;  // token starts
  std::uint64_t lines = 0;   // line ends

  // The counts of these bytes and then of `more`, which follow them.
  TokenCounts& operator+=(const TokenCounts& more) {
    tokens += more.tokens;
    lines += more.lines;
    return *this;
  }
};

// The counts of the bytes [first, last), of which `before` is the byte just
// before them (a space at the file's start).
TokenCounts count_tokens(const char* first, const char* last, char before);

// The start of token `k` (from 0) among those starting in [first, last),
// with *counts set to the counts of the bytes before it; null when fewer
// start there, *counts then those of all the bytes.
const char* find_token(const char* first, const char* last, char before,
                       std::uint64_t k, TokenCounts* counts);

// The variants that the calls above choose from, for tests: the baseline,
// and where the build has it and the processor runs it, AVX2's.
struct TokenCountVariant {
  const char* name;
  TokenCounts (*count)(const char*, const char*, char);
  const char* (*find)(const char*, const char*, char, std::uint64_t,
                      TokenCounts*);
};
int token_count_variants(TokenCountVariant* variants);  // 1 or 2 of them

}  // namespace zq

#endif  // ZQ_READ_TOKEN_COUNT_H_
