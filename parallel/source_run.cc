#include "parallel/source_run.h"

#include "run/partial_run.h"

namespace zq {

bool check_compressed(Batch& batch, CaseSource& source, bool ok,
                      const std::function<bool()>& stop) {
  const std::string& name = batch.reader().name();
  // What the case file holds is named so: "NAME:LINE: ...", "NAME: ended
  // after ...". (Not a stop, nor a failure to read or write.)
  const bool fault =
      !ok && !batch.file_failed() && !batch.failure_of_a_file() &&
      batch.first_failure().compare(0, name.size() + 1, name + ":") == 0;
  // "NAME: ended after ...": the bytes ended before the count.
  const bool ended = fault && batch.first_failure().compare(0, name.size() + 2,
                                                            name + ": ") == 0;
  const int damage = damage_to_report(source, ok, fault, ended, stop);
  if (damage == 0) return ok;
  if (ok) {
    batch.add_failure(read_failure_message(name, damage), true);
  } else {
    batch.replace_failures(read_failure_message(name, damage), true);
  }
  return false;
}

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
