#include "python/src/case_file.h"

#include <pybind11/numpy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "decompress/case_source.h"
#include "lib/answer_stream.h"
#include "python/src/caller_stream.h"
#include "python/src/failure.h"
#include "python/src/signals.h"
#include "read/case_reader.h"
#include "run/process_state.h"
#include "zq/zq.h"

namespace py = pybind11;
using zq::check_signals_unlocked;
using zq::kSignalWindow;

namespace {

// Cases in memory of malloc's, grown by realloc (which moves a large block
// by remapping its pages, not by copying it), then handed to numpy whole.
class CaseBuffer {
 public:
  CaseBuffer() = default;
  ~CaseBuffer() { std::free(data_); }
  CaseBuffer(const CaseBuffer&) = delete;
  CaseBuffer& operator=(const CaseBuffer&) = delete;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  zq::Case* end() { return data_ + size_; }
  void added(std::size_t n) { size_ += n; }

  // Room for `n` cases in all.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    void* const moved = std::realloc(data_, n * sizeof(zq::Case));
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<zq::Case*>(moved);
    capacity_ = n;
  }

  // The cases as an array of shape (n, 7) that owns them; the buffer is
  // left empty.
  py::array_t<double> release() {
    const auto n = static_cast<py::ssize_t>(size_);
    if (size_ == 0) return py::array_t<double>({n, py::ssize_t{7}});
    if (size_ < capacity_) {
      void* const fitted = std::realloc(data_, size_ * sizeof(zq::Case));
      if (fitted != nullptr) data_ = static_cast<zq::Case*>(fitted);
    }
    const py::capsule free_when_done(data_, [](void* p) { std::free(p); });
    double* const values = reinterpret_cast<double*>(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return py::array_t<double>({n, py::ssize_t{7}}, values, free_when_done);
  }

 private:
  zq::Case* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An open case file, read a chunk of cases at a time: plain or compressed
// as its first bytes show, read as the calls on whole case files read it.
class CaseFile {
 public:
  // `source`: a descriptor, which the case file then owns, or a binary
  // file object (python/src/caller_stream.h); `name`, the file as messages name
  // it, as bytes.
  CaseFile(const py::object& source, const py::bytes& name)
      : stream_(std::make_unique<CallerStream>(source)), name_(name) {
    // A read that waits (a pipe, a FIFO) heeds Ctrl-C a few times a second:
    // the exception a signal handler raised stops it, and is raised here.
    stop_ = [this] {
      try {
        check_signals_unlocked();
        return false;
      } catch (py::error_already_set& raised) {
        interrupted_ = std::move(raised);
        return true;
      }
    };
    // A case takes 14 bytes at the least: a regular file's size bounds how
    // many it can hold, so that a count far beyond them reserves no more.
    struct stat status {};
    const int fd = ::fileno(stream_->file());
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size > 0) {
      most_in_file_ = static_cast<std::size_t>(status.st_size) / 14 + 1;
    }
  }
  ~CaseFile() { close(); }
  CaseFile(const CaseFile&) = delete;
  CaseFile& operator=(const CaseFile&) = delete;

  void close() {
    closed_ = true;
    reader_.reset();
    source_.reset();
    if (stream_ != nullptr) stream_->close();
  }

  // The next `most` cases, fewer only at the end of the counted cases or
  // at a failure; with the failure (zq._core.Failure), None if none.
  py::tuple read(py::ssize_t most) {
    if (most < 1) throw py::value_error("read at least one case at a time");
    return read_up_to(static_cast<std::size_t>(most));
  }

  // All the counted cases that are left, as read() gives them.
  py::tuple read_all() { return read_up_to(0); }

 private:
  // Up to `most` cases, or all that are left when `most` is 0: read in
  // windows straight into the array's memory, sized from the count (and the
  // file's size), with the GIL released and Ctrl-C heeded between windows.
  // A failure stays: every later read gives it again.
  py::tuple read_up_to(std::size_t most) {
    if (closed_) throw py::value_error("the case file is closed");
    CaseBuffer cases;
    {
      py::gil_scoped_release unlocked;
      if (source_ == nullptr && !failure_.failed()) open();
      if (!failure_.failed() && left_ < 0) read_count();
      std::size_t want = left_ < 0 ? 0 : static_cast<std::size_t>(left_);
      if (most != 0) want = std::min(want, most);
      cases.reserve(
          std::min(want, most_in_file_ != 0 ? most_in_file_ : kSignalWindow));
      while (cases.size() < want) {
        if (cases.size() == cases.capacity()) {
          cases.reserve(std::min(want, 2 * cases.capacity() + kSignalWindow));
        }
        const std::size_t n = std::min({kSignalWindow, want - cases.size(),
                                        cases.capacity() - cases.size()});
        const std::size_t got = read_cases(cases.end(), n);
        cases.added(got);
        if (got < n) break;
        check_signals_unlocked();
      }
      if (!finished_ && source_ != nullptr &&
          (left_ == 0 || failure_.failed())) {
        finish();
      }
    }
    if (interrupted_) {
      std::optional<py::error_already_set> raised;
      raised.swap(interrupted_);
      throw py::error_already_set(std::move(*raised));
    }
    stream_->raise_kept();
    return py::make_tuple(cases.release(), failure_object(failure_));
  }

  // Reads the start of the file, to tell how it is compressed.
  void open() {
    source_ = zq::caller_case_source(stream_->file(), name_, stop_, &failure_);
    if (source_ == nullptr) return;
    reader_ = std::make_unique<zq::CaseReader>(source_.get(), name_, 1);
  }

  void read_count() {
    const zq::DefaultFloatingPoint environment;
    int count = 0;
    if (!reader_->read_count(&count, &failure_)) return;
    total_ = std::max(count, 0);
    left_ = total_;
  }

  // Up to `n` of the counted cases left into `out`: fewer at a failure.
  std::size_t read_cases(zq::Case* out, std::size_t n) {
    const zq::DefaultFloatingPoint environment;
    for (std::size_t i = 0; i < n; ++i) {
      const int number = total_ - static_cast<int>(left_) + 1;
      if (!reader_->read_case(number, total_, &out[i], &failure_)) return i;
      --left_;
    }
    return n;
  }

  // Once the counted cases are all read, or a failure stopped the reading:
  // compressed data checked to the end of the member under way (its damage
  // the failure), and a plain file's descriptor set just after the last
  // counted case, where the caller reads on.
  void finish() {
    finished_ = true;
    const bool ok = !failure_.failed();
    const bool fault = !ok && !failure_.of_a_file() && !interrupted_;
    // With no line, "NAME: ended after ...": the bytes ended before the count.
    const bool ended = fault && failure_.line == 0;
    const int damage = zq::damage_to_report(*source_, ok, fault, ended, stop_);
    if (damage != 0) {
      failure_ = zq::read_failure(name_, damage);
      return;
    }
    const int fd = source_->descriptor();
    if (!ok || source_->format() != zq::Compression::kNone || fd < 0) return;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0) {
      ::lseek(fd, end - static_cast<off_t>(reader_->unread().size()), SEEK_SET);
    }
  }

  std::unique_ptr<CallerStream> stream_;
  std::string name_;
  std::function<bool()> stop_;
  std::unique_ptr<zq::CaseSource> source_;  // null until the first read
  std::unique_ptr<zq::CaseReader> reader_;
  int total_ = 0;        // the count
  long left_ = -1;       // the counted cases not yet read; -1 before the count
  zq::Failure failure_;  // the failure that stopped the reading, if any
  bool finished_ = false;
  bool closed_ = false;
  std::optional<py::error_already_set> interrupted_;  // by a signal handler
  std::size_t most_in_file_ = 0;  // 0: no bound known (a pipe)
};

}  // namespace

void add_case_file(py::module_& m) {
  py::class_<CaseFile>(m, "CaseFile")
      .def(py::init<const py::object&, const py::bytes&>(), py::arg("source"),
           py::arg("name"))
      .def("read", &CaseFile::read, py::arg("most"))
      .def("read_all", &CaseFile::read_all)
      .def("close", &CaseFile::close);
}
