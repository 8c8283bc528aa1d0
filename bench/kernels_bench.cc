// Google Benchmark timings of the solvers' kernels: the distance, one plain
// search, the search in lanes for each variant this processor runs (with
// the mean steps a case takes), the decision for a window of each kind of
// case, and the reader on a file in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "read/case_reader.h"
#include "run/solver_run.h"
#include "solve/answer_words.h"
#include "solve/closed_form.h"
#include "solve/endpoint_rule.h"
#include "solve/fast_search.h"
#include "solve/full_answers.h"
#include "solve/geometry.h"
#include "solve/search.h"

namespace zq {
namespace {

std::vector<Case> make_cases(Kind kind, int n) {
  CaseGenerator generator(kind, 42);
  std::vector<Case> cases(n);
  for (Case& c : cases) c = generator.next();
  return cases;
}

void BM_Dist(benchmark::State& state) {
  const std::vector<Case> cases = make_cases(Kind::kMixed, 1024);
  std::size_t i = 0;
  while (state.KeepRunning()) {
    const Case& c = cases[i++ & 1023];
    benchmark::DoNotOptimize(dist(c.x1, c.y1, c.cx, c.cy));
  }
}
BENCHMARK(BM_Dist);

void BM_SearchPlain(benchmark::State& state) {
  const std::vector<Case> cases = make_cases(Kind::kTangent, 1024);
  std::size_t i = 0;
  while (state.KeepRunning())
    benchmark::DoNotOptimize(search_index(cases[i++ & 1023]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchPlain);

// The cases of `kind` that reach the search (neither the ends nor the
// closed form settle them).
std::vector<Case> searched_cases(Kind kind, int n) {
  CaseGenerator generator(kind, 42);
  std::vector<Case> cases;
  while (static_cast<int>(cases.size()) < n) {
    const Case c = generator.next();
    if (!endpoint_rule(c) && closed_form_index(c) == kUnanswered) {
      cases.push_back(c);
    }
  }
  return cases;
}

// One variant of the search in lanes (range(0): its place among those
// built in, widest first) on a window of the searched cases of a kind
// (range(1): tangent, adversarial): the time a case, and the mean steps a
// case takes.
void BM_SearchLanes(benchmark::State& state) {
  const std::vector<SearchVariant> variants = runnable_search_variants();
  if (state.range(0) >= static_cast<std::int64_t>(variants.size())) {
    state.SkipWithError("not built in, or not run by this processor");
    return;
  }
  const SearchVariant& variant = variants[state.range(0)];
  const Kind kind = state.range(1) == 0 ? Kind::kTangent : Kind::kAdversarial;
  const std::vector<Case> cases = searched_cases(kind, SolverRun::kMaxWindow);
  std::vector<const Case*> pointers(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) pointers[i] = &cases[i];
  std::vector<int> answers(cases.size()), steps(cases.size());
  const int n = static_cast<int>(pointers.size());
  while (state.KeepRunning()) {
    variant.search(pointers.data(), n, answers.data(), steps.data());
    benchmark::DoNotOptimize(answers.data());
  }
  long long total = 0;
  for (const int s : steps) total += s;
  const double done = double(state.iterations()) * n;
  state.SetItemsProcessed(static_cast<std::int64_t>(done));
  state.counters["steps"] = double(total) / n;
  state.counters["case"] = benchmark::Counter(
      done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(variant.name) +
                 (kind == Kind::kTangent ? " tangent" : " adversarial"));
}
// The variants of x86-64: AVX-512, AVX2, the baseline.
BENCHMARK(BM_SearchLanes)->ArgsProduct({{0, 1, 2}, {0, 1}});

// full_answers on one window of cases of the kind given by range(0).
void BM_Decide(benchmark::State& state) {
  const Kind kinds[] = {Kind::kSearched, Kind::kEndpoint, Kind::kTangent,
                        Kind::kAdversarial};
  const Kind kind = kinds[state.range(0)];
  const std::vector<Case> cases = make_cases(kind, SolverRun::kMaxWindow);
  std::vector<int> answers(cases.size());
  while (state.KeepRunning()) {
    full_answers(cases.data(), static_cast<int>(cases.size()), answers.data());
    benchmark::DoNotOptimize(answers.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(cases.size()));
  const char* names[] = {"searched", "endpoint", "tangent", "adversarial"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_Decide)->DenseRange(0, 3);

// The reader on a case file held in memory.
void BM_Reader(benchmark::State& state) {
  const int n = 20000;
  std::string text = std::to_string(n) + "\n";
  for (const Case& c : make_cases(Kind::kMixed, n)) {
    char line[160];
    std::snprintf(line, sizeof line, "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n",
                  c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2);
    text += line;
  }
  while (state.KeepRunning()) {
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    CaseReader reader(file, "zq.in");
    Failure error;
    int count = 0;
    Case c;
    reader.read_count(&count, &error);
    for (int i = 0; i < count; ++i) reader.read_case(i + 1, count, &c, &error);
    benchmark::DoNotOptimize(c);
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Reader);

}  // namespace
}  // namespace zq

BENCHMARK_MAIN();
