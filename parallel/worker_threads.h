// The threads of a run, started one at a time as there is work for them, up
// to a most, and all joined when the run is over. A thread may start others.
// Each starts with the signals that end a process blocked
// (common/held_signals.h), so that the calling thread, which writes the
// answers, takes them between its writes.
#ifndef ZQ_PARALLEL_WORKER_THREADS_H_
#define ZQ_PARALLEL_WORKER_THREADS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zq {

class WorkerThreads {
 public:
  explicit WorkerThreads(int most) : most_(most) {}
  ~WorkerThreads() { join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `body` on a new thread, unless `most` have started or join() has
  // begun. Returns false when the system could not start one, with *error
  // its errno, and when no more may start (*error then left as it is).
  bool add(std::function<void()> body, int* error);

  int started() const;
  int most() const { return most_; }

  // The threads that every WorkerThreads of this process has started, all
  // told: what a test counts a run's threads by, however briefly each ran.
  static std::uint64_t started_in_process();

  // Waits for every thread started, those started meanwhile too.
  void join();

 private:
  const int most_;
  mutable std::mutex mutex_;
  std::deque<std::thread> threads_;  // grows at the back only: no moves
  bool joining_ = false;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_WORKER_THREADS_H_
