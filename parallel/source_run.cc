#include "parallel/source_run.h"

#include "run/partial_run.h"

namespace zq {

bool check_compressed(SolverRun& run, CaseSource& source, bool ok,
                      const std::function<bool()>& stop) {
  // What the case file holds (not a stop, nor a failure to read or write).
  const Failure& first = run.first_failure();
  const bool fault = !ok && !run.file_failed() && !run.failure_of_a_file() &&
                     first.kind == FailureKind::kCaseFile;
  // With no line, "NAME: ended after ...": the bytes ended before the count.
  const bool ended = fault && first.line == 0;
  const int damage = damage_to_report(source, ok, fault, ended, stop);
  if (damage == 0) return ok;
  const Failure failure = read_failure(run.reader().name(), damage);
  if (ok) {
    run.add_failure(failure);
  } else {
    run.replace_failures(failure);
  }
  return false;
}

bool answer_case_source(SolverRun& run, CaseSource& source,
                        const Solver& solver, bool reply,
                        const ParallelOptions& options,
                        const std::function<bool()>& stop) {
  bool read_cases = false;
  const auto answer = [&](SolverRun& b, int n) {
    read_cases = true;
    return answer_in_parallel(b, n, solver, options);
  };
  bool ok = false;
  if (reply) {
    ok = answer_by_the_ends(run, answer);
  } else {
    int n = 0;
    ok = run.read_count(&n) && answer(run, n);
  }
  // A count that fails is read too; the reply reads nothing more.
  if (ok && !read_cases) return true;
  return check_compressed(run, source, ok, stop);
}

}  // namespace zq
