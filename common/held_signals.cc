#include "common/held_signals.h"

#include <pthread.h>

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
    sigtimedwait(&size_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace zq
