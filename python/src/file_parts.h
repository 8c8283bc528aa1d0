// zq._core's calls on parts of a case file, for the package zq.dask, which
// answers one file on many processes: each reads its own byte range. A
// `source` is a local file's path (bytes), read with pread, or a callable
// read(offset, size) -> bytes, called with the interpreter lock held (an
// fsspec file's byte ranges); its exceptions are raised as they are.
//   case_count(source, name): the count, where the bytes after it start,
//     and their line; the count's failures raised as zq.read raises them.
//   count_part(source, name, offset, size): the token starts and line ends
//     of the bytes [offset, offset + size).
//   block_part(source, name, *, offset, size, tokens, line, first, count,
//     total, solver, counted, part, part_name): answers the cases
//     first..first+count-1 of total, the first of which starts in the
//     range, whose phase (the index of the first token starting there, the
//     line they begin on) is given, reading on past the range as far as
//     the last case needs. With `first` START_FROM_LINE, the cases that
//     start from the first line starting in the range are answered instead
//     (the guess that a case starts there), and with START_FROM_FIRST_TOKEN
//     those from its first token. `solver` is a SOLVER_* constant.
//     With `counted` (and always with a guess) the range's counts too,
//     with a guess counted as the answers read the range; with a guess, a
//     read that fails is a failure in reading (Failure.READ) after the
//     answers of the cases read before it, the counts those of the bytes
//     read. The answers' lines are written to the file `part` (named
//     `part_name` in messages), or with `part` None kept in memory.
//     Returns (answers or None, the report's fields as a dict): answered,
//     their count; length, the bytes of their lines; kind, errno, file,
//     line, case and detail, the fields of the failure that stopped them,
//     as zq._core.Failure takes them (python/src/failure.h; kind 0 where
//     none): a fault in the file (Failure.CASE_FILE), a failure to read it
//     (READ) or to write the part (WRITE); tokens and lines, the range's
//     counts; guess, the tokens before the guessed start, -1 where none.
//   case_start_token(case), cases_begun(tokens): where cases lie among the
//     tokens (parallel/case_tokens.h).
// The constants SOLVER_*, START_*, NO_END_INSIDE (the marking solver's
// answer to a case with no end inside) and COUNT_THREE_REPLY (zq_partial's
// reply to a count of 3) are the module's; the failures' kinds are
// zq._core.Failure's.
// Files that cannot be opened, or read where no case is yet at stake, raise
// OSError of the errno's subclass, whose text is the programs' message
// (zq._failures.error_of, worded).
// The interpreter lock is released while files are read or written.
#ifndef ZQ_PYTHON_SRC_FILE_PARTS_H_
#define ZQ_PYTHON_SRC_FILE_PARTS_H_

#include <pybind11/pybind11.h>

namespace zq {

void register_file_parts(pybind11::module_& m);

}  // namespace zq

#endif  // ZQ_PYTHON_SRC_FILE_PARTS_H_
