// Built once for each instruction set that the lanes are offered in, with
// that set's compiler flags and one of ZQ_LANES_AVX512 or ZQ_LANES_AVX2
// defined; with neither, the baseline. Nothing here but the kernel, in an
// unnamed namespace, builtins and the static dist() of geometry.h: no
// inline function that another file could come to call is built with the
// wider instructions.
#include "solve/search_lanes.h"

#include <cstdint>
#include <type_traits>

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

// Where the instruction set fuses a multiplication and an addition into one
// rounding (x86-64 with FMA, as the AVX2 and AVX-512 builds have; aarch64;
// s390x), a division by 3 needs no divider: see third(). Elsewhere the
// lanes divide.
#if defined(__FMA__) || defined(__aarch64__) || defined(__s390x__)
#define ZQ_LANES_FUSED 1
#endif

#if defined(ZQ_LANES_FUSED)
// Lane by lane, a * b + c with one rounding.
template <typename V>
ZQ_INLINE V fused(const V& a, const V& b, const V& c) {
  V r = c;
  for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(double)); ++l) {
    r[l] = __builtin_fma(a[l], b[l], c[l]);
  }
  return r;
}
#endif

// Lane by lane, x / 3 as the division rounds it, bit for bit, for every x
// of at most kTamed in magnitude, or NaN. With a fused multiply-add and no
// division (unless kDivide): q = x * c, where c is 1/3 rounded, lies within
// an ulp of x / 3; the excess 3q - x is then exactly a double, and fused()
// gives it exactly; q - (3q - x) * c, rounded once, is x / 3 rounded,
// because x / 3 (whose binary digits repeat) lies at least a sixth of an
// ulp from every point halfway between two doubles, and that sum misses
// x / 3 by less than 2^-53 ulp (subnormal quotients alike, on their fixed
// grid). The signs of zeros come out as the division's: x = -0 gives
// excess +0 and q - (+0) c = -0 - (+0) = -0. An infinite x would give NaN.
template <bool kDivide, typename V>
ZQ_INLINE V third(const V& x) {
#if defined(ZQ_LANES_FUSED)
  if (!kDivide) {
    constexpr double kThird = 1.0 / 3;
    const V q = x * kThird;
    const V excess = fused(q, splat<V>(3.0), -x);
    return fused(excess, splat<V>(-kThird), q);
  }
#endif
  return x / 3;
}

// The largest magnitude of an end's coordinate for which the steps divide
// by third() without the divider: its points stay within the box of the
// ends (give or take 2^-43 of their magnitude over the 200 steps), so that
// every sum 2A + B, A + 2B stays below 4e300, finite.
constexpr double kTamed = 1e300;

// Lane by lane, 2 a + b as the search sums it, 2 * a rounded and then the
// sum (A + 2B being twice_plus(B, A): the sum commutes). Where the lanes
// fuse (unless kDivide), |a| stays near kTamed or below (within 2^-43 of the
// ends' box, as there), and 2 * a is exact (far from overflow; a
// doubling is exact at every exponent, subnormal too), so the sum rounded
// once after the exact product, in one fused multiply-add, is that sum bit
// for bit, the sign of a zero too: with one operation of latency less on
// each step's chain.
template <bool kDivide, typename V>
ZQ_INLINE V twice_plus(const V& a, const V& b) {
#if defined(ZQ_LANES_FUSED)
  if (!kDivide) return fused(a, splat<V>(2.0), b);
#endif
  return 2 * a + b;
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

// A case part of the way through its search: A and B as the steps so far
// left them, and the steps still to take.
struct Underway {
  double ax, ay, bx, by;
  int left;   // 1 to kSearchSteps
  int index;  // the case's place among those searched
};

// Far enough apart that their square roots differ: s2 > s1 * kApart +
// kApartFloor, however rounded. For a normal s1, s2 > s1 * kApart makes
// s2 / s1 > 1 + 7 * 2^-53, so that the root of s2 exceeds that of s1 by
// more than 3 * 2^-53 of it, past any rounding of either; for a smaller
// one, s2 > kApartFloor > 2 s1. And the root is monotonic: from s2 <= s1,
// the root of s2 is at most that of s1.
constexpr double kApart = 1 + 0x1p-50;
constexpr double kApartFloor = 0x1p-1020;

// Lane by lane, whether s2 > s1 * kApart + kApartFloor.
template <typename V>
ZQ_INLINE auto apart(const V& s1, const V& s2) {
#if defined(ZQ_LANES_FUSED)
  return s2 > fused(s1, splat<V>(kApart), splat<V>(kApartFloor));
#else
  return s2 > s1 * kApart + kApartFloor;
#endif
}

// A running case's `left` less this: the case is set aside (kEarly).
constexpr double kSetAside = 1000;

// The search of SearchCases in G groups of W lanes, K steps between looks
// at which lanes have stopped, each step either a group at a time
// (kByGroup) or each operation for every group in turn, in one of three
// passes.
//
// The comparison of a step, d2 > d1, is that of the squared distances
// while they lie apart (kApart), or while s2 <= s1; only closer to the
// nearest point do their roots decide it. The first pass (kEarly) takes the
// cases from their ends and runs each, without any square root, up to the
// first step whose squares do not settle it, and sets it aside there,
// untaken, in `aside` (*set_aside of them); the second (kLate) takes those
// from where they were left and runs them to the end with the roots. A case
// with an end beyond kTamed goes at once to `untamed` (*set_apart of them),
// and the third pass (kUntamed) runs it from its ends with the roots and
// the divider. Each step that any takes is the plain step, bit for bit.
//
// A lane holds one case from its first step to its last (or its setting
// aside), then the next case waiting. A case stops at the first step that
// leaves A and B unchanged, or at the 200th; from then on its lane is frozen
// (it would not move anyway, except after the 200th step) until the next
// look answers the case and gives the lane a new one. `left` counts a
// running case's steps down to 0, and is negated (so never above 0) where
// it stops, less kSetAside where it is set aside. A lane with no case left
// holds NaN and -infinity.
enum class Pass {
  kEarly,    // from the ends, without roots, the untamed set aside at once
  kLate,     // the cases set aside, with roots
  kUntamed,  // those of an end beyond kTamed, with roots and the divider
};

template <int W, int G, int K, bool kByGroup, Pass kPass>
ZQ_INLINE void search_pass(const Case* const* cases, int count,
                           const Underway* resumed, int* answers, int* steps,
                           Underway* aside, int* set_aside, Underway* untamed,
                           int* set_apart) {
  constexpr bool kEarly = kPass == Pass::kEarly;
  constexpr bool kDivide = kPass == Pass::kUntamed;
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
    if (kEarly) {
      // An end beyond kTamed: to the divider, untaken.
      while (next < count) {
        const Case& c = *cases[next];
        if (__builtin_fabs(c.x1) <= kTamed && __builtin_fabs(c.y1) <= kTamed &&
            __builtin_fabs(c.x2) <= kTamed && __builtin_fabs(c.y2) <= kTamed) {
          break;
        }
        untamed[(*set_apart)++] = {c.x1, c.y1, c.x2, c.y2, kSearchSteps, next};
        ++next;
      }
    }
    if (next < count) {
      int i = next;
      if (kEarly) {
        const Case& c = *cases[i];
        x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        steps_left = kSearchSteps;
      } else {
        const Underway& u = resumed[next];
        i = u.index;
        x1 = u.ax, y1 = u.ay, x2 = u.bx, y2 = u.by;
        steps_left = u.left;
      }
      ccx = cases[i]->cx, ccy = cases[i]->cy;
      held[g][l] = i;
      ++next;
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
    // One step of S groups from `first`, each operation for all of them in
    // turn, so that their chains of dependent operations run interleaved.
    const auto step = [&](auto span, int first) {
      constexpr int S = decltype(span)::value;
      V* const a_x = ax + first;
      V* const a_y = ay + first;
      V* const b_x = bx + first;
      V* const b_y = by + first;
      V* const c_x = cx + first;
      V* const c_y = cy + first;
      V* const lefts = left + first;
      V m1x[S], m1y[S], m2x[S], m2y[S], s1[S], s2[S];
      for (int g = 0; g < S; ++g)
        m1x[g] = third<kDivide>(twice_plus<kDivide>(a_x[g], b_x[g]));
      for (int g = 0; g < S; ++g)
        m1y[g] = third<kDivide>(twice_plus<kDivide>(a_y[g], b_y[g]));
      for (int g = 0; g < S; ++g)
        m2x[g] = third<kDivide>(twice_plus<kDivide>(b_x[g], a_x[g]));
      for (int g = 0; g < S; ++g)
        m2y[g] = third<kDivide>(twice_plus<kDivide>(b_y[g], a_y[g]));
      for (int g = 0; g < S; ++g) {
        const V dx = m1x[g] - c_x[g], dy = m1y[g] - c_y[g];
        s1[g] = dx * dx + dy * dy;
      }
      for (int g = 0; g < S; ++g) {
        const V dx = m2x[g] - c_x[g], dy = m2y[g] - c_y[g];
        s2[g] = dx * dx + dy * dy;
      }
      for (int g = 0; g < S; ++g) {
        // d2 > d1 is false for a tie and for NaN: then A moves.
        M farther;
        M running = lefts[g] > 0;
        if (kEarly) {
          farther = s2[g] > s1[g];
          const M settled = ~farther | apart(s1[g], s2[g]);
          lefts[g] = pick(running & ~settled, lefts[g] - kSetAside, lefts[g]);
          running &= settled;
        } else {
          farther = root(s2[g]) > root(s1[g]);
        }
        // Why a case may stop where a step leaves A and B bit for bit as they
        // were: a step depends on A, B and the centre alone, so every later
        // step leaves them so too, and A is already A after 200 steps.
        // Unchanged: the point that moves keeps its bits, and is no NaN
        // (equal bits and equal values; B moves only to a point with no NaN,
        // d2 > d1 being ordered). Only the untamed can hold a NaN: tamed ends
        // are finite, and so are the points between them.
        M still = farther
                      ? same_bits(m2x[g], b_x[g]) & same_bits(m2y[g], b_y[g])
                      : same_bits(m1x[g], a_x[g]) & same_bits(m1y[g], a_y[g]);
        if (kDivide) {
          still &= farther | ((m1x[g] == a_x[g]) & (m1y[g] == a_y[g]));
        }
        const M move_a = running & ~farther, move_b = running & farther;
        a_x[g] = pick(move_a, m1x[g], a_x[g]);
        a_y[g] = pick(move_a, m1y[g], a_y[g]);
        b_x[g] = pick(move_b, m2x[g], b_x[g]);
        b_y[g] = pick(move_b, m2y[g], b_y[g]);
        const V counted = lefts[g] - 1;
        lefts[g] = pick(running, pick(still, -counted, counted), lefts[g]);
      }
    };
    for (int k = 0; k < K; ++k) {
      if (kByGroup) {
        // A group at a time: the processor interleaves the groups itself.
        for (int g = 0; g < G; ++g) step(std::integral_constant<int, 1>{}, g);
      } else {
        step(std::integral_constant<int, G>{}, 0);
      }
    }
    for (int g = 0; g < G; ++g) {
      const M stopped = left[g] <= 0;
      if (!any(stopped)) continue;
      for (int l = 0; l < W; ++l) {
        const int i = held[g][l];
        if (stopped[l] == 0 || i < 0) continue;
        if (kEarly && left[g][l] < -kSetAside / 2) {
          aside[(*set_aside)++] = {ax[g][l],
                                   ay[g][l],
                                   bx[g][l],
                                   by[g][l],
                                   static_cast<int>(left[g][l] + kSetAside),
                                   i};
        } else {
          answers[i] =
              dist(ax[g][l], ay[g][l], cx[g][l], cy[g][l]) > cases[i]->r;
          if (steps != nullptr) {
            steps[i] =
                kSearchSteps - static_cast<int>(__builtin_fabs(left[g][l]));
          }
        }
        --busy;
        take(g, l);
      }
    }
  }
}

// The passes, on at most kBatch cases at a time (those set aside wait in
// buffers of that size).
template <int W, int G, int K, bool kByGroup>
ZQ_INLINE void search_lanes(const Case* const* cases, int count, int* answers,
                            int* steps) {
  constexpr int kBatch = 1024;
  Underway aside[kBatch], untamed[kBatch];
  for (int start = 0; start < count; start += kBatch) {
    const int n = count - start < kBatch ? count - start : kBatch;
    const Case* const* batch = cases + start;
    int* const batch_answers = answers + start;
    int* const batch_steps = steps != nullptr ? steps + start : nullptr;
    int set_aside = 0, set_apart = 0;
    search_pass<W, G, K, kByGroup, Pass::kEarly>(
        batch, n, nullptr, batch_answers, batch_steps, aside, &set_aside,
        untamed, &set_apart);
    search_pass<W, G, K, kByGroup, Pass::kLate>(
        batch, set_aside, aside, batch_answers, batch_steps, nullptr, nullptr,
        nullptr, nullptr);
    search_pass<W, G, K, kByGroup, Pass::kUntamed>(
        batch, set_apart, untamed, batch_answers, batch_steps, nullptr, nullptr,
        nullptr, nullptr);
  }
}

// thirds_*(): third() on W lanes at a time.
template <int W>
ZQ_INLINE void thirds_in_lanes(const double* x, int n, double* out) {
  using V = typename Lanes<W>::V;
  for (int start = 0; start < n; start += W) {
    V v{};
    for (int l = 0; l < W && start + l < n; ++l) v[l] = x[start + l];
    const V q = third<false>(v);
    for (int l = 0; l < W && start + l < n; ++l) out[start + l] = q[l];
  }
}

}  // namespace

// W lanes as wide as the instruction set's vectors, in as many groups as
// its registers hold, a look every 16 steps; AVX2's 16 registers hold one
// group's step and no more, and it runs them a group at a time with a look
// every 8 (each measured).
#if defined(ZQ_LANES_AVX512)
void search_lanes_avx512(const Case* const* cases, int count, int* answers,
                         int* steps) {
  search_lanes<8, kAvx512Lanes / 8, 16, false>(cases, count, answers, steps);
}
void thirds_avx512(const double* x, int n, double* out) {
  thirds_in_lanes<8>(x, n, out);
}
#elif defined(ZQ_LANES_AVX2)
void search_lanes_avx2(const Case* const* cases, int count, int* answers,
                       int* steps) {
  search_lanes<4, kAvx2Lanes / 4, 8, true>(cases, count, answers, steps);
}
void thirds_avx2(const double* x, int n, double* out) {
  thirds_in_lanes<4>(x, n, out);
}
#else
void search_lanes_baseline(const Case* const* cases, int count, int* answers,
                           int* steps) {
  search_lanes<2, kBaselineLanes / 2, 16, false>(cases, count, answers, steps);
}
void thirds_baseline(const double* x, int n, double* out) {
  thirds_in_lanes<2>(x, n, out);
}
#endif

}  // namespace zq
