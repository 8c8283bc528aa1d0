// The progress line of a long run, for a person watching standard error:
//   zq: 1.2 GB of 10.0 GB (12%), 19562000 cases, 1.3 GB/s, 0:07 left
// On a terminal it is redrawn in place, cut to the terminal's width, and
// erased at the end, and before the process ends on SIGINT, SIGTERM or
// SIGHUP. Into anything else (a log, a pipe) it is plain lines, with no
// control characters, one every few seconds or at each tenth of the file
// read (of the cases answered, where the file's size is unknown).
#ifndef ZQ_PROGRAMS_ZQ_PROGRESS_LINE_H_
#define ZQ_PROGRAMS_ZQ_PROGRESS_LINE_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "parallel/parallel_run.h"

namespace zq {

// The line's text for `progress` after `seconds`.
std::string progress_text(const Progress& progress, double seconds);

class ProgressLine {
 public:
  // Plain lines at most every `every`, but at each tenth.
  static constexpr std::chrono::seconds kPlainEvery{5};

  explicit ProgressLine(
      std::FILE* out, std::chrono::steady_clock::duration every = kPlainEvery);
  ~ProgressLine();  // erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const Progress& progress);

 private:
  std::FILE* out_;
  bool terminal_;
  std::chrono::steady_clock::duration every_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
  // Of plain lines: when the last was written, and the tenth it told.
  std::chrono::steady_clock::time_point last_;
  long long tenth_ = 0;
};

}  // namespace zq

#endif  // ZQ_PROGRAMS_ZQ_PROGRESS_LINE_H_
