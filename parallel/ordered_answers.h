// The answers of a run's parts, given to the run's answer sink in file order.
//
// Parts are numbered from 0 in the order the file holds them. A thread that
// has answered a part leaves its answers here; the thread that finds the
// next part to write ready (a try-lock: no thread waits to write) writes it
// and every ready one after it, while the others go on. At most `window`
// parts may be begun from the next to write on, so memory holds at most a
// window of answers; a thread that would begin one further waits, and the
// waiting threads are woken together once the writing has moved on, never
// once a part. The run ends at the first failure in part order (a part's,
// or one of writing), at the part that answers the last case, or at halt();
// what is given after the end is dropped.
#ifndef ZQ_PARALLEL_ORDERED_ANSWERS_H_
#define ZQ_PARALLEL_ORDERED_ANSWERS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "parallel/part.h"
#include "read/failure.h"
#include "run/answer_writer.h"

namespace zq {

class OrderedAnswers {
 public:
  // While it lives, `sink` is watched (AnswerSink::set_watched): the run's
  // watcher stops a write that waits for room (interrupt()).
  OrderedAnswers(AnswerSink& sink, std::size_t window);
  ~OrderedAnswers() { sink_.set_watched(false); }
  OrderedAnswers(const OrderedAnswers&) = delete;
  OrderedAnswers& operator=(const OrderedAnswers&) = delete;

  std::size_t window() const { return slots_.size(); }

  // Waits until part `k` may be begun; false once the run has ended.
  bool wait_for_room(std::uint64_t k);

  // Part `k`'s answers, `ok` false when its failure stopped it; `last` when
  // it answers the run's last case.
  void put(std::uint64_t k, bool ok, PartAnswers answers, bool last);

  // Ends the run with `failure` (not kNone), unless it has ended.
  void halt(const Failure& failure);
  // halt() for a run stopped from outside: a write that waits for room in
  // the output then fails (AnswerSink::stop_waiting), as later ones do.
  void interrupt(const Failure& failure);

  // Waits until the run has ended, or until `until`; true when it has.
  bool wait_end(std::chrono::steady_clock::time_point until);
  bool ended() const { return ended_; }

  // Runs `act` while no thread writes, the writing thread stopped after the
  // part it writes; then writes the parts ready since. Gives up at `until`
  // without running `act` (a write waiting for room, that a signal's
  // handler may have to end, holds the writing).
  void between_writes(const std::function<void()>& act,
                      std::chrono::steady_clock::time_point until);

  // The answers written so far.
  std::int64_t answered() const { return answered_; }

  // Once the run has ended: what ended it, of kind kNone when the last case
  // was answered.
  const Failure& failure() const { return failure_; }

 private:
  struct Slot {
    bool ready = false;
    bool ok = false;
    bool last = false;
    PartAnswers answers;
  };

  // Writes the ready parts from the next on, while no other thread does.
  void write_ready();
  // Under mutex_: ends the run.
  void end(const Failure& failure);

  AnswerSink& sink_;
  std::vector<Slot> slots_;         // part k in slots_[k % window]
  std::mutex write_mutex_;          // held by the thread that writes
  std::atomic<bool> pause_{false};  // between_writes() waits for it
  std::mutex mutex_;                // for everything below
  std::condition_variable room_;
  std::condition_variable end_;
  std::uint64_t next_ = 0;  // the next part to write
  int waiting_ = 0;         // threads in wait_for_room
  std::atomic<bool> ended_{false};
  std::atomic<std::int64_t> answered_{0};
  Failure failure_;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_ORDERED_ANSWERS_H_
