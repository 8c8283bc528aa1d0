// zq._core's calls on arrays of cases, added to the module by
// add_answers(): full(cases) and partial(cases), the answers of a float64
// array of shape (n, 7) in any layout, and the exception MissingValue (a
// ValueError) of a case holding a value that is not a finite number, whose
// args are (index, column, value);
// search_end(case) and nearest_point(case), the points of one case that
// zq.draw shows. The GIL is released while cases are answered.
#ifndef ZQ_PYTHON_SRC_ANSWERS_H_
#define ZQ_PYTHON_SRC_ANSWERS_H_

#include <pybind11/pybind11.h>

void add_answers(pybind11::module_& m);

#endif  // ZQ_PYTHON_SRC_ANSWERS_H_
