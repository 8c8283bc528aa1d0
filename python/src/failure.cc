/*
 * Exposes zq::Failure to Python as a value class and converts failures between the two languages.
 * Strings are bytes on the C++ side and text on the Python side, and cross through one pair of
 * converters using the file system's encoding. Both the constructor and unpickling build a failure
 * through the same checked function, whose argument order the field tuple follows. All of this
 * touches Python objects, so callers must hold the interpreter lock, and the class must be
 * registered before a failure is cast.
 */
#include "python/src/failure.h"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Text as names are, in the file system's encoding, undecodable bytes kept
// (os.fsdecode, os.fsencode).
py::str fs_text(const std::string& bytes) {
  // The decoder returns a new reference, which is taken over without counting it again. Under
  // UTF-8, for example, a stray byte 0xFF becomes U+DCFF, which fs_bytes turns back into 0xFF.
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(
      bytes.data(), static_cast<py::ssize_t>(bytes.size())));
}

std::string fs_bytes(const py::str& text) {
  const auto encoded =
      py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(text.ptr()));
  // Text that the encoding cannot hold gives null with a Python error set; this passes that error
  // on.
  if (!encoded) throw py::error_already_set();
  return encoded;
}

zq::Failure made(int kind, int error_number, const py::str& file, long line,
                 int case_number, const py::str& detail) {
  // The cast to the enum below checks nothing, so both ends are checked here. A kind added after
  // the last one needs the upper bound moved, or it can be neither constructed nor unpickled.
  if (kind <= static_cast<int>(zq::FailureKind::kNone) ||
      kind > static_cast<int>(zq::FailureKind::kOpenOutputOperand)) {
    throw py::value_error("no failure of kind " + std::to_string(kind));
  }
  zq::Failure failure;
  failure.kind = static_cast<zq::FailureKind>(kind);
  failure.error_number = error_number;
  failure.file = fs_bytes(file);
  failure.line = line;
  failure.case_number = case_number;
  failure.detail = fs_bytes(detail);
  return failure;
}

}  // namespace

void add_failure(py::module_& m) {
  py::class_<zq::Failure> failure(m, "Failure");
  failure
      .def(py::init(&made), py::arg("kind"), py::arg("errno") = 0,
           py::arg("file") = "", py::arg("line") = 0, py::arg("case") = 0,
           py::arg("detail") = "")
      .def_property_readonly(
          "kind", [](const zq::Failure& f) { return static_cast<int>(f.kind); })
      .def_readonly("errno", &zq::Failure::error_number)
      .def_property_readonly(
          "file", [](const zq::Failure& f) { return fs_text(f.file); })
      .def_readonly("line", &zq::Failure::line)
      .def_readonly("case", &zq::Failure::case_number)
      .def_property_readonly(
          "detail", [](const zq::Failure& f) { return fs_text(f.detail); })
      .def_property_readonly(
          "message", [](const zq::Failure& f) { return fs_text(f.message()); })
      .def_property_readonly(
          "reason", [](const zq::Failure& f) { return fs_text(f.reason()); })
      .def_property_readonly("of_a_file", &zq::Failure::of_a_file)
      .def("__eq__",
           [](const zq::Failure& a, const zq::Failure& b) { return a == b; })
      .def("__ne__",
           [](const zq::Failure& a, const zq::Failure& b) { return a != b; })
      .def("__repr__",
           [](const zq::Failure& f) {
             // repr() escapes the surrogates that undecodable bytes become; without it, the
             // conversion to std::string, which encodes as UTF-8, would throw on them.
             return "<zq failure " + std::to_string(static_cast<int>(f.kind)) +
                    ": " + std::string(py::repr(fs_text(f.message()))) + ">";
           })
      .def(py::pickle([](const zq::Failure& f) { return failure_fields(f); },
                      [](const py::tuple& state) {
                        return made(state[0].cast<int>(), state[1].cast<int>(),
                                    state[2].cast<py::str>(),
                                    state[3].cast<long>(), state[4].cast<int>(),
                                    state[5].cast<py::str>());
                      }));
  // The kinds, as zq/failure_kind.h numbers them.
  const std::pair<const char*, zq::FailureKind> kinds[] = {
      {"CASE_FILE", zq::FailureKind::kCaseFile},
      {"OPEN", zq::FailureKind::kOpen},
      {"CREATE", zq::FailureKind::kCreate},
      {"READ", zq::FailureKind::kRead},
      {"WRITE", zq::FailureKind::kWrite},
      {"COMPRESSED_DATA", zq::FailureKind::kCompressedData},
      {"INTERRUPTED", zq::FailureKind::kInterrupted},
      {"THREADS", zq::FailureKind::kThreads},
      {"MEMORY", zq::FailureKind::kMemory},
      {"SAME_FILE", zq::FailureKind::kSameFile},
      {"EMPTY", zq::FailureKind::kEmpty},
      {"CLOSED", zq::FailureKind::kClosed},
      {"OTHER", zq::FailureKind::kOther},
      {"OPEN_OUTPUT_OPERAND", zq::FailureKind::kOpenOutputOperand},
  };
  // Plain ints, so that they compare directly with the `kind` property.
  for (const auto& [name, kind] : kinds) {
    failure.attr(name) = static_cast<int>(kind);
  }
}

py::object failure_object(const zq::Failure& failure) {
  if (!failure.failed()) return py::none();
  // The cast copies an lvalue, so the Python object stays valid after the caller's failure changes
  // or goes away.
  return py::cast(failure);
}

py::tuple failure_fields(const zq::Failure& failure) {
  // Unpickling and the block reports in file_parts.cc take these by position: a change of order
  // must be made there too.
  return py::make_tuple(static_cast<int>(failure.kind), failure.error_number,
                        fs_text(failure.file), failure.line,
                        failure.case_number, fs_text(failure.detail));
}

py::list failure_list(const std::vector<zq::Failure>& failures) {
  py::list list;
  for (const zq::Failure& failure : failures) list.append(py::cast(failure));
  return list;
}

void raise_failure(const zq::Failure& failure, bool worded) {
  const py::object error = py::module_::import("zq._failures")
                               .attr("error_of")(py::cast(failure), worded);
  // Sets the exception with its own references, so `error` may go; the throw must come after, as
  // error_already_set picks up the error set here.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())),
                  error.ptr());
  throw py::error_already_set();
}
