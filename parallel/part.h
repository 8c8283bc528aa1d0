// Answers a part of a case file that begins at a case's first token, given
// its phase: the number of its first case and the line that token is on.
// The part is read and answered as the programs read and answer the same
// cases of the whole file, with the same values, answers and messages, so
// that parts answered apart and put together in order give the programs'
// answer file and their first failure.
#ifndef ZQ_PARALLEL_PART_H_
#define ZQ_PARALLEL_PART_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "read/byte_source.h"
#include "read/case_reader.h"
#include "read/failure.h"
#include "read/token_count.h"
#include "solve/solver.h"

namespace zq {

// Cases `first` to `first + count - 1` of the `total` counted ones.
struct CaseRange {
  int first;
  int count;
  int total;
};

struct PartAnswers {
  std::vector<unsigned char> answers;  // an index into OUT a case, in order
  // The first failure, after the answers; of kind kNone if none. The answers
  // go to memory: a failure of a file is one of reading it.
  Failure failure;
  // The bytes read from the source past the last case answered: where the
  // part ended is that far before the end of what the source gave.
  std::size_t unread = 0;
};

// Reads the cases of `range` from `source` (the file named `name` in
// messages), whose first byte starts the first case's first token, on
// `line`, and answers them by `solver`, stopping at the first failure.
// Returns false when one stopped it.
bool answer_part(ByteSource* source, const std::string& name,
                 const CaseRange& range, long line, const Solver& solver,
                 PartAnswers* out);

// The same with `reader`, which stays the caller's, from where it stands:
// at the first case's first token or the whitespace before it. It stands
// after the last case answered, so that the next range is read on from
// there.
bool answer_part(CaseReader& reader, const CaseRange& range,
                 const Solver& solver, PartAnswers* out);

// As the first answer_part, on the guess that a case starts at the start of
// `source` (a token's start, on `line`), answering as many cases as start in
// its first `size` bytes (reading on as far as the last one needs), and
// counting those bytes on the way, as the reader reads them: *counts are
// their token starts and line ends, the rest of them read and counted after
// a failure. The cases are numbered from 1 in messages, of an unknown total.
// Returns false when a failure stopped the answers; *count_errno is then the
// errno of a read of the counted bytes that failed (and *counts fall short),
// else 0.
bool answer_counted_part(ByteSource* source, std::uint64_t size,
                         const std::string& name, long line,
                         const Solver& solver, PartAnswers* out,
                         TokenCounts* counts, int* count_errno);

}  // namespace zq

#endif  // ZQ_PARALLEL_PART_H_
