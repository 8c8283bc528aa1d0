// Writes answer lines to the answer file through a block buffer, one write
// a block. The file only ever ends in a whole line: when a write fails
// partway (a short write, a full disk, a file size limit, an I/O error),
// the file is cut back to the end of the last whole line that reached it
// before the failure is reported, and the message says so if the cut fails;
// what the file held before the writer's first write stays, on a descriptor
// opened to append too. No signal that ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE) ends it inside a write, and a file past its size limit
// is a failure, not a SIGXFSZ (common/held_signals.h). Into a pipe, a FIFO
// or a socket, each write takes what the output has room for without
// waiting, and the writer waits for more room where those signals act
// (wait_for_room): one that a handler takes there fails the write (EINTR),
// unless a watcher decides (set_watched), as stop_waiting() does.
#ifndef ZQ_RUN_ANSWER_WRITER_H_
#define ZQ_RUN_ANSWER_WRITER_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "read/failure.h"
#include "solve/answer_words.h"

namespace zq {

// Where a run's answers go, a window of them at a time: indices into OUT.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // Takes answers[0] to answers[count - 1], in order. On a failure returns
  // false and sets *error.
  virtual bool put(const int* answers, int count, Failure* error) = 0;
  // Ends a wait for room in the output, under way or to come, with a
  // failure (EINTR): for a run stopped from outside. From any thread.
  virtual void stop_waiting() {}
  // While watched, a signal that a handler takes during a wait for room
  // does not end it: the run's watcher decides (stop_waiting()).
  virtual void set_watched(bool /*watched*/) {}
};

// The answers kept in memory, one byte each.
class AnswerList : public AnswerSink {
 public:
  bool put(const int* answers, int count, Failure* error) override;
  std::vector<unsigned char>& answers() { return answers_; }

 private:
  std::vector<unsigned char> answers_;
};

// Gives `sink` the `count` answers at `answers`, one byte each, a window at
// a time. On a failure returns false and sets *error.
bool put_answer_bytes(AnswerSink& sink, const unsigned char* answers,
                      std::size_t count, Failure* error);

class AnswerWriter final : public AnswerSink {
 public:
  static constexpr std::size_t kBlockSize = 1 << 16;

  // Writes to descriptor `fd`, which stays the caller's, from its current
  // offset (at the file's end, for one opened to append); `name` is the
  // file's name in messages.
  AnswerWriter(int fd, std::string name, std::size_t block_size = kBlockSize);

  // Appends OUT[index] and a line feed. On a failed write returns false and
  // sets *error; every later call then fails too.
  bool write(int index, Failure* error) {
    if (block_.size() - used_ < kLongestLine && !flush(error)) return false;
    const std::string_view word = OUT[index];
    std::memcpy(block_.data() + used_, word.data(), word.size());
    used_ += word.size();
    block_[used_++] = '\n';
    return true;
  }

  // Appends each answer's line, as write() does.
  bool put(const int* answers, int count, Failure* error) override {
    for (int i = 0; i < count; ++i) {
      if (!write(answers[i], error)) return false;
    }
    return true;
  }

  // Writes out what is buffered. On failure returns false and sets *error.
  bool flush(Failure* error);

  void stop_waiting() override { stop_waiting_ = true; }
  void set_watched(bool watched) override { watched_ = watched; }

  // Writes into a pipe, a FIFO or a socket as on a kernel that cannot tell
  // them not to wait (RWF_NOWAIT): room asked for with poll(2) first, and
  // at most PIPE_BUF bytes a write. For tests.
  void ask_for_room() { nowait_ = false; }

 private:
  static constexpr std::size_t kLongestLine = 4;  // "YES\n"

  // After a failed write of the buffer of which `reached` bytes reached
  // the file: the failure, and the file cut back to its last whole line.
  Failure fail_after(std::size_t reached, int write_errno);

  // Writes what the output has room for from `data`; -1 with errno EAGAIN
  // when it has none.
  ssize_t write_some(const char* data, std::size_t size);

  int fd_;
  bool waits_ = false;   // a pipe, a FIFO or a socket: it may wait for room
  bool nowait_ = false;  // whose writes can be told not to wait
  std::atomic<bool> stop_waiting_{false};
  std::atomic<bool> watched_{false};
  std::string name_;
  std::vector<char> block_;
  std::size_t used_ = 0;
  Failure failure_;  // once a write has failed
};

}  // namespace zq

#endif  // ZQ_RUN_ANSWER_WRITER_H_
