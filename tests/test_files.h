// What the tests make and read back: case files of repeated cases,
// temporary files that hold a text, and what a file or a command gives
// back. (Generated cases: generated_case_file, bench/case_generator.h.)
#ifndef ZQ_TESTS_TEST_FILES_H_
#define ZQ_TESTS_TEST_FILES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/program_run.h"

namespace zq::testing {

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
