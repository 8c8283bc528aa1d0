#include "zq_full/fast_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/geometry.h"
#include "zq_full/search.h"

namespace zq {
namespace {

// Two lanes of doubles, and the mask that a comparison of two gives.
typedef double Pair __attribute__((vector_size(16)));
typedef std::int64_t Mask __attribute__((vector_size(16)));

constexpr int kPairs = 8;
constexpr int kLanes = 2 * kPairs;

Pair root(Pair s) { return Pair{std::sqrt(s[0]), std::sqrt(s[1])}; }

// Lane by lane, `a` where `mask` is set, else `b`.
Pair pick(Mask mask, Pair a, Pair b) {
  return reinterpret_cast<Pair>((reinterpret_cast<Mask>(a) & mask) |
                                (reinterpret_cast<Mask>(b) & ~mask));
}

// The search for `count` cases (1 to kLanes) side by side; lanes past the
// real cases repeat the last one.
void search_lanes(const Case* const* cases, int count, int* answers) {
  Pair ax[kPairs], ay[kPairs], bx[kPairs], by[kPairs], cx[kPairs], cy[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    const Case& c0 = *cases[std::min(2 * p, count - 1)];
    const Case& c1 = *cases[std::min(2 * p + 1, count - 1)];
    ax[p] = Pair{c0.x1, c1.x1}, ay[p] = Pair{c0.y1, c1.y1};
    bx[p] = Pair{c0.x2, c1.x2}, by[p] = Pair{c0.y2, c1.y2};
    cx[p] = Pair{c0.cx, c1.cx}, cy[p] = Pair{c0.cy, c1.cy};
  }
  for (int step = 0; step < kSearchSteps; ++step) {
    for (int p = 0; p < kPairs; ++p) {
      const Pair m1x = (2 * ax[p] + bx[p]) / 3, m1y = (2 * ay[p] + by[p]) / 3;
      const Pair m2x = (ax[p] + 2 * bx[p]) / 3, m2y = (ay[p] + 2 * by[p]) / 3;
      const Pair d1x = m1x - cx[p], d1y = m1y - cy[p];
      const Pair d2x = m2x - cx[p], d2y = m2y - cy[p];
      // d2 > d1 is false for a tie and for NaN: then A moves.
      const Mask farther =
          root(d2x * d2x + d2y * d2y) > root(d1x * d1x + d1y * d1y);
      ax[p] = pick(farther, ax[p], m1x);
      ay[p] = pick(farther, ay[p], m1y);
      bx[p] = pick(farther, m2x, bx[p]);
      by[p] = pick(farther, m2y, by[p]);
    }
  }
  for (int l = 0; l < count; ++l) {
    const Case& c = *cases[l];
    const double x = ax[l / 2][l % 2], y = ay[l / 2][l % 2];
    answers[l] = dist(x, y, c.cx, c.cy) > c.r ? 1 : 0;
  }
}

}  // namespace

void search_indices(const Case* const* cases, int count, int* answers) {
  // A pass of the lanes costs about four plain searches: a short tail goes
  // the plain way.
  constexpr int kFewest = 4;
  int i = 0;
  for (; count - i >= kFewest; i += kLanes) {
    search_lanes(cases + i, std::min(kLanes, count - i), answers + i);
  }
  for (; i < count; ++i) answers[i] = search_index(*cases[i]);
}

}  // namespace zq
