// The case file of a zq._core call as a stdio FILE: a descriptor the
// package opened (an int, which the FILE then owns), or a Python binary
// file object without one (io.BytesIO, gzip.open), read through its
// readinto1 (or readinto, or read) with the interpreter lock taken for
// each read only, so that the cases are answered without it. An exception
// that such a read raised (KeyboardInterrupt, an OSError) fails the read
// as an input/output error and is kept, for raise_kept() to raise once the
// call is over.
#ifndef ZQ_PYTHON_SRC_CALLER_STREAM_H_
#define ZQ_PYTHON_SRC_CALLER_STREAM_H_

#include <pybind11/pybind11.h>

#include <cstdio>
#include <memory>

class CallerStream {
 public:
  explicit CallerStream(const pybind11::object& source);
  ~CallerStream();
  CallerStream(const CallerStream&) = delete;
  CallerStream& operator=(const CallerStream&) = delete;

  std::FILE* file() const { return file_; }
  void close();

  // Raises the exception a read of the file object raised, if one did.
  // Called with the interpreter lock held.
  void raise_kept();

  struct Object;  // the file object, and what its reads raised

 private:
  std::unique_ptr<Object> object_;
  std::FILE* file_ = nullptr;
};

#endif  // ZQ_PYTHON_SRC_CALLER_STREAM_H_
