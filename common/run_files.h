// The two files of a run, in the working directory: the case file "zq.in",
// opened for reading first, then the answer file "zq.out", created or
// emptied. The answer file is emptied even when the case file cannot be
// opened, so that no answers of an earlier run survive, but never when it
// is the case file itself (through a symbolic or a hard link): then both
// are left as they are.
#ifndef ZQ_COMMON_RUN_FILES_H_
#define ZQ_COMMON_RUN_FILES_H_

#include <cstdio>
#include <string>
#include <vector>

namespace zq {

class RunFiles {
 public:
  static constexpr char kCaseFile[] = "zq.in";
  static constexpr char kAnswerFile[] = "zq.out";

  RunFiles() = default;
  ~RunFiles();  // closes what is still open
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Opens both files. On failure returns false and appends to *errors one
  // message a failure, in the order they happened.
  bool open(std::vector<std::string>* errors);

  // The case file, and the answer file's descriptor; valid after open().
  std::FILE* cases() const { return cases_; }
  int answers() const { return answers_; }

  // Closes the answer file. On failure returns false and sets *error.
  bool close_answers(std::string* error);

 private:
  std::FILE* cases_ = nullptr;
  int answers_ = -1;
};

}  // namespace zq

#endif  // ZQ_COMMON_RUN_FILES_H_
