#include "decompress/checked_steps.h"

#include "zq_partial/run.h"

namespace zq {

bool checked_steps(Batch& batch, CaseSource& source, const Solver& solver,
                   bool reply, const ParallelOptions& options,
                   const std::function<bool()>& stop) {
  bool read_cases = false;
  const auto answer = [&](Batch& b, int n) {
    read_cases = true;
    return answer_in_parallel(b, n, solver, options);
  };
  bool ok = false;
  if (reply) {
    ok = answer_by_the_ends(batch, answer);
  } else {
    int n = 0;
    ok = batch.read_count(&n) && answer(batch, n);
  }
  // A count that fails is read too; the reply reads nothing more.
  if (ok && !read_cases) return true;
  return check_compressed(batch, source, ok, stop);
}

}  // namespace zq
