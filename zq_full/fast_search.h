// The nearest-point search of search.h on many cases at once, each answered
// bit for bit as search_index answers it, several times faster.
//
// The search is a chain of dependent divisions and square roots, so one
// case leaves the processor's dividers idle most of the time. Here the steps
// of 16 cases run side by side, in pairs of lanes that the compiler puts in
// vector registers; vector division and square root round exactly as the
// scalar ones, and every step is the same sequence of operations as in
// search_index, so every lane ends where that case's own search ends.
#ifndef ZQ_FULL_FAST_SEARCH_H_
#define ZQ_FULL_FAST_SEARCH_H_

#include "common/case.h"

namespace zq {

// Sets answers[i] to search_index(*cases[i]) for each i below `count`.
void search_indices(const Case* const* cases, int count, int* answers);

}  // namespace zq

#endif  // ZQ_FULL_FAST_SEARCH_H_
