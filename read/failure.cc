/*
 * Builds failures and puts them into words. The makers set the fields they are given and leave the
 * others at their defaults, which the wording relies on: a line or case of 0 is left out, and an
 * empty detail makes reason() fall back on the errno's text. message() chooses the sentence by
 * kind and takes its ending from reason() where a call failed.
 */
#include "read/failure.h"

#include <cstring>
#include <utility>

namespace zq {

Failure Failure::in_case_file(std::string file, long line, int case_number,
                              std::string detail) {
  Failure failure;
  failure.kind = FailureKind::kCaseFile;
  failure.file = std::move(file);
  failure.line = line;
  failure.case_number = case_number;
  failure.detail = std::move(detail);
  return failure;
}

// With no `reason` the detail stays empty, and reason() then words `error` for the kinds that
// carry an errno.
Failure Failure::of_file(FailureKind kind, std::string file, int error,
                         std::string reason) {
  Failure failure;
  failure.kind = kind;
  failure.error_number = error;
  failure.file = std::move(file);
  failure.detail = std::move(reason);
  return failure;
}

Failure Failure::of_kind(FailureKind kind, std::string detail) {
  Failure failure;
  failure.kind = kind;
  failure.detail = std::move(detail);
  return failure;
}

// kCaseFile falls to the default although it names a file: that file could be read, and its
// contents stopped the run. A new kind answers false until it is listed here.
bool Failure::of_a_file() const {
  switch (kind) {
    case FailureKind::kOpen:
    case FailureKind::kOpenOutputOperand:
    case FailureKind::kCreate:
    case FailureKind::kRead:
    case FailureKind::kWrite:
    case FailureKind::kCompressedData:
    case FailureKind::kSameFile:
    case FailureKind::kEmpty:
    case FailureKind::kClosed:
      return true;
    default:
      return false;
  }
}

std::string Failure::reason() const {
  switch (kind) {
    case FailureKind::kOpen:
    case FailureKind::kOpenOutputOperand:
    case FailureKind::kCreate:
    case FailureKind::kRead:
    case FailureKind::kWrite:
    case FailureKind::kEmpty:
      return detail.empty() ? std::strerror(error_number) : detail;
    // The detail names the threads here, so it cannot stand in for the errno's text as it does
    // above.
    case FailureKind::kThreads:
      return std::strerror(error_number);
    default:
      return detail;
  }
}

std::string Failure::message() const {
  const auto cannot = [this](const char* verb) {
    return std::string("cannot ") + verb + " " + file + ": " + reason();
  };
  switch (kind) {
    case FailureKind::kNone:
      return {};
    case FailureKind::kCaseFile: {
      std::string text = file;
      if (line > 0) text += ":" + std::to_string(line);
      text += ": ";
      if (case_number > 0) text += "case " + std::to_string(case_number) + ": ";
      return text + detail;
    }
    case FailureKind::kOpen:
      return cannot("open");
    case FailureKind::kOpenOutputOperand:
      return cannot("open") + " (answers go to standard output, or to -o FILE)";
    case FailureKind::kCreate:
      return cannot("create");
    case FailureKind::kRead:
      return cannot("read");
    case FailureKind::kWrite:
      // An empty name means standard output, and is caught before cannot() would leave a gap where
      // the name goes.
      if (file.empty()) return "cannot write to standard output: " + reason();
      return cannot("write");
    case FailureKind::kEmpty:
      return cannot("empty");
    case FailureKind::kCompressedData:
      return file + ": " + detail;
    case FailureKind::kInterrupted:
      return "interrupted";
    case FailureKind::kThreads:
      return "cannot start " + detail + ": " + reason();
    case FailureKind::kMemory:
      return "out of memory";
    case FailureKind::kSameFile:
      return file + " is the same file as " + detail +
             "; both are left as they are";
    case FailureKind::kClosed:
      return file + " is closed";
    case FailureKind::kOther:
      return detail;
  }
  // Reached only by a value that none of the cases matches.
  return detail;
}

// Compares the parts rather than the messages, so two failures that read alike but differ in a
// field are not equal.
bool Failure::operator==(const Failure& other) const {
  return kind == other.kind && error_number == other.error_number &&
         file == other.file && line == other.line &&
         case_number == other.case_number && detail == other.detail;
}

}  // namespace zq
