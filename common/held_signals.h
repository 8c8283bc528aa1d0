// Keeps a write whole against the signals that end a process: while a
// HeldSignals lives, the calling thread holds SIGINT, SIGTERM, SIGHUP,
// SIGPIPE and SIGXFSZ blocked, so that none of them can end it in the middle
// of a write(2) (a fatal signal cuts a write short, at a page). When it ends,
// the thread's signal mask is the one it had, and a signal that came in the
// meantime acts then, between writes, as it would have before; all but a
// SIGXFSZ that the writes raised themselves (a file past its size limit):
// that one is taken away, the write's failure (EFBIG) telling of it. No
// signal's disposition is changed.
//
// A thread started while one lives keeps them blocked for its whole life:
// threads that never write so leave a signal sent to the process to the
// thread that writes, to act between its writes (a fatal signal taken by
// any thread ends every thread at once, a writing one mid-write too).
#ifndef ZQ_COMMON_HELD_SIGNALS_H_
#define ZQ_COMMON_HELD_SIGNALS_H_

#include <signal.h>

namespace zq {

class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // Whether one of the signals held here is pending (for this thread or
  // the process) that the mask from before would let act.
  bool would_act() const;
  // Lets the signals that would act do so now, with the mask from before,
  // and then holds them again: for a time when no thread writes.
  void let_act() const;

 private:
  sigset_t saved_;
  bool size_signal_pending_;  // before the writes: not theirs to take
};

// Where a write on a thread that holds the signals raised a SIGPIPE (the
// reader of a pipe gone), sends it on to the process instead, so that the
// thread that leaves them to act takes it, as if it had written.
void pass_pipe_signal_on();

}  // namespace zq

#endif  // ZQ_COMMON_HELD_SIGNALS_H_
