#include "parallel/worker_threads.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "run/held_signals.h"

namespace zq {
namespace {

std::atomic<std::uint64_t> started_threads{0};

}  // namespace

bool WorkerThreads::add(std::function<void()> body, int* error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (joining_ || static_cast<int>(threads_.size()) >= most_) return false;
  try {
    // The thread keeps these signals blocked for its whole life: they are
    // left to the thread that writes the answers, to act between its
    // writes; its waits for room let act what the run's caller would.
    const HeldSignals held;
    threads_.emplace_back([mask = run_signal_mask(), body = std::move(body)] {
      const RunSignalMask run(mask);
      body();
    });
    started_threads.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::system_error& e) {
    *error = e.code().value();
    return false;
  }
  return true;
}

std::uint64_t WorkerThreads::started_in_process() {
  return started_threads.load(std::memory_order_relaxed);
}

int WorkerThreads::started() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

void WorkerThreads::join() {
  for (std::size_t i = 0;; ++i) {
    std::thread* next = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Those that have ended start no more: none are started after.
      if (i == threads_.size()) {
        joining_ = true;
        return;
      }
      next = &threads_[i];
    }
    if (next->joinable()) next->join();
  }
}

}  // namespace zq
