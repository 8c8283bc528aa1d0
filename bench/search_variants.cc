// Runs zq_full once with each variant of the search that this processor
// runs, on "zq.in" of the working directory, and keeps each run's answers as
// "zq.out.VARIANT" (the programs themselves always take the widest). Prints
// a line a variant: the cases, how many the search settled, the mean steps
// it took for one, the run's seconds and microseconds a case, and the
// search's own microseconds a searched case.
//
//   zq_search_variants
//
// Exit status 0 when every run succeeded, else that of the first that
// failed (its message on standard error).
#include <chrono>
#include <cstdio>
#include <string>

#include "run/full_run.h"
#include "solve/fast_search.h"
#include "solve/full_answers.h"

namespace {

using Clock = std::chrono::steady_clock;

// The variant of the run under way (a decision takes no context of its
// own), what its search did, and the time spent in it.
zq::SearchCases g_search = nullptr;
zq::SearchTally g_tally;
Clock::duration g_searching{};
long long g_cases = 0;

void timed_search(const zq::Case* const* cases, int count, int* answers,
                  int* steps) {
  const Clock::time_point start = Clock::now();
  g_search(cases, count, answers, steps);
  g_searching += Clock::now() - start;
}

void decide(const zq::Case* cases, int count, int* answers) {
  g_cases += count;
  zq::full_answers_by(timed_search, cases, count, answers, &g_tally);
}

}  // namespace

int main() {
  std::printf("%-9s %10s %10s %7s %9s %8s %10s\n", "variant", "cases",
              "searched", "steps", "run_s", "us/case", "us/search");
  for (const zq::SearchVariant& variant : zq::runnable_search_variants()) {
    g_search = variant.search;
    g_tally = {};
    g_searching = {};
    g_cases = 0;
    const Clock::time_point start = Clock::now();
    const int status = zq::run_full("zq_search_variants", decide);
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) return status;
    const std::string kept = std::string("zq.out.") + variant.name;
    if (std::rename("zq.out", kept.c_str()) != 0) {
      std::perror(
          ("zq_search_variants: cannot rename zq.out to " + kept).c_str());
      return 1;
    }
    std::printf("%-9s %10lld %10lld ", variant.name, g_cases, g_tally.cases);
    if (g_tally.cases > 0) {
      std::printf("%7.1f ", double(g_tally.steps) / double(g_tally.cases));
    } else {
      std::printf("%7s ", "-");
    }
    std::printf("%9.4f %8.3f ", seconds,
                g_cases > 0 ? seconds * 1e6 / double(g_cases) : 0.0);
    if (g_tally.cases > 0) {
      std::printf("%10.3f\n",
                  std::chrono::duration<double>(g_searching).count() * 1e6 /
                      double(g_tally.cases));
    } else {
      std::printf("%10s\n", "-");
    }
  }
  return 0;
}
