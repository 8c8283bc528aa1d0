#include "read/token_count.h"

#include <cstring>

#include "read/whitespace.h"

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Built twice on x86-64: for the baseline, with the calls that choose, and
// with ZQ_TOKEN_COUNT_AVX2 and AVX2's flags (token_count_avx2.cc), for the
// processors that have it.
#if defined(ZQ_TOKEN_COUNT_AVX2)
#define ZQ_VARIANT(name) name##_avx2
#else
#define ZQ_VARIANT(name) name##_baseline
#endif

namespace zq {

TokenCounts count_tokens_avx2(const char* first, const char* last, char before);
const char* find_token_avx2(const char* first, const char* last, char before,
                            std::uint64_t k, TokenCounts* counts);

namespace {

constexpr std::size_t kChunk = 64;

// Without the POPCNT instruction (the x86-64 baseline), the compiler's
// popcount is a call: this is faster.
inline std::uint64_t popcount(std::uint64_t x) {
#if defined(__POPCNT__) || !defined(__x86_64__)
  return static_cast<std::uint64_t>(__builtin_popcountll(x));
#else
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return (x * 0x0101010101010101) >> 56;
#endif
}

// Bit i of each mask is for byte i of a 64-byte chunk.
struct Masks {
  std::uint64_t space;
  std::uint64_t cr;
  std::uint64_t lf;
};

Masks classify(const char* p) {
  Masks m{0, 0, 0};
#if defined(__AVX2__)
  // Each whitespace byte is the table's entry at its low four bits; no
  // other byte is (one from 0x80 gives 0).
  const __m256i table = _mm256_setr_epi8(
      ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0, ' ', 0,
      0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  for (int i = 0; i < 2; ++i) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const auto bits = [](__m256i x) {
      return static_cast<std::uint64_t>(
          static_cast<std::uint32_t>(_mm256_movemask_epi8(x)));
    };
    m.space |= bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v))
               << (32 * i);
    m.cr |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))) << (32 * i);
    m.lf |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))) << (32 * i);
  }
#elif defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // Tab to CR are 9 to 13; bytes from 0x80 compare as negative.
    const __m128i space =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                     _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)),
                                   _mm_cmplt_epi8(v, _mm_set1_epi8(14))));
    const auto bits = [](__m128i x) {
      return static_cast<std::uint64_t>(
          static_cast<std::uint16_t>(_mm_movemask_epi8(x)));
    };
    m.space |= bits(space) << (16 * i);
    m.cr |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))) << (16 * i);
    m.lf |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))) << (16 * i);
  }
#else
  for (std::size_t i = 0; i < kChunk; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_space(p[i])) m.space |= bit;
    if (p[i] == '\r') m.cr |= bit;
    if (p[i] == '\n') m.lf |= bit;
  }
#endif
  return m;
}

// Walks [first, last) a chunk at a time; the tail is padded with spaces,
// which start no token and end no line.
class ChunkWalk {
 public:
  ChunkWalk(const char* first, const char* last, char before)
      : p_(first),
        last_(last),
        space_before_(is_space(before)),
        cr_before_(before == '\r') {}

  // The token starts and line ends of the next chunk; false at the end.
  bool next(std::uint64_t* starts, std::uint64_t* lines) {
    if (p_ >= last_) return false;
    Masks m;
    if (static_cast<std::size_t>(last_ - p_) >= kChunk) {
      m = classify(p_);
    } else {
      char tail[kChunk];
      std::memset(tail, ' ', kChunk);
      std::memcpy(tail, p_, static_cast<std::size_t>(last_ - p_));
      m = classify(tail);
    }
    *starts = ~m.space & ((m.space << 1) | space_before_);
    *lines = m.cr | (m.lf & ~((m.cr << 1) | cr_before_));
    space_before_ = m.space >> 63;
    cr_before_ = m.cr >> 63;
    chunk_ = p_;
    p_ += kChunk;
    return true;
  }

  const char* chunk() const { return chunk_; }

 private:
  const char* p_;
  const char* last_;
  const char* chunk_ = nullptr;
  std::uint64_t space_before_;
  std::uint64_t cr_before_;
};

}  // namespace

TokenCounts ZQ_VARIANT(count_tokens)(const char* first, const char* last,
                                     char before) {
  TokenCounts counts;
  ChunkWalk walk(first, last, before);
  std::uint64_t starts = 0;
  std::uint64_t lines = 0;
  while (walk.next(&starts, &lines)) {
    counts.tokens += popcount(starts);
    counts.lines += popcount(lines);
  }
  return counts;
}

const char* ZQ_VARIANT(find_token)(const char* first, const char* last,
                                   char before, std::uint64_t k,
                                   TokenCounts* counts) {
  *counts = TokenCounts{};
  ChunkWalk walk(first, last, before);
  std::uint64_t starts = 0;
  std::uint64_t lines = 0;
  while (walk.next(&starts, &lines)) {
    const std::uint64_t here = popcount(starts);
    if (k < here) {
      counts->tokens += k;
      for (; k > 0; --k) starts &= starts - 1;
      const int at = __builtin_ctzll(starts);
      counts->lines += popcount(lines & ((std::uint64_t{1} << at) - 1));
      return walk.chunk() + at;
    }
    k -= here;
    counts->tokens += here;
    counts->lines += popcount(lines);
  }
  return nullptr;
}

#if !defined(ZQ_TOKEN_COUNT_AVX2)
#if defined(ZQ_TOKEN_COUNT_WIDE)
namespace {

bool use_avx2() {
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return avx2;
}

}  // namespace
#endif

TokenCounts count_tokens(const char* first, const char* last, char before) {
#if defined(ZQ_TOKEN_COUNT_WIDE)
  if (use_avx2()) return count_tokens_avx2(first, last, before);
#endif
  return count_tokens_baseline(first, last, before);
}

const char* find_token(const char* first, const char* last, char before,
                       std::uint64_t k, TokenCounts* counts) {
#if defined(ZQ_TOKEN_COUNT_WIDE)
  if (use_avx2()) return find_token_avx2(first, last, before, k, counts);
#endif
  return find_token_baseline(first, last, before, k, counts);
}

int token_count_variants(TokenCountVariant* variants) {
  int n = 0;
  variants[n++] = {"baseline", count_tokens_baseline, find_token_baseline};
#if defined(ZQ_TOKEN_COUNT_WIDE)
  if (use_avx2()) variants[n++] = {"AVX2", count_tokens_avx2, find_token_avx2};
#endif
  return n;
}
#endif

}  // namespace zq
