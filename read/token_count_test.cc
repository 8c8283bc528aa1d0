/*
 * Checks the token counters and finders against a plain byte-by-byte count over random text.
 * variants() hands the same implementations to both property tests, and random_text() feeds them
 * from generators seeded with constants. The counting test also adds up the two parts of each
 * split, and the finding test relies on the variant's own count to know how many tokens to ask
 * for.
 */
#include "read/token_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "read/whitespace.h"

namespace zq {
namespace {

// The counts byte by byte, as the case reader counts lines.
TokenCounts reference(const std::string& text, char before) {
  TokenCounts counts;
  char prev = before;
  for (const char c : text) {
    // With a space before it, "a\r\nb" gives 2 tokens and 1 line: the CR counts, the LF after it
    // does not. A leading LF with `before` a CR adds nothing either, since the part ending in that
    // CR has counted the line.
    counts.tokens += !is_space(c) && is_space(prev);
    counts.lines += c == '\r' || (c == '\n' && prev != '\r');
    prev = c;
  }
  return counts;
}

// Text of bytes that matter to the counts: every kind of whitespace, CR LF
// pairs, digits and bytes from 0x80, with runs longer than a chunk.
std::string random_text(Random& rng, std::size_t size) {
  // 0x08 and 0x0e lie just outside the range from tab to CR, 0x1f and '!' on either side of the
  // space, so a bound that is off by one shows.
  static const char kBytes[] = " \t\n\v\f\r0123456789.-e\x80\xff\x08\x0e\x1f!";
  std::string text;
  while (text.size() < size) {
    // Index sizeof kBytes - 1 is the literal's closing NUL, which the upper bound leaves out.
    const char c = kBytes[rng.between(0, sizeof kBytes - 2)];
    text.append(static_cast<std::size_t>(
                    rng.between(1, 3) == 1 ? rng.between(1, 100) : 1),
                c);
  }
  // The last run may overshoot `size`.
  text.resize(size);
  return text;
}

// Every variant the processor runs, the one the calls choose among them.
std::vector<TokenCountVariant> variants() {
  TokenCountVariant found[2];
  const int n = token_count_variants(found);
  std::vector<TokenCountVariant> all(found, found + n);
  // Goes through the public calls, so the choice between variants is tested as well.
  all.push_back({"chosen", count_tokens, find_token});
  return all;
}

TEST(TokenCountTest, AVX2IsUsedWhereTheProcessorHasIt) {
  TokenCountVariant found[2];
  const int n = token_count_variants(found);
#if defined(__x86_64__)
  EXPECT_EQ(n, __builtin_cpu_supports("avx2") ? 2 : 1);
#else
  EXPECT_EQ(n, 1);
#endif
}

TEST(TokenCountTest, CountsAsTheReaderCountsAndAddUpOverAnySplit) {
  for (const TokenCountVariant& v : variants()) {
    SCOPED_TRACE(v.name);
    // Hides the namespace's function of that name, so that the calls below reach this variant.
    const auto count_tokens = v.count;
    Random rng(1);
    for (int round = 0; round < 300; ++round) {
      const std::string text =
          random_text(rng, static_cast<std::size_t>(rng.between(0, 300)));
      for (const char before : {' ', 'x', '\r', '\n'}) {
        const TokenCounts whole =
            count_tokens(text.data(), text.data() + text.size(), before);
        const TokenCounts want = reference(text, before);
        ASSERT_EQ(whole.tokens, want.tokens) << round;
        ASSERT_EQ(whole.lines, want.lines) << round;
        // Split anywhere: the second part's byte before is the first's last.
        for (std::size_t at = 0; at <= text.size(); ++at) {
          const TokenCounts a =
              count_tokens(text.data(), text.data() + at, before);
          // At 0 there is no byte before in the text, so the caller's stands in. A split inside CR
          // LF counts 1 line in the first part and 0 in the second.
          const TokenCounts b =
              count_tokens(text.data() + at, text.data() + text.size(),
                           at == 0 ? before : text[at - 1]);
          ASSERT_EQ(a.tokens + b.tokens, whole.tokens) << round << " at " << at;
          ASSERT_EQ(a.lines + b.lines, whole.lines) << round << " at " << at;
        }
      }
    }
  }
}

TEST(TokenCountTest, FindsEveryTokenWithTheCountsBeforeIt) {
  for (const TokenCountVariant& v : variants()) {
    SCOPED_TRACE(v.name);
    const auto count_tokens = v.count;
    const auto find_token = v.find;
    Random rng(2);
    for (int round = 0; round < 300; ++round) {
      const std::string text =
          random_text(rng, static_cast<std::size_t>(rng.between(0, 300)));
      // Both values are needed: a text that opens with a digit starts a token there after ' ' but
      // not after 'x'.
      const char before = round % 2 == 0 ? ' ' : 'x';
      const char* const first = text.data();
      const char* const last = first + text.size();
      const TokenCounts whole = count_tokens(first, last, before);
      for (std::uint64_t k = 0; k <= whole.tokens; ++k) {
        TokenCounts counts;
        const char* const at = find_token(first, last, before, k, &counts);
        if (k == whole.tokens) {
          // One past the last: none, with the counts of all the bytes.
          ASSERT_EQ(at, nullptr);
          EXPECT_EQ(counts.tokens, whole.tokens);
          EXPECT_EQ(counts.lines, whole.lines);
          continue;
        }
        ASSERT_NE(at, nullptr) << round << " token " << k;
        const auto offset = static_cast<std::size_t>(at - first);
        const TokenCounts want = reference(text.substr(0, offset), before);
        // Exactly k tokens start before the offset, and the last two checks show that one starts
        // at it, so it can only be token k.
        EXPECT_EQ(want.tokens, k) << round;
        EXPECT_EQ(counts.tokens, k) << round;
        EXPECT_EQ(counts.lines, want.lines) << round;
        EXPECT_FALSE(is_space(*at));
        EXPECT_TRUE(is_space(offset == 0 ? before : text[offset - 1]));
      }
    }
  }
}

}  // namespace
}  // namespace zq
