/*
 * Drains the block of buffered lines to the file, and keeps the first failure so that a later
 * flush repeats its message without writing again.
 */
#include "common/answer_writer.h"

#include <algorithm>
#include <cerrno>

namespace zq {

// The block holds at least one longest line, so write() has room after a flush.
AnswerWriter::AnswerWriter(std::FILE* file, std::string name,
                           std::size_t block_size)
    : file_(file),
      name_(std::move(name)),
      block_(std::max(block_size, kLongestLine)) {}

bool AnswerWriter::flush(std::string* error) {
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  errno = 0;
  const std::size_t written = std::fwrite(block_.data(), 1, used_, file_);
  if (written == used_ && std::fflush(file_) == 0) {
    used_ = 0;
    return true;
  }
  failure_ = "cannot write " + name_ + ": " + std::strerror(errno);
  *error = failure_;
  return false;
}

}  // namespace zq
