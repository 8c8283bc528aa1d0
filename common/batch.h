// One run of a solver: the case file "zq.in" of the working directory read
// once from start to end, the answer file "zq.out" written beside it, and
// the run's messages and exit status.
//
// Every failure stops the run with one message on standard error, in the
// form "PROGRAM: zq.in:LINE: what is wrong", and exit status 1. The answers
// of the cases before the failure stay in "zq.out" as whole lines; no line
// is written for a case that was not wholly read. A run that succeeds
// prints nothing and exits with status 0.
#ifndef ZQ_COMMON_BATCH_H_
#define ZQ_COMMON_BATCH_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/answer_words.h"
#include "common/answer_writer.h"
#include "common/case.h"
#include "common/case_reader.h"

namespace zq {

class Batch {
 public:
  // A solver: sets answers[i] to the index into OUT for cases[i], for each
  // i below `count`, or to kUnanswered when it cannot answer the case.
  using Decide = void (*)(const Case* cases, int count, int* answers);

  // The most cases a solver is given at once.
  static constexpr int kMaxWindow = 1024;

  // `program` names the program in messages.
  explicit Batch(std::string program);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Opens "zq.in" for reading, then creates "zq.out" or empties it. The
  // answer file is emptied even when the case file cannot be opened, so that
  // no answers of an earlier run survive.
  bool open();

  // Reads the case count.
  bool read_count(int* n);

  // Reads the next `n` cases and writes the answer that `decide` gives each,
  // in order, handing it `window` cases at a time (1 to kMaxWindow; the
  // last window may be shorter, and so is the one cut short by a failure to
  // read). A case that `decide` leaves unanswered stops the run, and
  // `unanswered` says why; no case after a window is read before `decide`
  // has answered it.
  bool answer_cases(int n, Decide decide, int window,
                    std::string_view unanswered = {});

  // Writes `text` to standard output.
  bool print(std::string_view text);

  // Ends a run that failed: writes out the answers so far, closes the
  // files, reports the failure. Returns the exit status, 1.
  int fail();

  // Ends a run that succeeded: closes the files. Returns the exit status: 0,
  // or 1 (and a message) when the answers cannot all be written.
  int finish();

 private:
  bool close_answers();

  std::string program_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::unique_ptr<CaseReader> reader_;
  std::unique_ptr<AnswerWriter> writer_;
  std::string error_;
  std::vector<Case> cases_;
  std::vector<long> case_lines_;
  std::vector<int> answers_;
};

}  // namespace zq

#endif  // ZQ_COMMON_BATCH_H_
