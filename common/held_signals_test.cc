#include "common/held_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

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

}  // namespace
}  // namespace zq
