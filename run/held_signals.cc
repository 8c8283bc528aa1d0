#include "run/held_signals.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <initializer_list>

namespace zq {
namespace {

constexpr int kHeld[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// The mask that the thread's run started from, once a HeldSignals or a
// RunSignalMask has set it. In the static TLS block that each thread starts
// with, a module loaded later (the Python module) too: the C library makes
// such a module's own block on a thread's first use, and where it cannot
// allocate it, it ends the process.
__attribute__((tls_model("initial-exec"))) thread_local bool has_run_mask =
    false;
__attribute__((tls_model("initial-exec"))) thread_local sigset_t run_mask;

// Whether a signal held here is pending that `mask` lets act.
bool would_act_with(const sigset_t& mask) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const int signal : kHeld) {
    if (sigismember(&pending, signal) == 1 && sigismember(&mask, signal) != 1) {
      return true;
    }
  }
  return false;
}

sigset_t held_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kHeld) sigaddset(&set, signal);
  return set;
}

bool size_signal_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace

HeldSignals::HeldSignals() {
  const sigset_t held = held_set();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
  size_signal_pending_ = size_signal_pending();
  if (!has_run_mask) {
    run_mask = saved_;
    has_run_mask = true;
    first_ = true;
  }
}

HeldSignals::~HeldSignals() {
  if (!size_signal_pending_ && size_signal_pending()) {
    // Raised by a write here, whose failure reports it.
    sigset_t size_signal;
    sigemptyset(&size_signal);
    sigaddset(&size_signal, SIGXFSZ);
    const timespec now{0, 0};
    sigtimedwait(&size_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  if (first_) has_run_mask = false;
}

bool HeldSignals::would_act() const { return would_act_with(saved_); }

void HeldSignals::let_act() const {
  // A signal unblocked and pending acts before pthread_sigmask returns.
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  const sigset_t held = held_set();
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void pass_pipe_signal_on() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) {
    return;
  }
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  const timespec now{0, 0};
  if (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    kill(getpid(), SIGPIPE);
  }
}

sigset_t run_signal_mask() {
  if (has_run_mask) return run_mask;
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

RunSignalMask::RunSignalMask(const sigset_t& mask) : first_(!has_run_mask) {
  if (!first_) return;
  run_mask = mask;
  has_run_mask = true;
}

RunSignalMask::~RunSignalMask() {
  if (first_) has_run_mask = false;
}

bool wait_for_room(int fd, bool inside_line, const std::atomic<bool>& stop,
                   bool handled_ends_wait, long tick_ms) {
  // Every signal blocked but those held that the run's mask leaves free:
  // the wait ends early (EINTR) only for one of them that a handler took.
  const sigset_t mask = run_signal_mask();
  sigset_t acting;
  sigfillset(&acting);
  for (const int signal : kHeld) {
    if (sigismember(&mask, signal) != 1) sigdelset(&acting, signal);
  }
  const timespec tick{tick_ms / 1000, (tick_ms % 1000) * 1000000};
  const timespec now{0, 0};
  pollfd room{fd, POLLOUT, 0};
  while (!stop) {
    // Inside a line, the thread's mask as it is: the signals wait for it.
    const int ready = ppoll(&room, 1, &tick, inside_line ? nullptr : &acting);
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR && !inside_line && handled_ends_wait) {
      return false;
    }
    if (ready < 0 && errno != EINTR && errno != ENOMEM) {
      return true;  // for the write to tell
    }
    if (ready == 0 && inside_line && would_act_with(mask)) {
      // The output took nothing for a tick: the signal acts all the same.
      if (ppoll(&room, 1, &now, &acting) < 0 && errno == EINTR &&
          handled_ends_wait) {
        return false;
      }
    }
  }
  errno = EINTR;
  return false;
}

}  // namespace zq
