/*
 * Gives C code a stdio FILE over either a descriptor or a Python file object. For an object, each
 * read of the FILE calls read_object, which takes the interpreter lock, calls the bound method and
 * turns what it raises into EIO. The exception waits in the Object that is the FILE's cookie until
 * raise_kept() throws it, after the reading is done.
 */
#include "python/caller_stream.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace py = pybind11;

struct CallerStream::Object {
  py::object read;    // the bound method that reads
  bool into = false;  // it reads into a buffer (readinto1, readinto)
  std::optional<py::error_already_set> raised;
};

namespace {

// fopencookie's read: up to `size` bytes, 0 at the end, -1 on failure.
ssize_t read_object(void* cookie, char* buffer, std::size_t size) {
  auto* const object = static_cast<CallerStream::Object*>(cookie);
  const py::gil_scoped_acquire locked;
  // Once a read has raised, later ones fail without calling Python, so the first exception is the
  // one kept.
  if (object->raised) {
    errno = EIO;
    return -1;
  }
  try {
    if (object->into) {
      // A writable view of stdio's own buffer, which spares a copy and is meant for this call
      // only.
      const py::memoryview view = py::memoryview::from_memory(
          buffer, static_cast<py::ssize_t>(size), false);
      const py::object got = object->read(view);
      if (got.is_none()) {  // a non-blocking file with no bytes yet
        // Nothing is kept here, so raise_kept() has nothing to raise and a later read asks the
        // file again.
        errno = EAGAIN;
        return -1;
      }
      const auto n = got.cast<py::ssize_t>();
      // With size 4096, a reply of 5000 would have stdio take bytes past its buffer.
      if (n < 0 || static_cast<std::size_t>(n) > size) {
        throw py::value_error("readinto returned " + std::to_string(n));
      }
      return static_cast<ssize_t>(n);
    }
    const py::object got = object->read(size);
    if (!py::isinstance<py::bytes>(got)) {
      throw py::type_error(
          "the file's read() must return bytes: open it in "
          "binary mode ('rb')");
    }
    char* data = nullptr;
    py::ssize_t n = 0;
    PyBytes_AsStringAndSize(got.ptr(), &data, &n);
    if (static_cast<std::size_t>(n) > size) {
      throw py::value_error("read returned more bytes than asked for");
    }
    std::memcpy(buffer, data, static_cast<std::size_t>(n));
    return static_cast<ssize_t>(n);
  } catch (py::error_already_set& error) {
    object->raised = std::move(error);
  } catch (const py::builtin_exception& error) {  // of the checks above
    // Sets Python's error indicator, which the error_already_set() below takes over and clears.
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
    // The descriptor is already this object's, and no destructor runs after a throwing
    // constructor.
    if (file_ == nullptr) {
      ::close(fd);
      throw std::bad_alloc();
    }
    // The readers read in blocks of their own.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return;
  }
  // On the heap, so that the cookie's address holds as long as the FILE.
  object_ = std::make_unique<Object>();
  for (const char* name : {"readinto1", "readinto"}) {
    if (py::hasattr(source, name)) {
      object_->read = source.attr(name);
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
  // Makes a second call, such as the destructor's, do nothing.
  file_ = nullptr;
}

void CallerStream::raise_kept() {
  if (object_ == nullptr || !object_->raised) return;
  std::optional<py::error_already_set> raised;
  // Emptied before the throw, so that a second call raises nothing.
  raised.swap(object_->raised);
  throw py::error_already_set(std::move(*raised));
}
