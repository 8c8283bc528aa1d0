// zq._core's calls on parts of a case file, for the package zq.dask, which
// answers one file on many processes: each reads its own byte range.
//   case_count(path, name): the count, where the bytes after it start, and
//     their line; the count's failures as zq.read gives them.
//   count_part(path, name, offset, size): the token starts and line ends of
//     the bytes [offset, offset + size), the first pass.
//   answer_part(path, name, offset, size, tokens, line, first, count, total,
//     solver): the cases first..first+count-1 of total, the first of which
//     starts in [offset, offset + size), whose phase (the index of the
//     first token starting there, the line they begin on) is given; read
//     on past the range as far as the last case needs. Returns the answers
//     (indices into OUT; 2 for "no end inside" with the solver that keeps
//     them) and the failure that stopped them, "" if none.
//   write_answers(path, name, offset, answers): their lines, at `offset` of
//     the answer file.
// The interpreter lock is released while files are read or written.
#ifndef ZQ_PYTHON_FILE_PARTS_H_
#define ZQ_PYTHON_FILE_PARTS_H_

#include <pybind11/pybind11.h>

namespace zq {

void register_file_parts(pybind11::module_& m);

}  // namespace zq

#endif  // ZQ_PYTHON_FILE_PARTS_H_
