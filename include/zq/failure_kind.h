// What kind of failure stopped a run: zq::FileFailure::kind, and the kind
// that every layer of zq passes its failures on with.
#ifndef ZQ_FAILURE_KIND_H_
#define ZQ_FAILURE_KIND_H_

namespace zq {

enum class FailureKind : int {
  kNone = 0,
  // What the case file holds: "FILE:LINE: case CASE: DETAIL", the line and
  // the case left out where there is none ("FILE: ended after 2 of 5
  // cases": the file ended).
  kCaseFile = 1,
  // A file that cannot be opened, created, read or written: "cannot open
  // FILE: REASON", the errno's text unless the failure gives another.
  kOpen = 2,
  kCreate = 3,
  kRead = 4,
  kWrite = 5,
  // Compressed data that cannot be decoded: "FILE: compressed data ends
  // early".
  kCompressedData = 6,
  kInterrupted = 7,  // "interrupted": a run stopped from outside
  kThreads = 8,      // "cannot start 4 worker threads: REASON"
  kMemory = 9,       // "out of memory"
  // The answer file that is the case file: "FILE is the same file as
  // CASES; both are left as they are".
  kSameFile = 10,
  kEmpty = 11,   // an answer file that cannot be emptied: "cannot empty ..."
  kClosed = 12,  // a standard stream the process started without
  kOther = 13,   // anything else, in its own words
  // A case file that cannot be opened, named where an answer file once was
  // (zq full INPUT OUTPUT): "cannot open FILE: REASON (answers go to
  // standard output, or to -o FILE)".
  kOpenOutputOperand = 14,
};

}  // namespace zq

#endif  // ZQ_FAILURE_KIND_H_
