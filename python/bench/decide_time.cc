// Times the library's decision alone on the cases of a case file, as the
// yardstick for zq.full in Python (python/bench_full.py):
//
//   zq_decide_time FILE [RUNS]
//
// prints the best of RUNS (default 5) wall times of one zq::full call over
// all the cases, in seconds, and how many answers were YES.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "zq/zq.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zq_decide_time FILE [RUNS]\n");
    return 2;
  }
  const long runs =
      argc == 3 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 5;
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  zq::Reader reader(file, argv[1]);
  std::vector<zq::Case> cases;
  std::string error;
  for (;;) {
    const std::size_t had = cases.size();
    cases.resize(had + 65536);
    const std::size_t got =
        reader.read_cases(cases.data() + had, 65536, &error);
    cases.resize(had + got);
    if (got < 65536) break;
  }
  std::fclose(file);
  if (!error.empty()) {
    std::fprintf(stderr, "zq_decide_time: %s\n", error.c_str());
    return 1;
  }
  const std::unique_ptr<zq::Answer[]> yes(new zq::Answer[cases.size() + 1]);
  double best = 1e300;
  for (long run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    zq::full(cases.data(), cases.size(), yes.get());
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  const long yes_count =
      std::count(yes.get(), yes.get() + cases.size(), zq::Answer::kYes);
  std::printf("%zu cases %.6f s %ld yes\n", cases.size(), best, yes_count);
  return 0;
}
