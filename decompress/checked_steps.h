// The steps of zq_full or zq_partial on many threads (parallel/
// parallel_run.h) on a case file that may be compressed, its compressed
// data checked once the cases are read (check_compressed).
#ifndef ZQ_DECOMPRESS_CHECKED_STEPS_H_
#define ZQ_DECOMPRESS_CHECKED_STEPS_H_

#include <functional>

#include "common/batch.h"
#include "decompress/case_source.h"
#include "parallel/parallel_run.h"
#include "parallel/solver.h"

namespace zq {

// Reads the count and answers the cases with `solver`; with `reply`,
// zq_partial's reply to a count of 3 instead of its cases, which reads
// nothing more. `stop` as for check_compressed.
bool checked_steps(Batch& batch, CaseSource& source, const Solver& solver,
                   bool reply, const ParallelOptions& options,
                   const std::function<bool()>& stop = {});

}  // namespace zq

#endif  // ZQ_DECOMPRESS_CHECKED_STEPS_H_
