// Answers the cases of a case file on many threads, with the answers,
// messages and answer file of the one-thread run.
//
// One thread reads the file as it comes, a block at a time, counts each
// block's token starts and line ends, and so cuts it into parts at cases'
// first tokens, each part with its phase (its first case's number and line).
// Worker threads answer the parts as they fill (parallel/part.h); the
// calling thread gives their answers to the run's answer sink in case order
// and stops at the first failure in file order, whichever thread met it
// first: a later part's answers and failures are dropped. Reading stops
// once the last counted case has ended, so a pipe is not waited on for
// bytes that do not matter. Memory is a few blocks a thread, whatever the
// file's size; a token longer than a block passes through its part in
// pieces.
#ifndef ZQ_PARALLEL_PARALLEL_RUN_H_
#define ZQ_PARALLEL_PARALLEL_RUN_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/batch.h"
#include "parallel/solver.h"

namespace zq {

// How far a run has come.
struct Progress {
  std::uint64_t bytes_read = 0;
  std::int64_t bytes_total = -1;  // the file's size, -1 where unknown
  std::int64_t cases_answered = 0;
  int cases_total = 0;
};

struct ParallelOptions {
  int threads = 0;  // the worker threads; 0 for the CPUs the process may use
  std::size_t block_size = std::size_t{1} << 20;  // read at a time, at most
  // Asked a few times a second from the calling thread: true stops the run
  // with the failure "interrupted".
  std::function<bool()> stop;
  // Told a few times a second from the calling thread, and once at the end.
  std::function<void(const Progress&)> progress;
};

// The CPUs that this process may run on (its affinity mask, however many
// CPUs the machine has), at least 1.
int available_cpus();

// Reads and answers the `n` counted cases that follow in `batch`'s case file
// (its count read), as batch.answer_cases(n, ...) does with `solver`.
// Returns false when a failure stopped the run; it is then the batch's.
bool answer_in_parallel(Batch& batch, int n, const Solver& solver,
                        const ParallelOptions& options);

// The run's steps of zq_full, or of zq_partial (its reply to a count of 3
// too), with the counted cases answered by answer_in_parallel.
bool full_steps_in_parallel(Batch& batch, const ParallelOptions& options);
bool partial_steps_in_parallel(Batch& batch, const ParallelOptions& options);

}  // namespace zq

#endif  // ZQ_PARALLEL_PARALLEL_RUN_H_
