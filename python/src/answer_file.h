// zq._core's calls on whole case files, added to the module by
// add_answer_file():
//   answer_file(partial, source, name, jobs): (answers as a numpy array,
//     failure, of_a_file);
//   write_answer_file(partial, source, name, output, output_name, jobs):
//     the answer file at descriptor `output` (which stays the caller's);
//     (zq_partial's reply to a count of 3 or b"", failure, of_a_file,
//     every failure in order).
// `source` is a descriptor the call takes over, or a binary file object
// (python/src/caller_stream.h); names are bytes (os.fsencode). `failure` is
// the first failure, a zq._core.Failure (python/src/failure.h), None if the
// run succeeded, the answers before it kept; `of_a_file` whether a file
// could not be read or written. jobs 0 is every CPU the process may use.
#ifndef ZQ_PYTHON_SRC_ANSWER_FILE_H_
#define ZQ_PYTHON_SRC_ANSWER_FILE_H_

#include <pybind11/pybind11.h>

void add_answer_file(pybind11::module_& m);

#endif  // ZQ_PYTHON_SRC_ANSWER_FILE_H_
