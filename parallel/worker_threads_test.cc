#include "parallel/worker_threads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "run/held_signals.h"

namespace zq {
namespace {

volatile sig_atomic_t interrupts = 0;

// A run's thread holds the signals that end a process, but while it waits
// for room to write, those that the run's caller lets act do: SIGINT here,
// taken by a handler, which ends the wait.
TEST(WorkerThreadsTest, AThreadWaitingForRoomLetsActWhatTheCallerWould) {
  struct sigaction counting {};
  counting.sa_handler = [](int) { ++interrupts; };
  sigemptyset(&counting.sa_mask);
  struct sigaction saved {};
  sigaction(SIGINT, &counting, &saved);
  interrupts = 0;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const char block[4096] = {};
  while (write(ends[1], block, sizeof block) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> waited{true};
  std::atomic<int> error{0};
  {
    const HeldSignals held;
    WorkerThreads threads(1);
    int failure = 0;
    ASSERT_TRUE(threads.add(
        [&] {
          raise(SIGINT);  // this thread's, held until it waits
          waited = wait_for_room(ends[1], false, stop);
          error = errno;
        },
        &failure));
    // Against a hang where the thread would not let it act: no verdict.
    std::atomic<bool> joined{false};
    std::thread guard([&stop, &joined] {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!joined && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop = true;
    });
    threads.join();
    joined = true;
    guard.join();
  }
  EXPECT_FALSE(waited);
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(interrupts, 1);
  sigaction(SIGINT, &saved, nullptr);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace zq
