#include "run/held_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace zq {
namespace {

volatile sig_atomic_t taken[NSIG];

// Counts each delivery of `signal` while it lives; the disposition it found
// is put back after.
class CountedSignal {
 public:
  explicit CountedSignal(int signal) : signal_(signal) {
    taken[signal] = 0;
    struct sigaction counting {};
    counting.sa_handler = [](int s) { ++taken[s]; };
    sigemptyset(&counting.sa_mask);
    sigaction(signal, &counting, &saved_);
  }
  ~CountedSignal() { sigaction(signal_, &saved_, nullptr); }
  CountedSignal(const CountedSignal&) = delete;
  CountedSignal& operator=(const CountedSignal&) = delete;

  int count() const { return taken[signal_]; }

 private:
  int signal_;
  struct sigaction saved_ {};
};

bool pending(int signal) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signal) == 1;
}

bool blocked(int signal) {
  sigset_t set;
  pthread_sigmask(SIG_SETMASK, nullptr, &set);
  return sigismember(&set, signal) == 1;
}

TEST(HeldSignalsTest, ASignalThatComesWhileHeldActsAfter) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    const CountedSignal counted(signal);
    {
      const HeldSignals held;
      EXPECT_TRUE(blocked(signal)) << signal;
      raise(signal);
      EXPECT_EQ(counted.count(), 0) << signal;
    }
    EXPECT_EQ(counted.count(), 1) << signal;
    EXPECT_FALSE(blocked(signal)) << signal;
  }
}

// A write past the file size limit: EFBIG, and a SIGXFSZ.
int write_past_the_limit() {
  std::FILE* const file = std::tmpfile();
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit saved = limit;
  limit.rlim_cur = 0;
  setrlimit(RLIMIT_FSIZE, &limit);
  const ssize_t n = write(fileno(file), "YES\n", 4);
  const int error = n < 0 ? errno : 0;
  setrlimit(RLIMIT_FSIZE, &saved);
  std::fclose(file);
  return error;
}

TEST(HeldSignalsTest, TheSizeSignalOfAWriteWhileHeldIsTakenAway) {
  const CountedSignal counted(SIGXFSZ);
  {
    const HeldSignals held;
    EXPECT_EQ(write_past_the_limit(), EFBIG);
  }
  EXPECT_EQ(counted.count(), 0);
  EXPECT_FALSE(pending(SIGXFSZ));
}

// One the caller holds pending is the caller's, and so is its mask.
TEST(HeldSignalsTest, TheCallersPendingSignalAndMaskStay) {
  const CountedSignal counted(SIGXFSZ);
  sigset_t callers;
  sigemptyset(&callers);
  sigaddset(&callers, SIGXFSZ);
  sigaddset(&callers, SIGTERM);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &callers, &saved);
  raise(SIGXFSZ);
  {
    const HeldSignals held;
    EXPECT_EQ(write_past_the_limit(), EFBIG);
  }
  EXPECT_TRUE(pending(SIGXFSZ));
  EXPECT_TRUE(blocked(SIGXFSZ));
  EXPECT_TRUE(blocked(SIGTERM));
  EXPECT_FALSE(blocked(SIGINT));
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(counted.count(), 1);
}

// A held signal may be let act at a moment of the holder's choosing, and is
// held again after.
TEST(HeldSignalsTest, ASignalHeldActsWhenLetAct) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    const CountedSignal counted(signal);
    const HeldSignals held;
    EXPECT_FALSE(held.would_act()) << signal;
    raise(signal);
    EXPECT_TRUE(held.would_act()) << signal;
    EXPECT_EQ(counted.count(), 0) << signal;
    held.let_act();
    EXPECT_EQ(counted.count(), 1) << signal;
    EXPECT_FALSE(held.would_act()) << signal;
    EXPECT_TRUE(blocked(signal)) << signal;
  }
}

// One that the caller held before a HeldSignals would not act when let.
TEST(HeldSignalsTest, ASignalTheCallerHeldStaysHeldWhenLetAct) {
  const CountedSignal counted(SIGHUP);
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &hup, &before);
  {
    const HeldSignals held;
    raise(SIGHUP);
    EXPECT_FALSE(held.would_act());
    held.let_act();
    EXPECT_EQ(counted.count(), 0);
  }
  EXPECT_TRUE(pending(SIGHUP));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(counted.count(), 1);
}

// A SIGPIPE pending on a thread that holds it goes on to the process.
TEST(HeldSignalsTest, APipeSignalIsPassedOnToTheProcess) {
  const CountedSignal counted(SIGPIPE);
  {
    const HeldSignals held;
    pthread_kill(pthread_self(), SIGPIPE);
    pass_pipe_signal_on();
    EXPECT_TRUE(pending(SIGPIPE));
    EXPECT_EQ(counted.count(), 0);
  }
  EXPECT_EQ(counted.count(), 1);
}

// A pipe with no room left: its write end (blocking), its read end in
// *reader.
int full_pipe(int* reader) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const char block[4096] = {};
  while (write(ends[1], block, sizeof block) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  *reader = ends[0];
  return ends[1];
}

// Reads the pipe `reader` empty on a thread of its own, after a while (for
// a wait to be under way then, most likely; the verdicts hold either way).
std::thread empty_later(int reader) {
  return std::thread([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fcntl(reader, F_SETFL, O_NONBLOCK);
    char block[4096];
    while (read(reader, block, sizeof block) > 0) {
    }
  });
}

// While a write waits for room, a held signal acts: a handler that takes
// it ends the wait (EINTR), and it is held again after.
TEST(HeldSignalsTest, AHeldSignalActsWhileAWriteWaitsForRoom) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    const CountedSignal counted(signal);
    int reader = -1;
    const int writer = full_pipe(&reader);
    ASSERT_GE(writer, 0);
    const std::atomic<bool> stop{false};
    {
      const HeldSignals held;
      raise(signal);
      errno = 0;
      EXPECT_FALSE(wait_for_room(writer, false, stop)) << signal;
      EXPECT_EQ(errno, EINTR) << signal;
      EXPECT_EQ(counted.count(), 1) << signal;
      EXPECT_TRUE(blocked(signal)) << signal;
    }
    close(reader);
    close(writer);
  }
}

// Inside a line, the signal waits while the output takes the line's rest,
// and acts once the output has taken nothing for a tick.
TEST(HeldSignalsTest, InsideALineASignalWaitsForTheLineWhileItIsTaken) {
  const CountedSignal counted(SIGTERM);
  int reader = -1;
  const int writer = full_pipe(&reader);
  ASSERT_GE(writer, 0);
  const std::atomic<bool> stop{false};
  {
    const HeldSignals held;
    raise(SIGTERM);
    std::thread emptying = empty_later(reader);
    EXPECT_TRUE(wait_for_room(writer, true, stop));
    emptying.join();
    EXPECT_EQ(counted.count(), 0);
    // Full again, and nobody reads: it acts.
    fcntl(writer, F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (write(writer, block, sizeof block) > 0) {
    }
    fcntl(writer, F_SETFL, 0);
    EXPECT_FALSE(wait_for_room(writer, true, stop, true, 10));
    EXPECT_EQ(counted.count(), 1);
  }
  close(reader);
  close(writer);
}

// One that the caller held before stays held while a write waits.
TEST(HeldSignalsTest, ASignalTheCallerHeldStaysHeldWhileAWriteWaits) {
  const CountedSignal counted(SIGHUP);
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &hup, &before);
  int reader = -1;
  const int writer = full_pipe(&reader);
  ASSERT_GE(writer, 0);
  const std::atomic<bool> stop{false};
  {
    const HeldSignals held;
    raise(SIGHUP);
    std::thread emptying = empty_later(reader);
    EXPECT_TRUE(wait_for_room(writer, false, stop));
    emptying.join();
    EXPECT_EQ(counted.count(), 0);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(counted.count(), 1);
  close(reader);
  close(writer);
}

// Where the handled signal is not to end it, the wait goes on for room.
TEST(HeldSignalsTest, AHandledSignalNeedNotEndAWaitForRoom) {
  const CountedSignal counted(SIGINT);
  int reader = -1;
  const int writer = full_pipe(&reader);
  ASSERT_GE(writer, 0);
  const std::atomic<bool> stop{false};
  {
    const HeldSignals held;
    raise(SIGINT);
    std::thread emptying = empty_later(reader);
    EXPECT_TRUE(wait_for_room(writer, false, stop, false));
    emptying.join();
    EXPECT_EQ(counted.count(), 1);
  }
  close(reader);
  close(writer);
}

// A wait that no room and no signal ends ends when stopped.
TEST(HeldSignalsTest, AWaitForRoomEndsWhenStopped) {
  int reader = -1;
  const int writer = full_pipe(&reader);
  ASSERT_GE(writer, 0);
  for (const bool inside_line : {false, true}) {
    std::atomic<bool> stop{false};
    std::thread stopping([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop = true;
    });
    errno = 0;
    EXPECT_FALSE(wait_for_room(writer, inside_line, stop, true, 10));
    EXPECT_EQ(errno, EINTR);
    stopping.join();
  }
  close(reader);
  close(writer);
}

}  // namespace
}  // namespace zq
