// zq._core.Failure: a failure of zq's calls as a value (read/failure.h),
// which the package raises as CaseFileError or as the errno's OSError
// without reading its message, and which pickles (a task's failure reaches
// zq.dask's client so). Its fields: kind (one of the class's constants,
// Failure.CASE_FILE, Failure.OPEN, ...), errno (0 where none), file (""
// where none), line and case (from 1; 0 where none), detail, and the
// properties message (the programs' words, after their name), reason (the
// errno's text, or the words in its place) and of_a_file. Names are text in
// the file system's encoding (os.fsdecode). Failure(kind, errno=0, file="",
// line=0, case=0, detail="") makes one, for a failure of the package's own.
#ifndef ZQ_PYTHON_SRC_FAILURE_H_
#define ZQ_PYTHON_SRC_FAILURE_H_

#include <pybind11/pybind11.h>

#include <vector>

#include "read/failure.h"

void add_failure(pybind11::module_& m);

// The Failure object of `failure`; None where it is of kind kNone.
pybind11::object failure_object(const zq::Failure& failure);

// The fields of `failure` as a tuple of ints and texts, as Failure(...)
// takes them: (kind, errno, file, line, case, detail); kind 0 for none.
pybind11::tuple failure_fields(const zq::Failure& failure);

// The zq._core.Failure of each of `failures`, as a list.
pybind11::list failure_list(const std::vector<zq::Failure>& failures);

// Raises the exception that the package gives `failure`: zq._failures.error_of
// (failure, worded), the message its text where `worded` (as zq.dask
// raises them). Throws py::error_already_set.
[[noreturn]] void raise_failure(const zq::Failure& failure, bool worded);

#endif  // ZQ_PYTHON_SRC_FAILURE_H_
