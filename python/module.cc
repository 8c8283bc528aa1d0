// zq._core: the library's calls on numpy arrays, for the package zq, which
// checks and converts its arguments before they come here. The GIL is
// released while cases are answered or read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "python/answer_file.h"
#include "python/file_parts.h"
#include "zq/zq.h"

namespace py = pybind11;

namespace {

static_assert(sizeof(zq::Case) == 7 * sizeof(double), "a case is 7 doubles");
static_assert(sizeof(bool) == 1, "numpy's bool is one byte");

// Cases taken from a float64 array of shape (n, 7) with any strides, a
// window at a time.
class CaseRows {
 public:
  explicit CaseRows(const py::array_t<double, 0>& cases) {
    if (cases.ndim() != 2 || cases.shape(1) != 7) {
      throw py::value_error("cases must have shape (n, 7)");
    }
    data_ = reinterpret_cast<const char*>(cases.data());
    count_ = static_cast<std::size_t>(cases.shape(0));
    row_ = cases.strides(0);
    column_ = cases.strides(1);
  }

  std::size_t count() const { return count_; }

  // The cases where they lie, when the rows are whole cases one after
  // another (C order, aligned), else null.
  const zq::Case* in_place() const {
    const bool aligned =
        reinterpret_cast<std::uintptr_t>(data_) % alignof(zq::Case) == 0;
    if (column_ != sizeof(double) || row_ != sizeof(zq::Case) || !aligned) {
      return nullptr;
    }
    return reinterpret_cast<const zq::Case*>(data_);
  }

  // Copies cases [first, first + n) into `out`.
  void copy(std::size_t first, std::size_t n, zq::Case* out) const {
    const char* p = data_ + static_cast<py::ssize_t>(first) * row_;
    if (column_ == sizeof(double) && row_ == sizeof(zq::Case)) {
      std::memcpy(out, p, n * sizeof(zq::Case));
      return;
    }
    for (std::size_t i = 0; i < n; ++i, p += row_) {
      double v[7];
      for (int j = 0; j < 7; ++j) {
        std::memcpy(&v[j], p + j * column_, sizeof(double));
      }
      out[i] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
  }

 private:
  const char* data_ = nullptr;
  std::size_t count_ = 0;
  py::ssize_t row_ = 0;
  py::ssize_t column_ = 0;
};

constexpr std::size_t kWindow = 1024;

// Calls answer(cases, n, answers) over all the cases: where they lie, or
// copied a window at a time from another layout.
template <typename T, typename Answer>
py::array_t<T> answer_all(const py::array_t<double, 0>& cases, Answer answer) {
  const CaseRows rows(cases);
  py::array_t<T> out(static_cast<py::ssize_t>(rows.count()));
  T* const answers = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    if (const zq::Case* in_place = rows.in_place()) {
      answer(in_place, rows.count(), answers);
    } else {
      zq::Case window[kWindow];
      for (std::size_t first = 0; first < rows.count(); first += kWindow) {
        const std::size_t n = std::min(kWindow, rows.count() - first);
        rows.copy(first, n, window);
        answer(window, n, answers + first);
      }
    }
  }
  return out;
}

py::array_t<bool> full(const py::array_t<double, 0>& cases) {
  return answer_all<bool>(cases, [](const zq::Case* c, std::size_t n,
                                    bool* yes) { zq::full(c, n, yes); });
}

py::array_t<signed char> partial(const py::array_t<double, 0>& cases) {
  return answer_all<signed char>(
      cases, [](const zq::Case* c, std::size_t n, signed char* answers) {
        zq::partial(c, n, answers);
      });
}

zq::Case one_case(const py::array_t<double, 0>& values) {
  if (values.ndim() != 1 || values.shape(0) != 7) {
    throw py::value_error("a case is 7 numbers: cx cy r x1 y1 x2 y2");
  }
  const auto v = values.unchecked<1>();
  return {v(0), v(1), v(2), v(3), v(4), v(5), v(6)};
}

py::tuple search_end(const py::array_t<double, 0>& values) {
  double x = 0, y = 0;
  zq::search_end(one_case(values), &x, &y);
  return py::make_tuple(x, y);
}

py::tuple nearest_point(const py::array_t<double, 0>& values) {
  double x = 0, y = 0;
  zq::nearest_point(one_case(values), &x, &y);
  return py::make_tuple(x, y);
}

// The numbers of `cases` as an array of shape (n, 7) that owns them.
py::array_t<double> as_array(std::vector<zq::Case>&& cases) {
  auto* owned = new std::vector<zq::Case>(std::move(cases));
  const py::capsule free_when_done(
      owned, [](void* p) { delete static_cast<std::vector<zq::Case>*>(p); });
  const auto n = static_cast<py::ssize_t>(owned->size());
  return py::array_t<double>({n, py::ssize_t{7}},
                             reinterpret_cast<double*>(owned->data()),
                             free_when_done);
}

// An open case file, read a chunk of cases at a time.
class CaseFile {
 public:
  CaseFile(const py::bytes& path, const std::string& name) {
    const std::string file_path = path;
    errno = 0;
    file_ = std::fopen(file_path.c_str(), "r");
    if (file_ == nullptr) {
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::str(name).ptr());
      throw py::error_already_set();
    }
    reader_ = std::make_unique<zq::Reader>(file_, name);
  }
  ~CaseFile() { close(); }
  CaseFile(const CaseFile&) = delete;
  CaseFile& operator=(const CaseFile&) = delete;

  void close() {
    reader_.reset();
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  // The next `most` cases, fewer only at the end of the counted cases.
  py::array_t<double> read(py::ssize_t most) {
    if (most < 1) throw py::value_error("read at least one case at a time");
    return read_up_to(static_cast<std::size_t>(most));
  }

  // All the counted cases that are left.
  py::array_t<double> read_all() { return read_up_to(0); }

 private:
  // Up to `most` cases, or all that are left when `most` is 0.
  py::array_t<double> read_up_to(std::size_t most) {
    if (reader_ == nullptr) throw py::value_error("the case file is closed");
    std::vector<zq::Case> cases;
    std::string error;
    {
      py::gil_scoped_release unlocked;
      constexpr std::size_t kPiece = 1 << 16;
      for (;;) {
        const std::size_t want =
            most == 0 ? kPiece : std::min(kPiece, most - cases.size());
        const std::size_t had = cases.size();
        cases.resize(had + want);
        const std::size_t got =
            reader_->read_cases(cases.data() + had, want, &error);
        cases.resize(had + got);
        if (got < want || cases.size() == most) break;
      }
    }
    if (!error.empty()) {
      // A fault of the file itself is an OSError; of what it holds, a
      // ValueError.
      if (reader_->read_error()) {
        PyErr_SetString(PyExc_OSError, error.c_str());
        throw py::error_already_set();
      }
      throw py::value_error(error);
    }
    return as_array(std::move(cases));
  }

  std::FILE* file_ = nullptr;
  std::unique_ptr<zq::Reader> reader_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled calls of the zq package; use zq itself.";
  m.def("full", &full, py::arg("cases"));
  m.def("partial", &partial, py::arg("cases"));
  m.def("search_end", &search_end, py::arg("case"));
  m.def("nearest_point", &nearest_point, py::arg("case"));
  py::class_<CaseFile>(m, "CaseFile")
      .def(py::init<const py::bytes&, const std::string&>(), py::arg("path"),
           py::arg("name"))
      .def("read", &CaseFile::read, py::arg("most"))
      .def("read_all", &CaseFile::read_all)
      .def("close", &CaseFile::close);
  add_answer_file(m);
  zq::register_file_parts(m);
}
