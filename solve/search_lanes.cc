// Built once for each instruction set that the lanes are offered in, with
// that set's compiler flags and one of ZQ_LANES_AVX512 or ZQ_LANES_AVX2
// defined; with neither, the baseline. Nothing here but the kernel, in an
// unnamed namespace, builtins and the static dist() of geometry.h: no
// inline function that another file could come to call is built with the
// wider instructions.
#include "solve/search_lanes.h"

#include <cstdint>

#include "solve/geometry.h"
#include "solve/search.h"

#define ZQ_INLINE inline __attribute__((always_inline))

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

// `x` in every lane, bit for bit (V{} + x would turn -0 into +0, and a case
// would then stop a step later than its own bits say).
template <typename V>
ZQ_INLINE V splat(double x) {
  V v{};
  for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(double)); ++l) {
    v[l] = x;
  }
  return v;
}

// Lane by lane, `a` where `mask` is set, else `b`.
template <typename V, typename M>
ZQ_INLINE V pick(const M& mask, const V& a, const V& b) {
  return mask ? a : b;
}

// Lane by lane, whether `a` and `b` have the same bits.
template <typename V>
ZQ_INLINE auto same_bits(const V& a, const V& b) {
  using M = decltype(a < b);
  return reinterpret_cast<M>(a) == reinterpret_cast<M>(b);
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

// The search of SearchCases in G groups of W lanes, K steps between looks
// at which lanes have stopped.
//
// A lane holds one case from its first step to its last, then the next case
// waiting. A case stops at the first step that leaves A and B unchanged, or
// at the 200th; from then on its lane is frozen (it would not move anyway,
// except after the 200th step) until the next look answers the case and
// gives the lane a new one. `left` counts a running case's steps down from
// 200, and is negated (so never above 0) where it stops. A lane with no
// case left holds NaN and -infinity.
template <int W, int G, int K>
ZQ_INLINE void search_lanes(const Case* const* cases, int count, int* answers,
                            int* steps) {
  using V = typename Lanes<W>::V;
  using M = typename Lanes<W>::M;
  constexpr double kNaN = __builtin_nan("");
  constexpr double kNone = -__builtin_inf();
  V ax[G], ay[G], bx[G], by[G], cx[G], cy[G], left[G];
  int held[G][W];  // the case in each lane, or -1
  int next = 0, busy = 0;
  // The lanes' numbers, 0 to W - 1, to pick a lane by.
  V lane_number = V{};
  for (int l = 0; l < W; ++l) lane_number[l] = l;
  // Puts the next waiting case, or none, in lane l of group g. (A blend of
  // whole vectors: a store into one lane would stall the step's next load.)
  const auto take = [&](int g, int l) {
    const M lane = lane_number == l;
    double x1 = kNaN, y1 = kNaN, x2 = kNaN, y2 = kNaN, ccx = kNaN, ccy = kNaN;
    double steps_left = kNone;
    held[g][l] = -1;
    if (next < count) {
      const Case& c = *cases[next];
      x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2, ccx = c.cx, ccy = c.cy;
      steps_left = kSearchSteps;
      held[g][l] = next++;
      ++busy;
    }
    ax[g] = pick(lane, splat<V>(x1), ax[g]);
    ay[g] = pick(lane, splat<V>(y1), ay[g]);
    bx[g] = pick(lane, splat<V>(x2), bx[g]);
    by[g] = pick(lane, splat<V>(y2), by[g]);
    cx[g] = pick(lane, splat<V>(ccx), cx[g]);
    cy[g] = pick(lane, splat<V>(ccy), cy[g]);
    left[g] = pick(lane, splat<V>(steps_left), left[g]);
  };
  for (int g = 0; g < G; ++g) {
    ax[g] = ay[g] = bx[g] = by[g] = cx[g] = cy[g] = left[g] = V{};
    for (int l = 0; l < W; ++l) take(g, l);
  }
  while (busy > 0) {
    for (int k = 0; k < K; ++k) {
      // One step of every group, each operation for all groups in turn, so
      // that the groups' chains of dependent operations run interleaved.
      V m1x[G], m1y[G], m2x[G], m2y[G], d1[G], d2[G];
      for (int g = 0; g < G; ++g) m1x[g] = (2 * ax[g] + bx[g]) / 3;
      for (int g = 0; g < G; ++g) m1y[g] = (2 * ay[g] + by[g]) / 3;
      for (int g = 0; g < G; ++g) m2x[g] = (ax[g] + 2 * bx[g]) / 3;
      for (int g = 0; g < G; ++g) m2y[g] = (ay[g] + 2 * by[g]) / 3;
      for (int g = 0; g < G; ++g) {
        const V dx = m1x[g] - cx[g], dy = m1y[g] - cy[g];
        d1[g] = root(dx * dx + dy * dy);
      }
      for (int g = 0; g < G; ++g) {
        const V dx = m2x[g] - cx[g], dy = m2y[g] - cy[g];
        d2[g] = root(dx * dx + dy * dy);
      }
      for (int g = 0; g < G; ++g) {
        // d2 > d1 is false for a tie and for NaN: then A moves.
        const M farther = d2[g] > d1[g];
        const M running = left[g] > 0;
        // Why a case may stop where a step leaves A and B bit for bit as they
        // were: a step depends on A, B and the centre alone, so every later
        // step leaves them so too, and A is already A after 200 steps.
        // Unchanged: the point that moves keeps its bits, and is no NaN
        // (equal bits and equal values; B moves only to a point with no NaN,
        // d2 > d1 being ordered).
        const M still =
            farther ? same_bits(m2x[g], bx[g]) & same_bits(m2y[g], by[g])
                    : same_bits(m1x[g], ax[g]) & same_bits(m1y[g], ay[g]) &
                          (m1x[g] == ax[g]) & (m1y[g] == ay[g]);
        const M move_a = running & ~farther, move_b = running & farther;
        ax[g] = pick(move_a, m1x[g], ax[g]);
        ay[g] = pick(move_a, m1y[g], ay[g]);
        bx[g] = pick(move_b, m2x[g], bx[g]);
        by[g] = pick(move_b, m2y[g], by[g]);
        const V counted = left[g] - 1;
        left[g] = pick(running, pick(still, -counted, counted), left[g]);
      }
    }
    for (int g = 0; g < G; ++g) {
      const M stopped = left[g] <= 0;
      if (!any(stopped)) continue;
      for (int l = 0; l < W; ++l) {
        const int i = held[g][l];
        if (stopped[l] == 0 || i < 0) continue;
        answers[i] = dist(ax[g][l], ay[g][l], cx[g][l], cy[g][l]) > cases[i]->r;
        if (steps != nullptr) {
          steps[i] =
              kSearchSteps - static_cast<int>(__builtin_fabs(left[g][l]));
        }
        --busy;
        take(g, l);
      }
    }
  }
}

}  // namespace

// W lanes as wide as the instruction set's vectors, in as many groups as
// its registers hold (measured), a look every 16 steps.
#if defined(ZQ_LANES_AVX512)
void search_lanes_avx512(const Case* const* cases, int count, int* answers,
                         int* steps) {
  search_lanes<8, kAvx512Lanes / 8, 16>(cases, count, answers, steps);
}
#elif defined(ZQ_LANES_AVX2)
void search_lanes_avx2(const Case* const* cases, int count, int* answers,
                       int* steps) {
  search_lanes<4, kAvx2Lanes / 4, 16>(cases, count, answers, steps);
}
#else
void search_lanes_baseline(const Case* const* cases, int count, int* answers,
                           int* steps) {
  search_lanes<2, kBaselineLanes / 2, 16>(cases, count, answers, steps);
}
#endif

}  // namespace zq
