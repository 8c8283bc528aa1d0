// The interpreter's signals heeded in zq._core's long calls, as Python
// heeds them between its own steps, so that Ctrl-C raises KeyboardInterrupt
// within a few milliseconds' work.
#ifndef ZQ_PYTHON_SRC_SIGNALS_H_
#define ZQ_PYTHON_SRC_SIGNALS_H_

#include <pybind11/pybind11.h>

#include <cstddef>

namespace zq {

namespace py = pybind11;

// Runs the interpreter's signal handlers, as Python does between its own
// steps, so that Ctrl-C raises KeyboardInterrupt in a long call: throws the
// exception a handler raised. Called with the GIL held.
inline void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// check_signals() from where the GIL is released.
inline void check_signals_unlocked() {
  const py::gil_scoped_acquire locked;
  check_signals();
}

// How many cases are answered or read between two checks for signals: a
// few milliseconds' work at most.
inline constexpr std::size_t kSignalWindow = 1 << 16;

}  // namespace zq

#endif  // ZQ_PYTHON_SRC_SIGNALS_H_
