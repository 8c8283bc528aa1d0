#include "python/src/caller_stream.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace py = pybind11;

struct CallerStream::Object {
  py::object read;            // the bound method that reads
  py::object file;            // the file object, for its fileno()
  const char* name = "read";  // the method's name, for messages
  bool into = false;          // it reads into a buffer (readinto1, readinto)
  std::optional<py::error_already_set> raised;
};

namespace {

// How long a wait for a non-blocking object's descriptor goes before the
// signal handlers run (Ctrl-C).
constexpr int kWaitMilliseconds = 100;

// A non-blocking file object that has no bytes yet (its read gave None):
// waits until its descriptor has some, with the GIL released and Ctrl-C
// heeded; one without a descriptor raises BlockingIOError. Throws what
// it raised. Called with the GIL held.
void wait_for_bytes(const CallerStream::Object& object) {
  int fd = -1;
  if (py::hasattr(object.file, "fileno")) {
    try {
      fd = object.file.attr("fileno")().cast<int>();
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_OSError) && !error.matches(PyExc_ValueError)) {
        throw;
      }
    } catch (const py::cast_error&) {
    }
  }
  if (fd < 0) {
    PyErr_SetObject(
        PyExc_BlockingIOError,
        py::make_tuple(EAGAIN, std::string("the file's ") + object.name +
                                   "() has no bytes yet, and no "
                                   "descriptor to wait on")
            .ptr());
    throw py::error_already_set();
  }
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    int ready = 0;
    {
      const py::gil_scoped_release unlocked;
      ready = ::poll(&polled, 1, kWaitMilliseconds);
    }
    if (ready < 0 && errno != EINTR) {
      PyErr_SetFromErrno(PyExc_OSError);
      throw py::error_already_set();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (ready > 0) return;
  }
}

// fopencookie's read: up to `size` bytes, 0 at the end, -1 on failure.
ssize_t read_object(void* cookie, char* buffer, std::size_t size) {
  auto* const object = static_cast<CallerStream::Object*>(cookie);
  const py::gil_scoped_acquire locked;
  if (object->raised) {
    errno = EIO;
    return -1;
  }
  try {
    const std::string method = std::string("the file's ") + object->name;
    if (object->into) {
      const py::memoryview view = py::memoryview::from_memory(
          buffer, static_cast<py::ssize_t>(size), false);
      py::object got = object->read(view);
      // None: a non-blocking file with no bytes yet, not its end.
      while (got.is_none()) {
        wait_for_bytes(*object);
        got = object->read(view);
      }
      if (!PyIndex_Check(got.ptr())) {  // an int, or one that is (numpy's)
        throw py::type_error(
            method + "() must return a number of bytes, not " +
            std::string(py::str(got.get_type().attr("__name__"))));
      }
      const py::ssize_t n = PyNumber_AsSsize_t(got.ptr(), PyExc_OverflowError);
      if (n == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
      if (n < 0 || static_cast<std::size_t>(n) > size) {
        throw py::value_error(method + "() returned " + std::to_string(n) +
                              " for a buffer of " + std::to_string(size));
      }
      return static_cast<ssize_t>(n);
    }
    py::object got = object->read(size);
    while (got.is_none()) {
      wait_for_bytes(*object);
      got = object->read(size);
    }
    // Any bytes-like object (bytes, bytearray, memoryview): not str.
    if (PyUnicode_Check(got.ptr()) || !PyObject_CheckBuffer(got.ptr())) {
      throw py::type_error(method +
                           "() must return bytes: open it in "
                           "binary mode ('rb')");
    }
    Py_buffer bytes{};
    if (PyObject_GetBuffer(got.ptr(), &bytes, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();  // one not in one piece
    }
    const auto n = static_cast<std::size_t>(bytes.len);
    if (n <= size) std::memcpy(buffer, bytes.buf, n);
    PyBuffer_Release(&bytes);
    if (n > size) {
      throw py::value_error(method + "() returned more bytes than asked for");
    }
    return static_cast<ssize_t>(n);
  } catch (py::error_already_set& error) {
    object->raised = std::move(error);
  } catch (const py::builtin_exception& error) {  // of the checks above
    error.set_error();
    object->raised = py::error_already_set();
  }
  errno = EIO;
  return -1;
}

}  // namespace

CallerStream::CallerStream(const py::object& source) {
  if (py::isinstance<py::int_>(source)) {
    const int fd = source.cast<int>();
    file_ = ::fdopen(fd, "r");
    if (file_ == nullptr) {
      ::close(fd);
      throw std::bad_alloc();
    }
    // The readers read in blocks of their own.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return;
  }
  object_ = std::make_unique<Object>();
  object_->file = source;
  for (const char* name : {"readinto1", "readinto"}) {
    if (py::hasattr(source, name)) {
      object_->read = source.attr(name);
      object_->name = name;
      object_->into = true;
      break;
    }
  }
  if (!object_->into) object_->read = source.attr("read");
  cookie_io_functions_t functions{};
  functions.read = read_object;
  file_ = ::fopencookie(object_.get(), "r", functions);
  if (file_ == nullptr) throw std::bad_alloc();
}

CallerStream::~CallerStream() { close(); }

void CallerStream::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void CallerStream::raise_kept() {
  if (object_ == nullptr || !object_->raised) return;
  std::optional<py::error_already_set> raised;
  raised.swap(object_->raised);
  throw py::error_already_set(std::move(*raised));
}
