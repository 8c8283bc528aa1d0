// The two files of a run: the case file, "zq.in" in the working directory
// unless named otherwise, opened for reading first, then the answer file,
// "zq.out" unless named otherwise, created or emptied. The answer file is
// emptied even when the case file cannot be opened, so that no answers of
// an earlier run survive, but never when it is the case file itself
// (through a symbolic or a hard link): then both are left as they are. A
// file named "-" is standard input or standard output, which is used as it
// stands, and named so in messages. A run that must leave the answer file
// as it was unless it can start opens the two one at a time: open_cases(),
// then open_answers().
#ifndef ZQ_RUN_RUN_FILES_H_
#define ZQ_RUN_RUN_FILES_H_

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "read/byte_source.h"
#include "read/failure.h"

namespace zq {

class RunFiles {
 public:
  static constexpr char kCaseFile[] = "zq.in";
  static constexpr char kAnswerFile[] = "zq.out";

  // The names in messages of the case file and of the answer file named
  // `name`: "-" is standard input, or standard output.
  static std::string cases_shown_name(const std::string& name);
  static std::string answers_shown_name(const std::string& name);

  // The names of a run's two files.
  struct Names {
    std::string cases = kCaseFile;
    std::string answers = kAnswerFile;
  };

  RunFiles() = default;
  ~RunFiles();  // closes what is still open
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Opens both files. On failure returns false and appends to *errors each
  // failure, in the order they happened.
  bool open(std::vector<Failure>* errors);
  bool open(const Names& names, std::vector<Failure>* errors);
  // Opens the case file alone: for a run that keeps its answers, or before
  // open_answers(). On failure returns false and appends the failure.
  bool open_cases(const std::string& name, std::vector<Failure>* errors);
  // Then creates or empties the answer file, unless it is the case file.
  bool open_answers(const std::string& name, std::vector<Failure>* errors);

  // The case file, and the answer file's descriptor; valid after open().
  std::FILE* cases() const { return cases_; }
  // Where the reader takes the case file's bytes from, when not from
  // cases() as they are (decompressed, say): set by the run that opens it.
  void read_cases_from(std::unique_ptr<ByteSource> source) {
    case_bytes_ = std::move(source);
  }
  ByteSource* case_bytes() const { return case_bytes_.get(); }
  int answers() const { return answers_; }

  // The files' names in messages.
  const std::string& cases_name() const { return cases_name_; }
  const std::string& answers_name() const { return answers_name_; }

  // Closes the answer file. On failure returns false and sets *error.
  bool close_answers(Failure* error);

 private:
  std::FILE* cases_ = nullptr;
  std::unique_ptr<ByteSource> case_bytes_;  // goes before cases_ is closed
  // The case file's identity, to know the answer file for it: from the open
  // file, or by its name when it cannot be opened.
  struct stat cases_identity_ {};
  bool identity_known_ = false;
  int answers_ = -1;
  std::string cases_name_ = kCaseFile;
  std::string answers_name_ = kAnswerFile;
};

// Whether two files are one (by any link), and the failure that says so of
// an answer file: "ANSWERS is the same file as CASES; both are left as they
// are".
bool same_file(const struct stat& a, const struct stat& b);
Failure same_file_failure(const std::string& answers_name,
                          const std::string& cases_name);

}  // namespace zq

#endif  // ZQ_RUN_RUN_FILES_H_
