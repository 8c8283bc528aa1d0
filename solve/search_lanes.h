// The kernel of the search in lanes (fast_search.h), one function for each
// instruction set it is built for; fast_search.cc chooses among them.
#ifndef ZQ_SOLVE_SEARCH_LANES_H_
#define ZQ_SOLVE_SEARCH_LANES_H_

#include "solve/case.h"

namespace zq {

// The cases each runs side by side.
inline constexpr int kBaselineLanes = 16;
inline constexpr int kAvx2Lanes = 16;
inline constexpr int kAvx512Lanes = 24;

// Each is a SearchCases of fast_search.h. The baseline needs only what
// every processor of the architecture has; the others need AVX2, or
// AVX-512 (F, DQ, VL and BW), and are built on x86-64 alone.
void search_lanes_baseline(const Case* const* cases, int count, int* answers,
                           int* steps);
void search_lanes_avx2(const Case* const* cases, int count, int* answers,
                       int* steps);
void search_lanes_avx512(const Case* const* cases, int count, int* answers,
                         int* steps);

// Each sets out[i] to x[i] / 3 as the steps of its kernel divide, for each i
// below n: for the tests, which hold it to the division's rounding.
void thirds_baseline(const double* x, int n, double* out);
void thirds_avx2(const double* x, int n, double* out);
void thirds_avx512(const double* x, int n, double* out);

}  // namespace zq

#endif  // ZQ_SOLVE_SEARCH_LANES_H_
