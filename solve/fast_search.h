// The nearest-point search of search.h on many cases at once, each answered
// bit for bit as search_index answers it, many times faster.
//
// The search is a chain of dependent divisions and square roots, so one
// case leaves the processor's dividers idle most of the time. Here the steps
// of many cases run side by side in vector lanes; vector division and square
// root round exactly as the scalar ones, and every step is the same sequence
// of operations as in search_index, so every lane goes where that case's own
// search goes. Two things more:
//
// - A case stops at the first step that leaves its A and B, bit for bit, as
//   they were (and neither holds a NaN): a step depends on A, B and the
//   centre alone, so every later step would leave them so too, and the
//   answer from A is the one the 200 steps give.
// - A lane whose case stops takes the next case waiting, so no lane idles
//   while others run on; the answers still go to each case's own place.
// - Far from the nearest point a step's comparison d2 > d1 is settled by
//   the squared distances alone, and a first pass runs each case without
//   square roots while they settle it; a second takes it on from there.
// - Where the lanes have a fused multiply-add, the division by 3 is two of
//   them and a multiplication, rounded exactly as the division rounds,
//   for ends up to 1e300 in magnitude; a case with an end beyond that is
//   divided as written, in a pass of its own.
//
// The lanes are as wide as the processor allows: one program holds the
// search built for several instruction sets and takes the widest this
// processor runs.
#ifndef ZQ_SOLVE_FAST_SEARCH_H_
#define ZQ_SOLVE_FAST_SEARCH_H_

#include <vector>

#include "solve/case.h"

namespace zq {

// A search of `count` cases (any number, 0 too): sets answers[i] to
// search_index(*cases[i]) and, unless `steps` is null, steps[i] to the
// number of steps case i took (1 to kSearchSteps).
using SearchCases = void (*)(const Case* const* cases, int count, int* answers,
                             int* steps);

// The search built for one instruction set.
struct SearchVariant {
  const char* name;  // "avx512", "avx2", "baseline" (x86-64) or "portable"
  int lanes;         // the cases it runs side by side
  SearchCases search;
  // x[i] / 3 into out[i] for each i below n, as the search's steps divide:
  // for the tests.
  void (*thirds)(const double* x, int n, double* out);
};

// The variants built into this program that this processor can run, the
// widest first. There is always at least one.
std::vector<SearchVariant> runnable_search_variants();

// The first of them, found once.
const SearchVariant& widest_search_variant();

}  // namespace zq

#endif  // ZQ_SOLVE_FAST_SEARCH_H_
