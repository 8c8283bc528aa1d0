/*
 * Pins the exact words of failures and the fields behind them. Failures are made through the
 * static makers, through read_failure, or through the two helpers below, and then checked for
 * their message, their parts and equality. The words for an errno come from the system's strerror,
 * so the expected texts hold for Linux in the default locale.
 */
#include "read/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "read/byte_source.h"

namespace zq {
namespace {

// Gives no reason, so the detail stays empty and the message must end in the errno's text.
Failure with_errno(FailureKind kind, std::string file, int error_number) {
  return Failure::of_file(kind, std::move(file), error_number);
}

// of_kind takes no errno, so it is set afterwards; the detail holds what could not be started.
Failure threads(int error_number) {
  Failure failure = Failure::of_kind(FailureKind::kThreads, "4 worker threads");
  failure.error_number = error_number;
  return failure;
}

// Every kind, worded as the programs print it after their name: the one
// place the words are made.
TEST(FailureTest, EachKindIsWordedAsTheProgramsPrintIt) {
  // Some kinds have more than one row because their wording branches: kCaseFile with and without a
  // line and a case, kRead with the errno's text and with words given instead, kWrite with a file
  // and with the empty name of standard output. The last row is a default Failure, whose message
  // is empty.
  const struct {
    Failure failure;
    const char* message;
    bool of_a_file;
  } kCases[] = {
      {Failure::in_case_file("zq.in", 7, 3, "expected a number, found \"x\""),
       "zq.in:7: case 3: expected a number, found \"x\"", false},
      {Failure::in_case_file("zq.in", 1, 0, "case count \"-\" is out of range"),
       "zq.in:1: case count \"-\" is out of range", false},
      {Failure::in_case_file("zq.in", 0, 0, "ended after 2 of 5 cases"),
       "zq.in: ended after 2 of 5 cases", false},
      {with_errno(FailureKind::kOpen, "zq.in", ENOENT),
       "cannot open zq.in: No such file or directory", true},
      {with_errno(FailureKind::kOpenOutputOperand, "out.txt", ENOENT),
       "cannot open out.txt: No such file or directory (answers go to "
       "standard output, or to -o FILE)",
       true},
      {with_errno(FailureKind::kCreate, "zq.out", EISDIR),
       "cannot create zq.out: Is a directory", true},
      {with_errno(FailureKind::kEmpty, "zq.out", EPERM),
       "cannot empty zq.out: Operation not permitted", true},
      {with_errno(FailureKind::kRead, "zq.in", EIO),
       "cannot read zq.in: Input/output error", true},
      {Failure::of_file(FailureKind::kRead, "in", EBADF, "no file"),
       "cannot read in: no file", true},
      {with_errno(FailureKind::kWrite, "zq.out", ENOSPC),
       "cannot write zq.out: No space left on device", true},
      {with_errno(FailureKind::kWrite, "", EBADF),
       "cannot write to standard output: Bad file descriptor", true},
      {read_failure("zq.in", kDataEndsEarly),
       "zq.in: compressed data ends early", true},
      {read_failure("zq.in", kDataNeedsTooMuchMemory),
       "zq.in: compressed data needs more memory than zq allows (128 MiB)",
       true},
      {Failure::of_kind(FailureKind::kInterrupted), "interrupted", false},
      {threads(EAGAIN),
       "cannot start 4 worker threads: Resource temporarily unavailable",
       false},
      {Failure::of_kind(FailureKind::kMemory), "out of memory", false},
      {Failure::of_file(FailureKind::kSameFile, "zq.out", 0, "zq.in"),
       "zq.out is the same file as zq.in; both are left as they are", true},
      {Failure::of_file(FailureKind::kClosed, "standard input", 0),
       "standard input is closed", true},
      {Failure::of_kind(FailureKind::kOther, "no decoder of bzip2"),
       "no decoder of bzip2", false},
      {Failure{}, "", false},
  };
  // The checks do not stop the loop, so one run shows every row that is wrong.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.failure.message(), c.message);
    EXPECT_EQ(c.failure.of_a_file(), c.of_a_file) << c.message;
  }
}

// A failure of a file keeps its errno and file apart from the words: the
// reason is the errno's text, or the words given in its place.
TEST(FailureTest, AFileFailureKeepsItsParts) {
  // The name contains ": ", the separator messages use, so a file cut out of the message would
  // come back as "a".
  const Failure read = read_failure("a: b.in", EIO);
  EXPECT_EQ(read.kind, FailureKind::kRead);
  EXPECT_EQ(read.error_number, EIO);
  EXPECT_EQ(read.file, "a: b.in");
  EXPECT_EQ(read.reason(), "Input/output error");
  // The words given replace the errno's text in reason(), but the errno is still kept for callers
  // that test it.
  const Failure given =
      Failure::of_file(FailureKind::kRead, "in", EOPNOTSUPP, "no ranges");
  EXPECT_EQ(given.reason(), "no ranges");
  EXPECT_EQ(given.error_number, EOPNOTSUPP);
  // read_failure takes codes for damaged data in the same argument as an errno. Such a code
  // selects another kind and is not left in error_number, where it could be mistaken for an errno.
  const Failure damaged = read_failure("in", kDataCorrupt);
  EXPECT_EQ(damaged.kind, FailureKind::kCompressedData);
  EXPECT_EQ(damaged.error_number, 0);
  EXPECT_EQ(damaged.file, "in");
}

// Each unequal pair differs in a single part: line, case, file, detail, then errno and kind.
TEST(FailureTest, EqualOnlyInEveryPart) {
  const Failure a = Failure::in_case_file("zq.in", 7, 3, "x");
  EXPECT_EQ(a, Failure::in_case_file("zq.in", 7, 3, "x"));
  EXPECT_NE(a, Failure::in_case_file("zq.in", 8, 3, "x"));
  EXPECT_NE(a, Failure::in_case_file("zq.in", 7, 4, "x"));
  EXPECT_NE(a, Failure::in_case_file("zq.io", 7, 3, "x"));
  EXPECT_NE(a, Failure::in_case_file("zq.in", 7, 3, "y"));
  EXPECT_NE(with_errno(FailureKind::kRead, "f", EIO),
            with_errno(FailureKind::kRead, "f", ENOSPC));
  EXPECT_NE(with_errno(FailureKind::kRead, "f", EIO),
            with_errno(FailureKind::kWrite, "f", EIO));
}

}  // namespace
}  // namespace zq
