// What the tests make and read back: case files of repeated cases,
// temporary files that hold a text, and what a file or a command gives
// back. (Generated cases: generated_case_file, bench/case_generator.h.)
#ifndef ZQ_TESTS_TEST_FILES_H_
#define ZQ_TESTS_TEST_FILES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/program_run.h"

namespace zq::testing {

// A case file of `n` cases of every kind (both ends inside, one, neither:
// crossing, clear, touching) under the count `count`, its numbers written in
// many ways (whole, with a fraction, with an exponent, signed, ending in a
// point), tabs among the spaces and every fifth line ended by CR LF, drawn
// from `seed`; with `ends_inside`, every end inside the circle, so that
// zq_partial answers them all too.
inline std::string mixed_cases(int n, int count, std::uint64_t seed,
                               bool ends_inside = false) {
  std::uint64_t state = seed;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto number = [&next](long range) {
    const std::uint64_t r = next();
    const long whole =
        static_cast<long>(r % static_cast<std::uint64_t>(2 * range + 1)) -
        range;
    switch (r >> 60 & 3) {
      case 0:
        return std::to_string(whole);
      case 1:
        return std::to_string(whole) + "." + std::to_string(r >> 20 & 999);
      case 2:
        return std::to_string(whole) + "e-1";
      default:
        return "+" + std::to_string(whole < 0 ? -whole : whole) + ".";
    }
  };
  std::string text = std::to_string(count) + "\n";
  for (int i = 0; i < n; ++i) {
    text +=
        number(3) + " " + number(3) + " " + (ends_inside ? "100" : number(12));
    for (int k = 0; k < 4; ++k) text += (k == 2 ? "\t" : " ") + number(15);
    text += i % 5 == 4 ? "\r\n" : "\n";
  }
  return text;
}

// `text`, `times` over.
inline std::string repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(std::max(times, 0)));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A case file of `copies` copies of `lines`, each line of which is a whole
// case: the count, then the cases.
inline std::string case_file_of(int copies, const std::string& lines) {
  const auto per_copy = std::count(lines.begin(), lines.end(), '\n');
  return std::to_string(copies * per_copy) + "\n" + repeated(lines, copies);
}

// A temporary file, gone once closed, that holds `text`, to be read from
// its start; null when none could be made.
inline std::FILE* file_holding(const std::string& text) {
  std::FILE* const file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

// What `file` holds from where it stands to its end.
inline std::string rest_of(std::FILE* file) {
  std::string rest;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    rest.append(buffer, got);
  }
  return rest;
}

// All that `file` holds, from its start.
inline std::string read_all(std::FILE* file) {
  std::rewind(file);
  return rest_of(file);
}

// The lines that `command` writes on standard output; fails the test when
// it does not succeed.
inline std::vector<std::string> output_lines(const std::string& command) {
  int status = -1;
  std::vector<std::string> lines = shell_lines(command, &status);
  EXPECT_EQ(status, 0) << command;
  return lines;
}

}  // namespace zq::testing

#endif  // ZQ_TESTS_TEST_FILES_H_
