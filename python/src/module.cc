// zq._core: the library's calls on numpy arrays, for the package zq, which
// checks and converts its arguments before they come here, opens the files
// and raises the failures these calls return. The GIL is released while
// cases are answered or read. A file for each part of the module:
// failure.cc (Failure, a failure as a value), answers.cc (arrays of cases),
// case_file.cc (CaseFile), answer_file.cc (whole case files on many
// threads), file_parts.cc (parts of a case file, for zq.dask).
#include <pybind11/pybind11.h>

#include "python/src/answer_file.h"
#include "python/src/answers.h"
#include "python/src/case_file.h"
#include "python/src/failure.h"
#include "python/src/file_parts.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled calls of the zq package; use zq itself.";
  m.attr("__version__") = ZQ_VERSION;
  add_failure(m);
  add_answers(m);
  add_case_file(m);
  add_answer_file(m);
  zq::register_file_parts(m);
}
