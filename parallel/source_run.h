// The steps of zq_full or zq_partial on many threads (parallel/
// parallel_run.h) on a case file that may be compressed, its compressed
// data checked once the cases are read (check_compressed).
#ifndef ZQ_PARALLEL_SOURCE_RUN_H_
#define ZQ_PARALLEL_SOURCE_RUN_H_

#include <functional>

#include "decompress/case_source.h"
#include "parallel/parallel_run.h"
#include "run/solver_run.h"
#include "solve/solver.h"

namespace zq {

// After a run on `source` that read cases (`ok` when it succeeded), the
// compressed data checked to the end of the member under way, since
// damaged data can decode to cases: a run that succeeded fails when it is
// damaged; for a run that stopped at something in the case file (not a
// failure to read or write it), the damage is its failure instead, for the
// bytes it decoded to are no fault of the case file. Returns whether the
// run succeeded. `stop` as for damage_in_this_member.
bool check_compressed(SolverRun& run, CaseSource& source, bool ok,
                      const std::function<bool()>& stop = {});

// Reads the count and answers the cases with `solver`; with `reply`,
// zq_partial's reply to a count of 3 instead of its cases, which reads
// nothing more. `stop` as for check_compressed.
bool answer_case_source(SolverRun& run, CaseSource& source,
                        const Solver& solver, bool reply,
                        const ParallelOptions& options,
                        const std::function<bool()>& stop = {});

}  // namespace zq

#endif  // ZQ_PARALLEL_SOURCE_RUN_H_
