// zq as a library: the answers of the zq_full and zq_partial programs, and
// their case-file reader, for a program that holds its cases in memory.
//
// Every answer is, bit for bit, the one zq_full (or zq_partial) writes for the
// same seven numbers: the rule is the 200-step search in IEEE double, and the
// library is built, like the programs, without fused multiply-add or
// fast-math, whatever the calling program's own flags, and each call runs
// in the default floating-point environment (round to nearest, subnormals
// kept), whatever the caller's, which it restores before it returns. When every
// number of a case is finite and at most 1e100 in magnitude, the largest at
// least 1e-100, and each end and the segment's nearest point lie farther than
// the guard band of 1024 * 2^-53 * (M + |r|) from the circle (M: the largest
// magnitude among the seven), the answer is also the exact one of plane
// geometry; nearer the circle, it is the search's rounding, reproducible but
// not exact geometry.
//
// Calls keep no state between them and may run on many threads at once; a
// Reader is used by one thread at a time. Nothing here throws but
// std::bad_alloc; failures are returned as messages (FileFailure: with their
// parts too).
#ifndef ZQ_ZQ_H_
#define ZQ_ZQ_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zq/case.h"
#include "zq/export.h"
#include "zq/failure_kind.h"
#include "zq/version.h"

// What the namespace declares here is the library's API, and all that a
// shared libzq exports.
ZQ_EXPORT_BEGIN
namespace zq {

// The library's version, "MAJOR.MINOR.PATCH": that of the libzq linked,
// which ZQ_VERSION_MAJOR, _MINOR and _PATCH (<zq/version.h>) give as
// numbers for the headers compiled against.
const char* version();

// An answer, as the programs write it: kYes ("YES": the segment stays clear
// of the circumference) or kNo ("NO"); and, from partial() alone,
// kNoEndInside for a case with no end strictly inside the circle, which
// zq_partial does not answer. Its values are 1, 0 and -1, one byte each.
enum class Answer : signed char { kNo = 0, kYes = 1, kNoEndInside = -1 };

// The full solver: kYes where zq_full writes "YES", kNo where it writes
// "NO".
Answer full(const Case& c);

// full() for each of `count` cases: answers[i] for cases[i].
void full(const Case* cases, std::size_t count, Answer* answers);

// The endpoint rule, which zq_partial answers by: kYes when both ends lie
// strictly inside the circle, kNo when exactly one does, else
// kNoEndInside. Where it is kYes or kNo, it is full()'s answer too.
Answer partial(const Case& c);

// partial() for each of `count` cases: answers[i] for cases[i].
void partial(const Case* cases, std::size_t count, Answer* answers);

namespace internal {
// Void where `Cases` is a contiguous range of cases (std::data gives a
// Case*), else no type, which leaves the calls below out.
template <class Cases>
using IfCaseRange = std::enable_if_t<std::is_convertible_v<
    decltype(std::data(std::declval<const Cases&>())), const Case*>>;
}  // namespace internal

// full() and partial() for each case of a contiguous range of them (a
// std::vector<Case>, a std::array, a C array, anything with std::data and
// std::size): the answers, one a case, in the same order.
template <class Cases, class = internal::IfCaseRange<Cases>>
std::vector<Answer> full(const Cases& cases) {
  std::vector<Answer> answers(std::size(cases));
  full(std::data(cases), answers.size(), answers.data());
  return answers;
}

template <class Cases, class = internal::IfCaseRange<Cases>>
std::vector<Answer> partial(const Cases& cases) {
  std::vector<Answer> answers(std::size(cases));
  partial(std::data(cases), answers.size(), answers.data());
  return answers;
}

// Sets (*ax, *ay) to the point where the search ends: zq_full's answer, for
// a case with no end inside, is whether this point lies strictly farther
// than r from the centre.
void search_end(const Case& c, double* ax, double* ay);

// Sets (*x, *y) to the segment's point nearest the centre, in closed form
// (the centre projected on the segment, clamped to it), rounded as computed.
// It is finite for every finite case, whatever its magnitudes: it is
// computed on the points scaled by a power of two to magnitudes near 1, so
// that no square overflows or underflows.
void nearest_point(const Case& c, double* x, double* y);

// Reads a case file, as the programs read zq.in: the case count, then seven
// numbers a case, with the same grammar and the same messages, in constant
// memory. A message names the file as `name`, and the line where there is
// one:  zq.in:7: case 3: expected a number, found "five"
//
// Misuse is refused with a message, never undefined: a null file, or null
// data with a size, fails every read (read_error() true); a Reader moved
// from fails every read and its read_error() is false; the count is read
// once, and a second read_count fails and leaves the reading as it was.
class Reader {
 public:
  // Reads from `file`, which stays the caller's and open while in use, from
  // where the caller's reading of it stands: what its stdio buffer already
  // holds (after an fgets of a header line, say), then its descriptor. Each
  // read takes what is there, so a pipe is never waited on for bytes not
  // needed. Once the counted cases are all read, a seekable file is set just
  // after the last one's last number, where the caller's next fgets or
  // fread goes on; from a pipe, the bytes read past it, up to the end of
  // what the pipe held at that read, are gone.
  Reader(std::FILE* file, const std::string& name);
  // As above; `stop` is asked a few times a second while a read waits for
  // bytes, and when a signal interrupts one: true stops the reading with
  // the failure "cannot read NAME: Interrupted system call" (read_error()
  // true). Without it, a read waits, and an interrupted one is tried again.
  Reader(std::FILE* file, const std::string& name, std::function<bool()> stop);
  // Reads the `size` bytes at `data`, which must stay while in use.
  Reader(const void* data, std::size_t size, const std::string& name);
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // Reads the case count, which comes first. On failure returns false and
  // sets *error. A count of 0 or less counts no case. Once the count is
  // read (by this or by read_cases), a second call fails.
  bool read_count(int* count, std::string* error);

  // Reads up to `max` of the counted cases that follow (the count first, if
  // read_count was not called) and returns how many it read. It reads fewer
  // than `max` only at the end of the counted cases, *error then empty, or
  // at a failure, *error then its message; a case not wholly read is not
  // counted. Nothing after the last counted case is used (see above for
  // where it leaves the file).
  std::size_t read_cases(Case* cases, std::size_t max, std::string* error);

  // Whether the last failure was one of reading the file itself, such as an
  // input/output error, rather than of what it holds.
  bool read_error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whole case files, answered on many threads: one reads the file as it
// comes, the others answer the parts it is cut into, and the answers come
// out in case order. The answers, the answer file and the failure are those
// of the program on the same file, whatever the thread count; memory stays
// at a few blocks of the file a thread, whatever its size.
enum class Program { kFull, kPartial };  // zq_full, zq_partial

struct FileOptions {
  // The threads that answer cases; 0 for as many as the CPUs this process
  // may run on (its affinity mask).
  int threads = 0;
  // Asked a few times a second while a call runs: true stops it, with the
  // failure "interrupted".
  std::function<bool()> stop;
};

struct FileFailure {
  // The first failure in file order, as the program prints it after its
  // name:  zq.in:7: case 3: expected a number, found "five"
  std::string message;
  // Whether a file could not be opened, read or written (this failure or
  // one after it), rather than holding something that stops the run.
  bool of_a_file = false;
  // The first failure's parts: its kind (zq/failure_kind.h), its errno (0
  // where none), the file it names ("" where none), and, in the case file,
  // the line and the case, from 1 (0 where the message names none).
  FailureKind kind = FailureKind::kNone;
  int error_number = 0;
  std::string file;
  long line = 0;
  int case_number = 0;
};

// Answers the case file at `input` as `program` answers zq.in, and writes
// the answer file at `output` as it writes zq.out: byte for byte the same,
// the answers before a failure included. The answer file is emptied first,
// unless it is the case file itself; zq_partial's reply to a count of 3 goes
// to *reply (when not null) instead. Returns true when the run succeeds,
// else false with the failure in *failure.
//
// An answer file past the file size limit (ulimit -f) is a failure,
// "cannot write OUTPUT: File too large", with no SIGXFSZ. SIGINT, SIGTERM,
// SIGHUP and SIGPIPE are held blocked in the call's own threads, and in the
// calling thread across each write, so that a signal that ends the program
// ends it between writes, the answer file in whole lines (unless another
// thread of the program takes it). A write into a pipe, a FIFO or a socket
// that waits for room lets them act while it waits (inside a line, once the
// output has taken nothing for 50 ms). Where a handler takes one there, the
// call's `stop` decides, and one that stops the call ends the wait too; only
// the last write, once the call's threads have ended, fails at once ("cannot
// write OUTPUT: Interrupted system call"). No signal's disposition is
// changed, and the calling thread's signal mask is as it was.
bool answer_file(Program program, const std::string& input,
                 const std::string& output, FileFailure* failure,
                 std::string* reply = nullptr, const FileOptions& options = {});

// Answers the case file at `input` into *answers, one a case: for kFull,
// full()'s answer, kYes where zq_full writes "YES" and kNo where it writes
// "NO"; for kPartial, what partial() gives (a count of 3 is no different,
// and a case with no end inside is kNoEndInside instead of a failure).
// Returns true when every counted case is answered, else false with the
// failure in *failure and the answers before it in *answers.
bool answer_file(Program program, const std::string& input,
                 std::vector<Answer>* answers, FileFailure* failure,
                 const FileOptions& options = {});

}  // namespace zq
ZQ_EXPORT_END

#endif  // ZQ_ZQ_H_
