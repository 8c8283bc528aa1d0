#include "python/file_parts.h"

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/answer_writer.h"
#include "common/byte_source.h"
#include "common/case_reader.h"
#include "common/endpoint_rule.h"
#include "parallel/part.h"
#include "parallel/solver.h"
#include "parallel/token_count.h"

namespace py = pybind11;

namespace zq {
namespace {

// The solvers by the number that zq.dask names them with.
const Solver& solver_of(int kind) {
  switch (kind) {
    case 0:
      return kFullSolver;
    case 1:
      return kPartialSolver;
    case 2:
      return kPartialMarkingSolver;
    default:
      throw py::value_error("no solver " + std::to_string(kind));
  }
}

// What went wrong outside the interpreter lock, raised once it is held:
// an OSError from errno naming a file, an OSError or a ValueError with a
// message.
struct Failure {
  enum class Kind { kNone, kOpen, kOs, kValue } kind = Kind::kNone;
  int errno_value = 0;
  std::string message;

  void open_failed() {
    kind = Kind::kOpen;
    errno_value = errno;
  }
  void os(std::string text) {
    kind = Kind::kOs;
    message = std::move(text);
  }
  void raise_if_any(const std::string& name) const {
    switch (kind) {
      case Kind::kNone:
        return;
      case Kind::kOpen:
        errno = errno_value;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError,
                                             py::str(name).ptr());
        throw py::error_already_set();
      case Kind::kOs:
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
      case Kind::kValue:
        throw py::value_error(message);
    }
  }
};

std::string cannot(const char* what, const std::string& name, int errno_value) {
  return std::string("cannot ") + what + " " + name + ": " +
         std::strerror(errno_value);
}

// A file descriptor, closed with its owner.
class File {
 public:
  File(const std::string& path, int flags) {
    do {
      fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  // Closes it now: 0, or the errno of a close that failed.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

constexpr std::size_t kPiece = std::size_t{1} << 20;

// The bytes [offset, offset + size) of a file, a piece at a time, each with
// the byte before it; fewer where the file ends first.
class Pieces {
 public:
  Pieces(int fd, std::int64_t offset, std::int64_t size)
      : fd_(fd), at_(offset), end_(offset + size), buffer_(kPiece) {}

  // Reads the byte before the range: false, with *error_value set, if it
  // cannot be read.
  bool start(int* error_value) {
    before_ = ' ';
    if (at_ == 0) return true;
    return read_at(&before_, 1, at_ - 1, error_value) >= 0;
  }

  // The next piece: false at the end of the range or of the file, or on a
  // failed read (*error_value then set).
  bool next(const char** data, std::size_t* size, int* error_value) {
    if (last_size_ > 0) before_ = buffer_[last_size_ - 1];
    at_ += static_cast<std::int64_t>(last_size_);
    last_size_ = 0;
    if (at_ >= end_) return false;
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(end_ - at_, static_cast<std::int64_t>(kPiece)));
    const std::int64_t got = read_at(buffer_.data(), want, at_, error_value);
    if (got <= 0) return false;
    last_size_ = static_cast<std::size_t>(got);
    *data = buffer_.data();
    *size = last_size_;
    return true;
  }

  char before() const { return before_; }
  std::int64_t at() const { return at_; }

 private:
  // Up to `want` bytes at `offset`, fewer at the end of the file; -1 on a
  // failed read.
  std::int64_t read_at(char* out, std::size_t want, std::int64_t offset,
                       int* error_value) const {
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(fd_, out + got, want - got,
                  static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error_value = errno;
        return -1;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
  }

  int fd_;
  std::int64_t at_;
  std::int64_t end_;
  std::vector<char> buffer_;
  std::size_t last_size_ = 0;
  char before_ = ' ';
};

// Hands each piece of [offset, offset + size) of `fd` to take(data, size,
// byte before, piece's offset) until it returns true. Returns 0, or the
// errno of a failed read.
template <typename Take>
int walk_pieces(int fd, std::int64_t offset, std::int64_t size,
                const Take& take) {
  Pieces pieces(fd, offset, size);
  int error_value = 0;
  const char* data = nullptr;
  std::size_t got = 0;
  if (!pieces.start(&error_value)) return error_value;
  while (pieces.next(&data, &got, &error_value)) {
    if (take(data, got, pieces.before(), pieces.at())) break;
  }
  return error_value;
}

py::tuple case_count(const py::bytes& path, const std::string& name) {
  const std::string file_path = path;
  Failure failure;
  int n = 0;
  std::int64_t offset = 0;
  long line = 1;
  {
    py::gil_scoped_release unlocked;
    File file(file_path, O_RDONLY);
    if (file.fd() < 0) {
      failure.open_failed();
    } else {
      // Small reads: the client reads little more than the count.
      DescriptorSource source(file.fd(), 64);
      CaseReader reader(&source, name, 1);
      std::string error;
      if (!reader.read_count(&n, &error)) {
        failure.kind =
            reader.read_failed() ? Failure::Kind::kOs : Failure::Kind::kValue;
        failure.message = error;
      } else {
        const off_t at = ::lseek(file.fd(), 0, SEEK_CUR);
        if (at < 0) {
          failure.os(cannot("read", name, errno));
        } else {
          offset = static_cast<std::int64_t>(at) -
                   static_cast<std::int64_t>(reader.unread().size());
          line = reader.line();
        }
      }
    }
  }
  failure.raise_if_any(name);
  return py::make_tuple(n, offset, line);
}

py::tuple count_part(const py::bytes& path, const std::string& name,
                     std::int64_t offset, std::int64_t size) {
  const std::string file_path = path;
  Failure failure;
  TokenCounts total;
  {
    py::gil_scoped_release unlocked;
    File file(file_path, O_RDONLY);
    if (file.fd() < 0) {
      failure.open_failed();
    } else {
      const int error_value = walk_pieces(
          file.fd(), offset, size,
          [&total](const char* data, std::size_t got, char before,
                   std::int64_t /*at*/) {
            const TokenCounts counts = count_tokens(data, data + got, before);
            total.tokens += counts.tokens;
            total.lines += counts.lines;
            return false;
          });
      if (error_value != 0) failure.os(cannot("read", name, error_value));
    }
  }
  failure.raise_if_any(name);
  return py::make_tuple(total.tokens, total.lines);
}

py::tuple answer_file_part(const py::bytes& path, const std::string& name,
                           std::int64_t offset, std::int64_t size,
                           std::uint64_t tokens, long line, int first,
                           int count, int total, int solver_kind) {
  const Solver& solver = solver_of(solver_kind);
  if (first < 1 || count < 0 || first - 1 > total - count) {
    throw py::value_error("cases " + std::to_string(first) + " to " +
                          std::to_string(first + count - 1) + " are not of " +
                          std::to_string(total));
  }
  const std::uint64_t first_token =
      1 + 7 * static_cast<std::uint64_t>(first - 1);
  if (count > 0 && first_token < tokens) {
    throw py::value_error("case " + std::to_string(first) +
                          " starts before the part");
  }
  const std::string file_path = path;
  Failure failure;
  PartAnswers part;
  bool ok = true;
  if (count > 0) {
    py::gil_scoped_release unlocked;
    File file(file_path, O_RDONLY);
    if (file.fd() < 0) {
      failure.open_failed();
    } else {
      // The first case's first token: where it starts, and its line. Where
      // it does not start in the range (at the file's end) the reader
      // starts after the range, and finds the end there.
      std::uint64_t k = first_token - tokens;
      std::int64_t start = offset + size;
      const int error_value = walk_pieces(
          file.fd(), offset, size,
          [&](const char* data, std::size_t got, char before, std::int64_t at) {
            TokenCounts counts;
            const char* const found =
                find_token(data, data + got, before, k, &counts);
            line += static_cast<long>(counts.lines);
            if (found != nullptr) {
              start = at + (found - data);
              return true;
            }
            k -= counts.tokens;
            return false;
          });
      if (error_value != 0) {
        failure.os(cannot("read", name, error_value));
      } else if (::lseek(file.fd(), static_cast<off_t>(start), SEEK_SET) < 0) {
        failure.os(cannot("read", name, errno));
      } else {
        DescriptorSource source(file.fd(), CaseReader::kBlockSize);
        ok = answer_part(&source, name, CaseRange{first, count, total}, line,
                         solver, &part);
      }
    }
  }
  failure.raise_if_any(name);
  py::array_t<std::uint8_t> answers(
      static_cast<py::ssize_t>(part.answers.size()));
  std::copy(part.answers.begin(), part.answers.end(), answers.mutable_data());
  return py::make_tuple(answers, ok ? std::string() : part.failure,
                        part.read_failed);
}

void write_answers(const py::bytes& path, const std::string& name,
                   std::int64_t offset,
                   const py::array_t<std::uint8_t, py::array::c_style>& lines) {
  if (lines.ndim() != 1) throw py::value_error("answers must be 1-d");
  const std::uint8_t* const answers = lines.data();
  const auto n = static_cast<std::size_t>(lines.shape(0));
  if (std::any_of(answers, answers + n, [](std::uint8_t a) { return a > 1; })) {
    throw py::value_error("an answer to write is 0 (NO) or 1 (YES)");
  }
  const std::string file_path = path;
  Failure failure;
  {
    py::gil_scoped_release unlocked;
    File file(file_path, O_WRONLY | O_CREAT);
    if (file.fd() < 0) {
      failure.open_failed();
    } else if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      failure.os(cannot("write", name, errno));
    } else {
      AnswerWriter writer(file.fd(), name);
      std::string error;
      bool ok = put_answer_bytes(writer, answers, n, &error);
      if (ok) ok = writer.flush(&error);
      const int closed = file.close();
      if (!ok) {
        failure.os(error);
      } else if (closed != 0) {
        failure.os(cannot("write", name, closed));
      }
    }
  }
  failure.raise_if_any(name);
}

}  // namespace

void register_file_parts(py::module_& m) {
  m.def("case_count", &case_count, py::arg("path"), py::arg("name"));
  m.def("count_part", &count_part, py::arg("path"), py::arg("name"),
        py::arg("offset"), py::arg("size"));
  m.def("answer_part", &answer_file_part, py::arg("path"), py::arg("name"),
        py::arg("offset"), py::arg("size"), py::arg("tokens"), py::arg("line"),
        py::arg("first"), py::arg("count"), py::arg("total"),
        py::arg("solver"));
  m.def("write_answers", &write_answers, py::arg("path"), py::arg("name"),
        py::arg("offset"), py::arg("answers"));
}

}  // namespace zq
