/*
 * Makes a run's steps throw once two cases are answered, then checks the status, the message and
 * the answers left in the output file. run_steps() changes descriptor 2 and the working directory,
 * which the whole process shares, and restores both before it returns.
 */
#include "run/directory_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "solve/endpoint_rule.h"
#include "tests/program_run.h"

namespace zq {
namespace {

struct Result {
  int status;
  std::string err;
};

// Takes `steps` in `dir` as the program "prog", with standard error caught.
Result run_steps(const testing::TempDir& dir, const RunSteps& steps) {
  const std::filesystem::path old_dir = std::filesystem::current_path();
  // Keeps the original standard error open while dup2 replaces descriptor 2.
  const int saved_err = dup(2);
  const int err = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(chdir(dir.path().c_str()), 0);
  dup2(err, 2);
  const int status = run_in_working_directory("prog", steps);
  dup2(saved_err, 2);
  close(err);
  close(saved_err);
  EXPECT_EQ(chdir(old_dir.c_str()), 0);
  return {status, dir.read("stderr")};
}

TEST(DirectoryRunTest, AnExceptionEndsTheRunWithAMessageAndKeepsTheAnswers) {
  struct Row {
    void (*fail)();
    std::string err;
  };
  const Row rows[] = {
      {[] { throw std::bad_alloc(); }, "prog: out of memory\n"},
      {[] { throw std::runtime_error("the reason"); }, "prog: the reason\n"},
  };
  for (const Row& row : rows) {
    testing::TempDir dir;
    dir.write("zq.in", "2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n");
    const Result r = run_steps(dir, [&row](SolverRun& run) {
      int n = 0;
      EXPECT_TRUE(run.read_count(&n));
      EXPECT_TRUE(run.answer_cases(n, endpoint_answers, 1));
      // Both cases are answered by now, so the output must hold both lines despite the exception.
      row.fail();
      // Not reached, as both rows throw; it gives the lambda its bool result.
      return true;
    });
    EXPECT_EQ(r.status, 1) << row.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(dir.read("zq.out"), "YES\nNO\n") << row.err;
  }
}

}  // namespace
}  // namespace zq
