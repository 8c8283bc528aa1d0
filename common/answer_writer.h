// Writes answer lines to the answer file through a block buffer: one write
// a block, and only whole lines, so that a run stopped by a failure leaves
// a file of whole lines.
#ifndef ZQ_COMMON_ANSWER_WRITER_H_
#define ZQ_COMMON_ANSWER_WRITER_H_

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/answer_words.h"

namespace zq {

class AnswerWriter {
 public:
  static constexpr std::size_t kBlockSize = 1 << 16;

  // Writes to `file`, which stays the caller's and should be unbuffered;
  // `name` is the file's name in messages.
  AnswerWriter(std::FILE* file, std::string name,
               std::size_t block_size = kBlockSize);

  // Appends OUT[index] and a line feed. On a failed write returns false and
  // sets *error; every later call then fails too.
  bool write(int index, std::string* error) {
    if (block_.size() - used_ < kLongestLine && !flush(error)) return false;
    const std::string_view word = OUT[index];
    std::memcpy(block_.data() + used_, word.data(), word.size());
    used_ += word.size();
    block_[used_++] = '\n';
    return true;
  }

  // Writes out what is buffered. On failure returns false and sets *error.
  bool flush(std::string* error);

 private:
  static constexpr std::size_t kLongestLine = 4;  // "YES\n"

  std::FILE* file_;
  std::string name_;
  std::vector<char> block_;
  std::size_t used_ = 0;
  std::string failure_;
};

}  // namespace zq

#endif  // ZQ_COMMON_ANSWER_WRITER_H_
