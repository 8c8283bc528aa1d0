// The progress line of a long run, for a person watching standard error:
//   zq: 1.2 GB of 10.0 GB (12%), 19562000 cases, 1.3 GB/s, 0:07 left
// redrawn in place, cut to the terminal's width, and erased at the end.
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
  explicit ProgressLine(std::FILE* out);
  ~ProgressLine();  // erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const Progress& progress);

 private:
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

}  // namespace zq

#endif  // ZQ_PROGRAMS_ZQ_PROGRESS_LINE_H_
