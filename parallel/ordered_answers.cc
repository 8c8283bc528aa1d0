#include "parallel/ordered_answers.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "run/held_signals.h"

namespace zq {

OrderedAnswers::OrderedAnswers(AnswerSink& sink, std::size_t window)
    : sink_(sink), slots_(std::max<std::size_t>(window, 2)) {
  sink_.set_watched(true);
}

// With 4 slots and next_ at 3, parts 3 to 6 may begin; part 7 waits until part 3 is written.
bool OrderedAnswers::wait_for_room(std::uint64_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto room = [&] { return ended_ || k < next_ + slots_.size(); };
  if (!room()) {
    ++waiting_;
    room_.wait(lock, room);
    --waiting_;
  }
  return !ended_;
}

void OrderedAnswers::put(std::uint64_t k, bool ok, PartAnswers answers,
                         bool last) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || k < next_ || k >= next_ + slots_.size()) return;
    // The check above keeps k within one window of next_, so no two parts held share a slot.
    Slot& slot = slots_[k % slots_.size()];
    slot.answers = std::move(answers);
    slot.ok = ok;
    slot.last = last;
    slot.ready = true;
  }
  write_ready();
}

void OrderedAnswers::write_ready() {
  for (;;) {
    {
      std::unique_lock<std::mutex> writing(write_mutex_, std::try_to_lock);
      // The thread that writes sees this part once it has let go.
      if (!writing.owns_lock()) return;
      bool moved = false;
      for (;;) {
        Slot taken;
        if (pause_) break;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          Slot& slot = slots_[next_ % slots_.size()];
          if (ended_ || !slot.ready) break;
          taken = std::move(slot);
          slot = Slot{};
        }
        const std::vector<unsigned char>& answers = taken.answers.answers;
        Failure error;
        const bool written =
            put_answer_bytes(sink_, answers.data(), answers.size(), &error);
        // Not this thread's to take: the run's calling thread takes it.
        if (!written) pass_pipe_signal_on();
        const std::lock_guard<std::mutex> lock(mutex_);
        ++next_;
        moved = true;
        if (!written) {
          end(error);
        } else {
          answered_ += static_cast<std::int64_t>(answers.size());
          if (!taken.ok) {
            end(taken.answers.failure);
          } else if (taken.last) {
            end(Failure{});
          }
        }
      }
      if (moved) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_ > 0) room_.notify_all();
      }
    }
    // A part made ready while this thread held the lock and left it to this
    // thread: written now (by between_writes() once it has the lock).
    if (pause_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || !slots_[next_ % slots_.size()].ready) return;
  }
}

void OrderedAnswers::between_writes(
    const std::function<void()>& act,
    std::chrono::steady_clock::time_point until) {
  {
    pause_ = true;
    // Tried a few times a millisecond: the writing thread lets go at the
    // end of the part it writes, or, waiting for room, not before `until`.
    std::unique_lock<std::mutex> writing(write_mutex_, std::try_to_lock);
    while (!writing.owns_lock() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(250));
      writing.try_lock();
    }
    pause_ = false;
    if (writing.owns_lock()) act();
  }
  // The parts ready since, or that the writing thread left at the pause.
  write_ready();
}

void OrderedAnswers::halt(const Failure& failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  end(failure);
}

void OrderedAnswers::interrupt(const Failure& failure) {
  halt(failure);
  sink_.stop_waiting();
}

void OrderedAnswers::end(const Failure& failure) {
  if (ended_) return;
  failure_ = failure;
  ended_ = true;
  for (Slot& slot : slots_) slot = Slot{};
  room_.notify_all();
  end_.notify_all();
}

bool OrderedAnswers::wait_end(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  return end_.wait_until(lock, until, [this] { return ended_.load(); });
}

}  // namespace zq
