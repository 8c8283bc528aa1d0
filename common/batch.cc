/*
 * Carries cases from the reader through a solver to the writer, a window at a time, and turns what
 * went wrong into messages and an exit status. A step that fails returns false and leaves its
 * reason in error_, which end() collects before it flushes the writer and reports.
 */
#include "common/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zq {

int report_failures(std::FILE* messages, const std::string& program,
                    const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) {
    std::fprintf(messages, "%s: %s\n", program.c_str(), failure.c_str());
  }
  std::fflush(messages);
  return 1;
}

Batch::Batch(std::string program, Streams streams)
    : program_(std::move(program)),
      streams_(std::move(streams)),
      reader_(streams_.cases, streams_.cases_name),
      writer_(streams_.answers, streams_.answers_name) {}

bool Batch::read_count(int* n) { return reader_.read_count(n, &error_); }

bool Batch::answer_cases(int n, Decide decide, int window,
                         std::string_view unanswered) {
  window = std::clamp(window, 1, kMaxWindow);
  cases_.resize(window);
  case_lines_.resize(window);
  answers_.resize(window);
  // With n at zero or below nothing is read and the call succeeds.
  for (int done = 0; done < n;) {
    const int want = std::min(window, n - done);
    int got = 0;
    bool read_all = true;
    while (got < want && read_all) {
      read_all = reader_.read_case(done + got + 1, n, &cases_[got], &error_);
      // Kept for each case, since by the time decide has run the reader's own line is that of the
      // last case read.
      if (read_all) case_lines_[got++] = reader_.case_line();
    }
    // Cases read before a failure are still answered. With n 5, a window of 2 and case 4
    // unreadable, the second window holds case 3 alone; its answer is written before the return
    // below. The count is 0 when the window's first read fails.
    decide(cases_.data(), got, answers_.data());
    for (int i = 0; i < got; ++i) {
      if (answers_[i] == kUnanswered) {
        error_ = reader_.at_case(case_lines_[i], done + i + 1) +
                 std::string(unanswered);
        return false;
      }
      if (!writer_.write(answers_[i], &error_)) return false;
    }
    if (!read_all) return false;
    done += got;
  }
  return true;
}

bool Batch::print(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), streams_.reply) == text.size() &&
      std::fflush(streams_.reply) == 0) {
    return true;
  }
  error_ =
      "cannot write to standard output: " + std::string(std::strerror(errno));
  return false;
}

void Batch::add_failure(std::string message) {
  failures_.push_back(std::move(message));
}

int Batch::end(bool ok) {
  if (!ok && !error_.empty()) add_failure(error_);
  // After a failed write the writer gives that failure again: it is named
  // once.
  std::string error;
  if (!writer_.flush(&error) &&
      std::find(failures_.begin(), failures_.end(), error) == failures_.end()) {
    add_failure(error);
  }
  if (failures_.empty()) return 0;
  return report_failures(streams_.messages, program_, failures_);
}

}  // namespace zq
