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
//
// A write into a pipe, a FIFO or a socket that no one reads would so hold
// them off for as long as it waits: such a write waits for room in
// wait_for_room() instead, where they act.
#ifndef ZQ_RUN_HELD_SIGNALS_H_
#define ZQ_RUN_HELD_SIGNALS_H_

#include <signal.h>

#include <atomic>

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
  bool first_ = false;        // the thread's outermost: its run's mask
};

// The signal mask that the thread's run started from: the mask from before
// the thread's outermost HeldSignals, or the one that a thread the run
// started was given (RunSignalMask); the thread's own mask where neither.
sigset_t run_signal_mask();

// Gives a thread that a run started, for its whole life, the mask that the
// run started from (run_signal_mask() on the thread that started it), so
// that its waits for room let act what the run's caller does not hold.
class RunSignalMask {
 public:
  explicit RunSignalMask(const sigset_t& mask);
  ~RunSignalMask();
  RunSignalMask(const RunSignalMask&) = delete;
  RunSignalMask& operator=(const RunSignalMask&) = delete;

 private:
  bool first_;
};

// Waits until descriptor `fd`, to which a write found no room (EAGAIN),
// can take bytes again, or has failed. Meanwhile the signals held that the
// run's mask leaves free act, and no other signal does: a fatal one ends
// the process there, between two writes, and one that a handler takes ends
// the wait with false (errno EINTR) when `handled_ends_wait`, as `stop`
// does within a tick (`tick_ms`). When the bytes written so far end inside
// a line (`inside_line`), the signals stay held while the output takes the
// line's rest, and act only once it has taken nothing for a tick: the one
// place the output may be left a line short.
bool wait_for_room(int fd, bool inside_line, const std::atomic<bool>& stop,
                   bool handled_ends_wait = true, long tick_ms = 50);

// Where a write on a thread that holds the signals raised a SIGPIPE (the
// reader of a pipe gone), sends it on to the process instead, so that the
// thread that leaves them to act takes it, as if it had written.
void pass_pipe_signal_on();

}  // namespace zq

#endif  // ZQ_RUN_HELD_SIGNALS_H_
