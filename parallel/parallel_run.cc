#include "parallel/parallel_run.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decompress/case_source.h"
#include "decompress/units.h"
#include "parallel/file_run.h"
#include "parallel/one_worker_run.h"
#include "parallel/ordered_answers.h"
#include "parallel/stream_run.h"
#include "parallel/threaded_run.h"
#include "parallel/unit_run.h"
#include "parallel/worker_threads.h"
#include "read/case_reader.h"
#include "run/held_signals.h"
#include "run/partial_run.h"

namespace zq {

int available_cpus() {
  // A set as large as the kernel's: asked with a smaller one (the fixed
  // cpu_set_t holds 1024), sched_getaffinity fails with EINVAL.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool got = sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return std::max(1, count);
    if (error != EINVAL) break;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int run_threads(const ParallelOptions& options) {
  return options.threads > 0 ? options.threads : available_cpus();
}

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr std::size_t kFileChunk = std::size_t{1} << 18;
constexpr std::size_t kStreamBlock = std::size_t{1} << 20;
// The parts in hand at once: a few a worker, however many are asked for,
// and for a regular file's chunks, which are a quarter of a stream's
// blocks, enough that a worker descheduled on a loaded machine holds up the
// others only once they are several chunks each ahead of it (what the
// window holds is the finished parts' answers, about 7 kB a chunk).
constexpr std::uint64_t kMostWindowThreads = 4096;
constexpr std::size_t kChunksAWorker = 32;
// A compressed file's units: about 8 a worker, of 4 KiB to 2 MiB of
// compressed bytes each (a few MiB decoded at most); a few of them in hand
// a worker.
constexpr std::size_t kLeastUnit = std::size_t{1} << 12;
constexpr std::size_t kMostUnit = std::size_t{1} << 21;
constexpr std::uint64_t kUnitsAWorker = 4;

std::size_t unit_size_for(off_t size, int threads) {
  const std::uint64_t each =
      static_cast<std::uint64_t>(size) /
      (2 * kUnitsAWorker * static_cast<unsigned>(threads));
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(each, kLeastUnit, kMostUnit));
}

std::size_t window_for(std::uint64_t threads, std::size_t per_thread) {
  return per_thread * std::min(threads, kMostWindowThreads) + per_thread;
}

// Where the bytes after the count of a regular file start, and its size;
// false for any other file.
bool regular_file(const CaseReader& reader, off_t* start, off_t* size) {
  const int fd = reader.source()->descriptor();
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  *start = at - static_cast<off_t>(reader.unread().size());
  *size = st.st_size;
  return *start > 0;
}

// Until the run has ended: the progress, and whether to stop, a few times a
// second, from the calling thread; and a signal that ends a process, held
// by every thread of the run, let act here while no thread writes.
void watch(const ThreadedRun& run, OrderedAnswers& answers,
           const HeldSignals& held, const ParallelOptions& options, int n,
           std::int64_t total) {
  const auto report = [&] {
    if (!options.progress) return;
    Progress progress;
    progress.bytes_read = run.bytes_read();
    progress.bytes_total = total;
    progress.cases_answered = answers.answered();
    progress.cases_total = n;
    options.progress(progress);
  };
  while (!answers.wait_end(std::chrono::steady_clock::now() + kTick)) {
    // Not past a tick: a write that waits for room lets the signal act
    // there, and a handler that ends nothing runs in stop() below.
    if (held.would_act()) {
      answers.between_writes([&held] { held.let_act(); },
                             std::chrono::steady_clock::now() + kTick);
    }
    report();
    if (options.stop && options.stop()) {
      answers.interrupt(Failure::of_kind(FailureKind::kInterrupted));
    }
  }
  report();
}

// Runs `run` to its end on `workers`, in the steps of parallel/
// threaded_run.h, watched as watch() does; `total` is the file's size, -1
// where unknown. Returns false, with the failure
// the solver_run's, when one stopped it; a regular file's descriptor is then
// left just after the last counted case.
bool run_to_end(SolverRun& solver_run, ThreadedRun& run,
                OrderedAnswers& answers, WorkerThreads& workers,
                const HeldSignals& held, const ParallelOptions& options, int n,
                int threads, std::int64_t total) {
  // Nothing leaves before every thread started has ended: they use the run
  // and the answers, which the caller's frame holds.
  try {
    int error = 0;
    if (!run.start(workers, &error)) {
      Failure failure = Failure::of_kind(
          FailureKind::kThreads, std::to_string(threads) + " worker threads");
      failure.error_number = error;
      answers.halt(failure);
    }
    watch(run, answers, held, options, n, total);
  } catch (const std::bad_alloc&) {
    answers.halt(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    answers.halt(Failure::of_kind(FailureKind::kOther, e.what()));
  }
  run.stop();
  workers.join();
  if (!answers.failure().failed()) {
    const off_t end = run.end_of_cases();
    if (end >= 0)
      ::lseek(solver_run.reader().source()->descriptor(), end, SEEK_SET);
    return true;
  }
  solver_run.add_failure(answers.failure());
  return false;
}

}  // namespace

bool answer_in_parallel(SolverRun& solver_run, int n, const Solver& solver,
                        const ParallelOptions& options) {
  if (n <= 0) return true;
  CaseReader& reader = solver_run.reader();
  // The run's threads start with these signals blocked, and this thread
  // holds them too but for the moments between writes that it chooses: the
  // answers are written by whichever thread finds them ready, and a signal
  // taken by any thread would end every thread at once, a writing one
  // mid-write too. Once the threads have ended, they act as they would.
  const HeldSignals held;
  const int threads = run_threads(options);
  off_t start = 0;
  off_t size = 0;
  if (regular_file(reader, &start, &size)) {
    const std::size_t chunk =
        options.block_size > 0 ? options.block_size : kFileChunk;
    const std::uint64_t chunks = std::max<std::uint64_t>(
        1, (static_cast<std::uint64_t>(size - start) + chunk - 1) / chunk);
    const int workers_wanted =
        static_cast<int>(std::min<std::uint64_t>(threads, chunks));
    OrderedAnswers answers(solver_run.answers(),
                           window_for(workers_wanted, kChunksAWorker));
    WorkerThreads workers(workers_wanted);
    if (workers_wanted == 1) {
      OneWorkerRun run(
          reader, n, solver,
          options.block_size > 0 ? options.block_size : CaseReader::kBlockSize,
          answers);
      return run_to_end(solver_run, run, answers, workers, held, options, n,
                        threads, size);
    }
    const FileBytes file(reader.source()->descriptor());
    FileRun run(file, reader.name(), start, size, reader.line(), n, solver,
                chunk, answers);
    return run_to_end(solver_run, run, answers, workers, held, options, n,
                      threads, size);
  }
  if (threads > 1) {
    auto* const source = dynamic_cast<CaseSource*>(reader.source());
    const int fd = source != nullptr && units_found_in(source->format())
                       ? source->compressed_descriptor()
                       : -1;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // A compressed regular file whose units decode on their own: the
      // workers decode them, no thread for the others.
      std::vector<CompressedUnit> units = find_units(
          fd, st.st_size, source->format(),
          options.block_size > 0 ? options.block_size
                                 : unit_size_for(st.st_size, threads),
          UnitRun::kMostDecoded / 2);
      if (units.size() > 1) {
        // The workers, and one in the place of the decoding thread that a
        // stream of the same file has beside its workers.
        const int workers_wanted = static_cast<int>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(threads) + 1, units.size()));
        OrderedAnswers answers(solver_run.answers(),
                               window_for(workers_wanted, kUnitsAWorker));
        WorkerThreads workers(workers_wanted);
        UnitRun run(fd, source->format(), std::move(units), reader.name(),
                    reader.bytes_read() - reader.unread().size(), reader.line(),
                    n, solver, answers);
        const bool ok = run_to_end(solver_run, run, answers, workers, held,
                                   options, n, threads, st.st_size);
        source->judged(run.damage_in_this_member(), run.damage_after_the_end());
        return ok;
      }
    }
  }
  OrderedAnswers answers(solver_run.answers(), window_for(threads, 4));
  StreamRun run(reader, n, solver,
                options.block_size > 0 ? options.block_size : kStreamBlock,
                answers);
  // The reader, the splitter and the workers.
  WorkerThreads workers(threads > INT_MAX - 2 ? INT_MAX : threads + 2);
  return run_to_end(solver_run, run, answers, workers, held, options, n,
                    threads, -1);
}

bool full_steps_in_parallel(SolverRun& solver_run,
                            const ParallelOptions& options) {
  int n = 0;
  return solver_run.read_count(&n) &&
         answer_in_parallel(solver_run, n, kFullSolver, options);
}

bool partial_steps_in_parallel(SolverRun& solver_run,
                               const ParallelOptions& options) {
  return answer_by_the_ends(solver_run, [&options](SolverRun& b, int n) {
    return answer_in_parallel(b, n, kPartialSolver, options);
  });
}

}  // namespace zq
