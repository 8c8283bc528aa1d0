// One run of a solver over the streams it is given: the case stream read
// once from start to end, an answer line written for each case answered,
// and the run's messages and exit status.
//
// Every failure stops the run, with one message a failure on the message
// stream, in the form "PROGRAM: zq.in:LINE: what is wrong", and exit status
// 1. A second failure while stopping (the answers cannot be written out)
// gets a line of its own after the first. The answers of the cases before
// the failure stay in the answer file as whole lines; no line is written
// for a case that was not wholly read. A run that succeeds prints nothing
// and ends with status 0.
#ifndef ZQ_RUN_SOLVER_RUN_H_
#define ZQ_RUN_SOLVER_RUN_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read/byte_source.h"
#include "read/case_reader.h"
#include "read/failure.h"
#include "run/answer_writer.h"
#include "solve/answer_words.h"
#include "solve/case.h"
#include "solve/decide.h"

namespace zq {

// What a run reads and writes; every stream stays the caller's.
struct Streams {
  std::FILE* cases;        // the case file
  std::string cases_name;  // its name in messages
  int answers;             // the answer file's descriptor
  std::string answers_name;
  std::FILE* reply;     // standard output: a reply that is not an answer
  std::FILE* messages;  // standard error
  // Where not null, the case file's bytes are read from here instead of
  // from `cases` (decompressed, say).
  ByteSource* case_bytes = nullptr;
  // Where set, the answer file is opened only once the count is read and
  // valid, by this, in place of `answers`: it returns the descriptor, which
  // stays the caller's, or -1 with *error set, the run's failure then. A
  // run that stops before leaves the answer file as it was.
  std::function<int(Failure* error)> open_answers{};
};

// Writes each of `failures` to `messages` as a line "PROGRAM: MESSAGE", in
// order. Returns the exit status of a run that failed: 1.
int report_failures(std::FILE* messages, const std::string& program,
                    const std::vector<Failure>& failures);

class SolverRun {
 public:
  // A solver (solve/decide.h), and the most cases it is given at once.
  using Decide = ::zq::Decide;
  static constexpr int kMaxWindow = ::zq::kMaxWindow;

  // `program` names the program in messages.
  SolverRun(std::string program, Streams streams);
  // A part of a run, which only answers cases: they are read by `reader` and
  // their answers given to `answers`, both of which stay the caller's.
  SolverRun(CaseReader* reader, AnswerSink* answers);
  SolverRun(const SolverRun&) = delete;
  SolverRun& operator=(const SolverRun&) = delete;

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
  // The same for the `count` cases from number `first` of `total`.
  bool answer_cases(int first, int count, int total, Decide decide, int window,
                    std::string_view unanswered = {});

  // The failure of the last step that failed.
  const Failure& failure() const { return error_; }
  // Whether it was one of reading or writing a file, rather than of what
  // the case file holds.
  bool failure_of_a_file() const { return error_.of_a_file(); }

  // The case reader and the answers' sink, for a reader that takes over the
  // case file from where this one stands.
  CaseReader& reader() { return *reader_; }
  AnswerSink& answers() { return *answers_to_; }

  // Writes `text` to the reply stream.
  bool print(std::string_view text);

  // Records a failure that happened outside the calls above.
  void add_failure(Failure failure);

  // The first failure so far, of a step or recorded; of kind kNone when
  // none.
  const Failure& first_failure() const {
    return failures_.empty() ? error_ : failures_.front();
  }

  // Makes `failure` the run's one failure, in place of those so far: for a
  // cause found later that explains them.
  void replace_failures(Failure failure);

  // Ends the run: writes out the answers so far, and reports every failure.
  // `ok` is false when a step above failed. Returns the exit status.
  int end(bool ok);

  // end() without the report: returns the failures, in order.
  std::vector<Failure> finish(bool ok);
  // After finish(): whether a file could not be read or written.
  bool file_failed() const { return file_failed_; }

 private:
  std::string program_;
  Streams streams_{};
  std::optional<CaseReader> own_reader_;
  std::optional<AnswerWriter> writer_;  // the answer file's, if this run's
  CaseReader* reader_;
  AnswerSink* answers_to_;
  Failure error_;  // the failure of the step under way
  bool file_failed_ = false;
  std::vector<Failure> failures_;
  std::vector<Case> cases_;
  std::vector<long> case_lines_;
  std::vector<int> answers_;
};

}  // namespace zq

#endif  // ZQ_RUN_SOLVER_RUN_H_
