// What stopped a run, as a value: its kind, the errno, the file, the line
// and the case. Every layer passes failures on as this value; message()
// words it, in one place, as the programs print it after their name:
//   zq.in:7: case 3: expected a number, found "five"
//   cannot open zq.in: No such file or directory
// A failure is built only where one happens: nothing on the way of a case
// that is read and answered makes one.
#ifndef ZQ_READ_FAILURE_H_
#define ZQ_READ_FAILURE_H_

#include <string>

#include "zq/failure_kind.h"

namespace zq {

// The kinds are zq/failure_kind.h's. What each kind's message holds:
//   kCaseFile: FILE, LINE and CASE where they are not 0, and DETAIL, what
//     is wrong;
//   kOpen, kCreate, kRead, kWrite, kEmpty, kOpenOutputOperand: FILE and, as
//     the reason, DETAIL where there is one, else the errno's text;
//   kCompressedData: FILE and DETAIL, what is wrong with the data;
//   kThreads: DETAIL, the threads ("4 worker threads"), and the errno;
//   kSameFile: FILE, the answer file, and DETAIL, the case file;
//   kClosed: FILE; kOther: DETAIL alone; kInterrupted, kMemory: nothing.
struct Failure {
  FailureKind kind = FailureKind::kNone;
  int error_number = 0;  // the errno, 0 where none
  // The file, as messages name it; empty where there is none, and for a
  // kWrite of standard output as a stream (the reply): "cannot write to
  // standard output: REASON".
  std::string file;
  long line = 0;        // kCaseFile: the line, from 1; 0 where none
  int case_number = 0;  // kCaseFile: the case, from 1; 0 where none
  std::string detail;   // as each kind says above

  // A failure of each kind.
  static Failure in_case_file(std::string file, long line, int case_number,
                              std::string detail);
  static Failure of_file(FailureKind kind, std::string file, int error,
                         std::string reason = {});
  static Failure of_kind(FailureKind kind, std::string detail = {});

  bool failed() const { return kind != FailureKind::kNone; }
  // Whether a file could not be opened, created, read or written, or its
  // compressed data decoded, rather than holding something that stops the
  // run.
  bool of_a_file() const;
  // What follows "cannot VERB FILE: " (or the file) in the message: DETAIL
  // where there is one, else the errno's text.
  std::string reason() const;
  // The message, as the programs print it after their name; "" for none.
  std::string message() const;

  bool operator==(const Failure& other) const;
  bool operator!=(const Failure& other) const { return !(*this == other); }
};

}  // namespace zq

#endif  // ZQ_READ_FAILURE_H_
