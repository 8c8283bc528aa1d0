// zq._core's calls on whole case files: zq::answer_file on the files the
// package opened, with the interpreter lock released, stopped by Ctrl-C (a
// signal that a Python handler turns into an exception) within a fraction
// of a second.
#include "python/src/answer_file.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/answer_stream.h"
#include "parallel/worker_threads.h"
#include "python/src/caller_stream.h"
#include "python/src/failure.h"
#include "read/failure.h"
#include "zq/zq.h"

namespace py = pybind11;

namespace {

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

// After a call: the exception a signal handler raised, else one that a
// read of the case file raised. A handler that ran in the call's threads
// (one that ended a wait for room in the answer file) runs here.
void raise_raised(CallerStream* stream) {
  if (PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
  stream->raise_kept();
}

// A failure as the package raises it: the first of `failures`
// (zq._core.Failure), and whether one of them was of a file.
py::tuple failure_of(bool ok, const std::vector<zq::Failure>& failures,
                     const zq::FileFailure& failure) {
  if (ok || failures.empty()) return py::make_tuple(py::none(), false);
  return py::make_tuple(failure_object(failures.front()), failure.of_a_file);
}

zq::Program program(bool partial) {
  return partial ? zq::Program::kPartial : zq::Program::kFull;
}

// The answers of the case file `source`: bool for full, int8 for partial;
// and the failure (see failure_of), the answers before it kept.
py::tuple answers_of(bool partial, const py::object& source,
                     const py::bytes& name, int jobs) {
  CallerStream stream(source);
  const std::string cases_name = name;
  std::vector<zq::Answer> answers;
  zq::FileFailure failure;
  std::vector<zq::Failure> failures;
  bool ok = false;
  {
    const py::gil_scoped_release unlocked;
    ok = zq::answer_stream(program(partial), stream.file(), cases_name,
                           &answers, &failure, options(jobs), &failures);
  }
  raise_raised(&stream);
  const auto n = static_cast<py::ssize_t>(answers.size());
  py::array out = partial ? py::array(py::dtype::of<signed char>(), n)
                          : py::array(py::dtype::of<bool>(), n);
  std::memcpy(out.mutable_data(), answers.data(), answers.size());
  return py::make_tuple(out) + failure_of(ok, failures, failure);
}

// Writes the answer file to descriptor `output` (which stays the caller's)
// for the case file `source`; returns zq_partial's reply to a count of 3
// (b"" otherwise), which goes to standard output, the failure, and every
// failure in order.
py::tuple write_answers(bool partial, const py::object& source,
                        const py::bytes& name, int output,
                        const py::bytes& output_name, int jobs) {
  CallerStream stream(source);
  const std::string cases_name = name;
  const std::string answers_name = output_name;
  zq::FileFailure failure;
  std::vector<zq::Failure> failures;
  std::string reply;
  bool ok = false;
  {
    const py::gil_scoped_release unlocked;
    ok = zq::answer_stream(program(partial), stream.file(), cases_name, output,
                           answers_name, &failure, &reply, options(jobs),
                           &failures);
  }
  raise_raised(&stream);
  return py::make_tuple(py::bytes(reply)) + failure_of(ok, failures, failure) +
         py::make_tuple(failure_list(failures));
}

}  // namespace

void add_answer_file(py::module_& m) {
  m.def("answer_file", &answers_of, py::arg("partial"), py::arg("source"),
        py::arg("name"), py::arg("jobs"));
  m.def("write_answer_file", &write_answers, py::arg("partial"),
        py::arg("source"), py::arg("name"), py::arg("output"),
        py::arg("output_name"), py::arg("jobs"));
  // For the tests: the worker threads started so far in this process.
  m.def("_worker_threads_started", &zq::WorkerThreads::started_in_process);
}
