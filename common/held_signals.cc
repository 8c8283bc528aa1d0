/*
 * Blocks a fixed set of signals on the calling thread and lets them act only where the mask from
 * before is put back. The constructor saves that mask; the destructor and let_act restore it, and
 * would_act compares pending signals with it.
 */
#include "common/held_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <initializer_list>

namespace zq {
namespace {

sigset_t held_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    sigaddset(&set, signal);
  }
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
}

HeldSignals::~HeldSignals() {
  if (!size_signal_pending_ && size_signal_pending()) {
    // Raised by a write here, whose failure reports it.
    sigset_t size_signal;
    sigemptyset(&size_signal);
    sigaddset(&size_signal, SIGXFSZ);
    const timespec now{0, 0};
    // The zero timeout takes the pending signal without waiting. This has to precede the mask's
    // return, or the signal would act.
    sigtimedwait(&size_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool HeldSignals::would_act() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  // A signal that the saved mask blocks would stay pending after a restore, so it does not count.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    if (sigismember(&pending, signal) == 1 &&
        sigismember(&saved_, signal) != 1) {
      return true;
    }
  }
  return false;
}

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
  // Taken off this thread first, then sent to the process; if another thread has already taken it,
  // nothing is sent.
  if (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    kill(getpid(), SIGPIPE);
  }
}

}  // namespace zq
