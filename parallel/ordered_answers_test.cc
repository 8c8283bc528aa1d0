#include "parallel/ordered_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zq {
namespace {

// A sink whose first put waits, as a write waits for room in an output
// that nobody reads, until release() (or, against a hang, a minute).
class StalledSink : public AnswerSink {
 public:
  bool put(const int* /*answers*/, int count, Failure* /*error*/) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1),
                      [this] { return released_; });
    taken_ += count;
    return true;
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // Whether it had been released already.
  bool release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool was = released_;
    released_ = true;
    changed_.notify_all();
    return was;
  }
  int taken() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  int taken_ = 0;
};

PartAnswers answers_of(int count) {
  PartAnswers part;
  part.answers.assign(static_cast<std::size_t>(count), 1);
  return part;
}

// The watcher's wait to act between writes ends at its deadline while a
// write is stalled (a signal's handler may be what ends that write), and
// the parts given meanwhile are written once the write goes on.
TEST(OrderedAnswersTest, BetweenWritesGivesUpWhileAWriteIsStalled) {
  StalledSink sink;
  OrderedAnswers answers(sink, 4);
  std::thread writing([&] { answers.put(0, true, answers_of(3), false); });
  sink.wait_entered();
  answers.put(1, true, answers_of(2), true);
  bool acted = false;
  answers.between_writes(
      [&] { acted = true; },
      std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  EXPECT_FALSE(sink.release()) << "it waited for the stalled write";
  EXPECT_FALSE(acted);
  writing.join();
  EXPECT_TRUE(answers.wait_end(std::chrono::steady_clock::now() +
                               std::chrono::minutes(1)));
  EXPECT_EQ(sink.taken(), 5);
  EXPECT_FALSE(answers.failure().failed());
}

// With no write under way it acts, and writes what was left for it.
TEST(OrderedAnswersTest, BetweenWritesActsWhileNoThreadWrites) {
  AnswerList list;
  OrderedAnswers answers(list, 4);
  answers.put(0, true, answers_of(3), true);
  bool acted = false;
  answers.between_writes(
      [&] { acted = true; },
      std::chrono::steady_clock::now() + std::chrono::minutes(1));
  EXPECT_TRUE(acted);
  EXPECT_EQ(list.answers().size(), 3U);
}

}  // namespace
}  // namespace zq
