// What answer_in_parallel (parallel/parallel_run.h) drives: the run of the
// counted cases of one case file on worker threads, whose answers it leaves
// to be written in order (parallel/ordered_answers.h). A regular file's
// chunks (parallel/file_run.h), its cases read on by one worker
// (parallel/one_worker_run.h), and a stream (parallel/stream_run.h) are
// each one.
//
// The caller's steps, in this order, once each:
//   start(workers, &error);  // then it watches the answers until they end
//   stop();
//   workers.join();
//   end_of_cases();          // where the answers ended without a failure
// with bytes_read() asked from the calling thread at any time meanwhile.
// The calls are a few a run, a tick of the watch at most, and none a case:
// the cases are read and answered inside the run's own threads.
#ifndef ZQ_PARALLEL_THREADED_RUN_H_
#define ZQ_PARALLEL_THREADED_RUN_H_

#include <sys/types.h>

#include <cstdint>

#include "parallel/worker_threads.h"

namespace zq {

class ThreadedRun {
 public:
  virtual ~ThreadedRun() = default;

  // Starts the run's first threads on `workers`, which may start more of
  // them as there is work, as many as `workers` lets start at most. Returns
  // false when the run could not start, with *error its errno; the caller
  // then ends the answers with that failure.
  virtual bool start(WorkerThreads& workers, int* error) = 0;

  // Once the answers have ended, every case answered or a failure or a stop
  // met: lets each of the run's threads end, one that waits for input too,
  // so that the workers can be joined. What a thread has not yet answered
  // is dropped.
  virtual void stop() = 0;

  // The case file's bytes read so far, from its start (the count's, and
  // those the count's reader read ahead, too): a progress, from any thread.
  virtual std::uint64_t bytes_read() const = 0;

  // Once the run has answered every case and its threads are joined: the
  // offset in the case file just after the last one's last byte, where the
  // file is to be left; -1 where there is none to seek to (a stream).
  virtual off_t end_of_cases() const = 0;

 protected:
  ThreadedRun() = default;
  ThreadedRun(const ThreadedRun&) = delete;
  ThreadedRun& operator=(const ThreadedRun&) = delete;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_THREADED_RUN_H_
