#include "python/src/answers.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "lib/finite_calls.h"
#include "python/src/signals.h"
#include "solve/answer_words.h"
#include "zq/zq.h"

namespace py = pybind11;
using zq::check_signals_unlocked;
using zq::kSignalWindow;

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

// A case holding a value that is not a finite number (NaN, an infinity): a
// missing value, refused rather than answered. Raised as zq._core's
// MissingValue, whose args are (index, column, value), the case's index in
// the array, its column's name and the value as text ("nan", "inf",
// "-inf"), for the package to word.
struct MissingValue {
  std::size_t index;
  int column;
  double value;
};

// Throws MissingValue for the first value of the `n` cases at `cases`
// (numbered from `first`) that is not finite, if there is one.
void refuse_missing(const zq::Case* cases, std::size_t n, std::size_t first) {
  const double* const v = reinterpret_cast<const double*>(cases);
  for (std::size_t i = 0; i < 7 * n; ++i) {
    if (!std::isfinite(v[i])) {
      throw MissingValue{first + i / 7, static_cast<int>(i % 7), v[i]};
    }
  }
}

// Calls answer(cases, n, answers) over all the cases, a window at a time:
// where they lie, or copied from another layout. `answer` returns whether
// it found every value finite, by a watch that costs next to nothing
// (lib/finite_calls.h) and may raise a false alarm: only a window it does
// not clear is scanned. A case with a missing value throws MissingValue,
// and no answer is returned.
template <typename T, typename Answer>
py::array_t<T> answer_all(const py::array_t<double, 0>& cases, Answer answer) {
  const CaseRows rows(cases);
  py::array_t<T> out(static_cast<py::ssize_t>(rows.count()));
  T* const answers = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    const zq::Case* const in_place = rows.in_place();
    zq::Case window[kWindow];
    for (std::size_t first = 0; first < rows.count(); first += kSignalWindow) {
      if (first != 0) check_signals_unlocked();
      const std::size_t last = std::min(first + kSignalWindow, rows.count());
      for (std::size_t at = first; at < last; at += kWindow) {
        const std::size_t n = std::min(kWindow, last - at);
        const zq::Case* some = in_place != nullptr ? in_place + at : window;
        if (in_place == nullptr) rows.copy(at, n, window);
        if (!answer(some, n, answers + at)) refuse_missing(some, n, at);
      }
    }
  }
  return out;
}

py::array_t<bool> full(const py::array_t<double, 0>& cases) {
  return answer_all<bool>(cases,
                          [](const zq::Case* c, std::size_t n, bool* yes) {
                            return zq::full_finite(c, n, yes);
                          });
}

py::array_t<signed char> partial(const py::array_t<double, 0>& cases) {
  return answer_all<signed char>(
      cases, [](const zq::Case* c, std::size_t n, signed char* answers) {
        return zq::partial_finite(c, n, answers);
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

// The answer file's lines of `answers` (1 YES, 0 NO), in the words the
// answer writer writes.
py::bytes answer_lines(
    const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>&
        answers) {
  const std::uint8_t* const index = answers.data();
  std::string text;
  text.reserve(static_cast<std::size_t>(answers.size()) * 4);
  for (py::ssize_t i = 0; i < answers.size(); ++i) {
    if (index[i] > 1) throw py::value_error("an answer is 0 or 1");
    text += zq::OUT[index[i]];
    text += '\n';
  }
  return py::bytes(text);
}

}  // namespace

void add_answers(py::module_& m) {
  static py::exception<MissingValue> missing(m, "MissingValue",
                                             PyExc_ValueError);
  // pybind11 takes a translator of an exception_ptr by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const MissingValue& value) {
      static const char* const kColumns[] = {"cx", "cy", "r", "x1",
                                             "y1", "x2", "y2"};
      const char* shown = value.value > 0   ? "inf"
                          : value.value < 0 ? "-inf"
                                            : "nan";
      const py::tuple args =
          py::make_tuple(value.index, kColumns[value.column], shown);
      PyErr_SetObject(missing.ptr(), args.ptr());
    }
  });
  m.def("full", &full, py::arg("cases"));
  m.def("answer_lines", &answer_lines, py::arg("answers"));
  m.def("partial", &partial, py::arg("cases"));
  m.def("search_end", &search_end, py::arg("case"));
  m.def("nearest_point", &nearest_point, py::arg("case"));
}
