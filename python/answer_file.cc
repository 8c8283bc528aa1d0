// zq._core's calls on whole case files: zq::answer_file with the interpreter
// lock released, stopped by Ctrl-C (a signal that a Python handler turns
// into an exception) within a fraction of a second.
#include "python/answer_file.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <string>
#include <vector>

#include "zq/zq.h"

namespace py = pybind11;

namespace {

// A failure as the exception Python users expect: OSError for a file that
// could not be opened, read or written, ValueError for what the case file
// holds. The message may name a file whose name is not UTF-8.
[[noreturn]] void raise(const zq::FileFailure& failure) {
  PyObject* const message = PyUnicode_DecodeFSDefaultAndSize(
      failure.message.data(), static_cast<Py_ssize_t>(failure.message.size()));
  if (message == nullptr) throw py::error_already_set();
  PyErr_SetObject(failure.of_a_file ? PyExc_OSError : PyExc_ValueError,
                  message);
  Py_DECREF(message);
  throw py::error_already_set();
}

zq::FileOptions options(int jobs) {
  zq::FileOptions options;
  options.threads = jobs;
  // Runs the signal handlers; one that raised (KeyboardInterrupt) stops.
  options.stop = [] {
    const py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
  };
  return options;
}

// After a failed call: the exception a signal handler raised, else the
// failure's.
[[noreturn]] void raise_after(const zq::FileFailure& failure) {
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  raise(failure);
}

zq::Program program(bool partial) {
  return partial ? zq::Program::kPartial : zq::Program::kFull;
}

// The answers of the case file at `input`: bool for full, int8 for partial.
py::array answers_of(bool partial, const py::bytes& input, int jobs) {
  const std::string path = input;
  std::vector<signed char> answers;
  zq::FileFailure failure;
  bool ok = false;
  {
    const py::gil_scoped_release unlocked;
    ok = zq::answer_file(program(partial), path, &answers, &failure,
                         options(jobs));
  }
  if (!ok) raise_after(failure);
  const auto n = static_cast<py::ssize_t>(answers.size());
  py::array out = partial ? py::array(py::dtype::of<signed char>(), n)
                          : py::array(py::dtype::of<bool>(), n);
  std::memcpy(out.mutable_data(), answers.data(), answers.size());
  return out;
}

// Writes the answer file `output` for `input`; returns zq_partial's reply
// to a count of 3 ("" otherwise), which goes to standard output.
py::bytes write_answers(bool partial, const py::bytes& input,
                        const py::bytes& output, int jobs) {
  const std::string in = input;
  const std::string out = output;
  zq::FileFailure failure;
  std::string reply;
  bool ok = false;
  {
    const py::gil_scoped_release unlocked;
    ok = zq::answer_file(program(partial), in, out, &failure, &reply,
                         options(jobs));
  }
  if (!ok) raise_after(failure);
  return py::bytes(reply);
}

}  // namespace

void add_answer_file(py::module_& m) {
  m.def("answer_file", &answers_of, py::arg("partial"), py::arg("input"),
        py::arg("jobs"));
  m.def("write_answer_file", &write_answers, py::arg("partial"),
        py::arg("input"), py::arg("output"), py::arg("jobs"));
}
