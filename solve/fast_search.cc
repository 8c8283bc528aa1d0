#include "solve/fast_search.h"

#include "solve/search_lanes.h"

namespace zq {

std::vector<SearchVariant> runnable_search_variants() {
  std::vector<SearchVariant> variants;
  // The build defines ZQ_WIDE_LANES where it builds the AVX2 and AVX-512
  // kernels in (x86-64); a build without them has the baseline alone.
#if defined(ZQ_WIDE_LANES)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("fma")) {
    variants.push_back(
        {"avx512", kAvx512Lanes, search_lanes_avx512, thirds_avx512});
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    variants.push_back({"avx2", kAvx2Lanes, search_lanes_avx2, thirds_avx2});
  }
#endif
#if defined(__x86_64__)
  variants.push_back(
      {"baseline", kBaselineLanes, search_lanes_baseline, thirds_baseline});
#else
  variants.push_back(
      {"portable", kBaselineLanes, search_lanes_baseline, thirds_baseline});
#endif
  return variants;
}

const SearchVariant& widest_search_variant() {
  static const SearchVariant widest = runnable_search_variants().front();
  return widest;
}

}  // namespace zq
