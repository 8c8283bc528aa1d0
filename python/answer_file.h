// zq._core's calls on whole case files, added to the module by
// add_answer_file():
//   answer_file(partial, input, jobs): the answers as a numpy array;
//   write_answer_file(partial, input, output, jobs): the answer file, and
//   zq_partial's reply to a count of 3 (b"" otherwise).
// Paths are bytes (os.fsencode); jobs 0 is every CPU the process may use.
#ifndef ZQ_PYTHON_ANSWER_FILE_H_
#define ZQ_PYTHON_ANSWER_FILE_H_

#include <pybind11/pybind11.h>

void add_answer_file(pybind11::module_& m);

#endif  // ZQ_PYTHON_ANSWER_FILE_H_
