// zq._core.CaseFile, added to the module by add_case_file(): an open case
// file, plain or compressed as its first bytes show, read a chunk of cases
// at a time as the calls on whole case files read it:
//   CaseFile(source, name): `source` a descriptor (which the case file then
//     owns) or a binary file object (python/src/caller_stream.h); `name`
//     the file as messages name it, as bytes;
//   read(most), read_all(): (an (n, 7) float64 array of the cases read, the
//     failure that stopped them as a zq._core.Failure, None if none);
//   close().
// The GIL is released while the file is read; Ctrl-C is heeded between
// windows of cases, and a few times a second in a read that waits.
#ifndef ZQ_PYTHON_SRC_CASE_FILE_H_
#define ZQ_PYTHON_SRC_CASE_FILE_H_

#include <pybind11/pybind11.h>

void add_case_file(pybind11::module_& m);

#endif  // ZQ_PYTHON_SRC_CASE_FILE_H_
