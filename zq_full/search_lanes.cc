// Built once for each instruction set that the lanes are offered in, with
// that set's compiler flags and one of ZQ_LANES_AVX512 or ZQ_LANES_AVX2
// defined; with neither, the baseline. Nothing here but the kernel, in an
// unnamed namespace, and builtins: no inline function of a header is built
// with the wider instructions, where another file could come to call it.
#include "zq_full/search_lanes.h"

#include <cstdint>

#include "common/geometry.h"
#include "zq_full/search.h"

#define ZQ_INLINE inline __attribute__((always_inline))

// The helpers that pass vectors by value are always inlined and never seen
// outside this file, so the vectors' calling convention does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zq {
namespace {

// W lanes of doubles, and the mask (all ones or all zeros a lane) that a
// comparison of two gives.
template <int W>
struct Lanes {
  typedef double V __attribute__((vector_size(8 * W)));
  typedef std::int64_t M __attribute__((vector_size(8 * W)));
};

template <typename V>
ZQ_INLINE V root(const V& s) {
  V r = s;
  for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(double)); ++l) {
    r[l] = __builtin_sqrt(s[l]);
  }
  return r;
}

// Lane by lane, `a` where `mask` is set, else `b`.
template <typename V, typename M>
ZQ_INLINE V pick(const M& mask, const V& a, const V& b) {
  return reinterpret_cast<V>((reinterpret_cast<M>(a) & mask) |
                             (reinterpret_cast<M>(b) & ~mask));
}

// Lane by lane, 1 or -1 with the sign of `v`. (Bit operations and
// comparisons of doubles: every instruction set has them for any width, so
// that the compiler keeps them in vectors.)
template <typename V>
ZQ_INLINE V sign(const V& v) {
  using M = decltype(v < v);
  const M one = reinterpret_cast<M>(V{} + 1);
  const M sign_bit = reinterpret_cast<M>(-V{});
  return reinterpret_cast<V>((reinterpret_cast<M>(v) & sign_bit) | one);
}

// Whether `mask` is set in any lane.
template <typename M>
ZQ_INLINE bool any(const M& mask) {
  std::int64_t bits = 0;
  for (int l = 0; l < static_cast<int>(sizeof(M) / sizeof(double)); ++l) {
    bits |= mask[l];
  }
  return bits != 0;
}

// The search of SearchCases in G groups of W lanes. A lane holds one case
// from its first step to its last, then the next case waiting; a lane with
// no case left holds NaN, which never stops, and counts no steps.
template <int W, int G>
ZQ_INLINE void search_lanes(const Case* const* cases, int count, int* answers,
                            int* steps) {
  using V = typename Lanes<W>::V;
  using M = typename Lanes<W>::M;
  constexpr double kNaN = __builtin_nan("");
  constexpr double kNever = __builtin_inf();
  V ax[G], ay[G], bx[G], by[G], cx[G], cy[G];
  V left[G];  // steps left before the 200th
  M done[G];
  int held[G][W];  // the case in each lane, or -1
  int next = 0, busy = 0;
  // Puts the next waiting case, or none, in lane l of group g.
  const auto take = [&](int g, int l) {
    if (next < count) {
      const Case& c = *cases[next];
      ax[g][l] = c.x1, ay[g][l] = c.y1, bx[g][l] = c.x2, by[g][l] = c.y2;
      cx[g][l] = c.cx, cy[g][l] = c.cy, left[g][l] = kSearchSteps;
      held[g][l] = next++;
      ++busy;
    } else {
      ax[g][l] = ay[g][l] = bx[g][l] = by[g][l] = cx[g][l] = cy[g][l] = kNaN;
      left[g][l] = kNever;
      held[g][l] = -1;
    }
  };
  for (int g = 0; g < G; ++g) {
    ax[g] = ay[g] = bx[g] = by[g] = cx[g] = cy[g] = left[g] = V{};
    for (int l = 0; l < W; ++l) take(g, l);
  }
  while (busy > 0) {
    bool some_done = false;
    for (int g = 0; g < G; ++g) {
      const V m1x = (2 * ax[g] + bx[g]) / 3, m1y = (2 * ay[g] + by[g]) / 3;
      const V m2x = (ax[g] + 2 * bx[g]) / 3, m2y = (ay[g] + 2 * by[g]) / 3;
      const V d1x = m1x - cx[g], d1y = m1y - cy[g];
      const V d2x = m2x - cx[g], d2y = m2y - cy[g];
      // d2 > d1 is false for a tie and for NaN: then A moves.
      const M farther =
          root(d2x * d2x + d2y * d2y) > root(d1x * d1x + d1y * d1y);
      // The point that moves, where it was and where it goes: unchanged
      // when its bits are equal, that is when it is equal to itself (no NaN,
      // and -0 equal to +0) and has kept its signs.
      const V was_x = pick(farther, bx[g], ax[g]);
      const V was_y = pick(farther, by[g], ay[g]);
      const V to_x = pick(farther, m2x, m1x), to_y = pick(farther, m2y, m1y);
      const M still = (to_x == was_x) & (to_y == was_y) &
                      (sign(to_x) == sign(was_x)) & (sign(to_y) == sign(was_y));
      ax[g] = pick(farther, ax[g], m1x);
      ay[g] = pick(farther, ay[g], m1y);
      bx[g] = pick(farther, m2x, bx[g]);
      by[g] = pick(farther, m2y, by[g]);
      left[g] -= 1;
      done[g] = still | (left[g] == 0);
      some_done |= any(done[g]);
    }
    if (!some_done) continue;
    for (int g = 0; g < G; ++g) {
      if (!any(done[g])) continue;
      for (int l = 0; l < W; ++l) {
        if (done[g][l] == 0) continue;
        const int i = held[g][l];
        answers[i] = dist(ax[g][l], ay[g][l], cx[g][l], cy[g][l]) > cases[i]->r;
        if (steps != nullptr) {
          steps[i] = kSearchSteps - static_cast<int>(left[g][l]);
        }
        --busy;
        take(g, l);
      }
    }
  }
}

}  // namespace

// W lanes as wide as the instruction set's vectors, in G groups: enough
// cases at once to keep the dividers busy.
#if defined(ZQ_LANES_AVX512)
void search_lanes_avx512(const Case* const* cases, int count, int* answers,
                         int* steps) {
  search_lanes<8, 4>(cases, count, answers, steps);
}
#elif defined(ZQ_LANES_AVX2)
void search_lanes_avx2(const Case* const* cases, int count, int* answers,
                       int* steps) {
  search_lanes<4, 4>(cases, count, answers, steps);
}
#else
void search_lanes_baseline(const Case* const* cases, int count, int* answers,
                           int* steps) {
  search_lanes<2, 8>(cases, count, answers, steps);
}
#endif

}  // namespace zq
