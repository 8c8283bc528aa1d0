// Answers the cases of a case file on many threads, with the answers,
// messages and answer file of the one-thread run.
//
// The file is cut into parts at cases' first tokens, each part with its
// phase (its first case's number and line), found by counting tokens and
// line ends (parallel/token_count.h). Workers answer the parts
// (parallel/part.h), and the answers are written in case order
// (parallel/ordered_answers.h), up to the first failure in file order,
// whichever thread met it first: a later part's answers and failures are
// dropped. A regular file is cut by offset into chunks that the workers
// read for themselves (parallel/file_run.h), or, for one worker, read on
// by one reader (parallel/one_worker_run.h), and is left just after the
// last counted case; a compressed regular file of several gzip members or
// zstd frames is decoded by the workers, unit by unit (parallel/
// unit_run.h), on one more worker than asked for, in the place of the
// decoding thread; any other file is read once,
// as it comes, by one thread (parallel/stream_run.h): each a ThreadedRun
// (parallel/threaded_run.h). Workers start only as
// there are parts for them, and memory is a few blocks a worker, whatever
// the file's size.
#ifndef ZQ_PARALLEL_PARALLEL_RUN_H_
#define ZQ_PARALLEL_PARALLEL_RUN_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "run/solver_run.h"
#include "solve/solver.h"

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
  // A regular file's chunk, what a stream is read in at most, or the least
  // compressed bytes of a compressed file's unit; 0 for the usual sizes
  // (256 KiB chunks, 1 MiB reads, units of about 8 a worker).
  std::size_t block_size = 0;
  // Asked a few times a second from the calling thread: true stops the run
  // with the failure "interrupted".
  std::function<bool()> stop;
  // Told a few times a second from the calling thread, and once at the end.
  std::function<void(const Progress&)> progress;
};

// The CPUs that this process may run on (its affinity mask, however many
// CPUs the machine has), at least 1.
int available_cpus();

// The worker threads that a run with `options` answers on: options.threads,
// or with 0 the CPUs.
int run_threads(const ParallelOptions& options);

// Reads and answers the `n` counted cases that follow in `run`'s case file
// (its count read), as run.answer_cases(n, ...) does with `solver`.
// Returns false when a failure stopped the run; it is then the run's.
bool answer_in_parallel(SolverRun& run, int n, const Solver& solver,
                        const ParallelOptions& options);

// The run's steps of zq_full, or of zq_partial (its reply to a count of 3
// too), with the counted cases answered by answer_in_parallel.
bool full_steps_in_parallel(SolverRun& run, const ParallelOptions& options);
bool partial_steps_in_parallel(SolverRun& run, const ParallelOptions& options);

}  // namespace zq

#endif  // ZQ_PARALLEL_PARALLEL_RUN_H_
