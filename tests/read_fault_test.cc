// The programs and the zq command on a regular case file whose reads fail
// with EIO from one byte on (tests/read_fault.cc, preloaded): every run
// answers the cases wholly read before the failure, as zq_full does, and
// stops with the read's failure, at every number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/preloaded_faults.h"
#include "tests/program_run.h"

namespace zq::testing {
namespace {

// The environment of the runs started while it lives: the faulty file and
// byte, and the library that makes them fail.
class FaultyReads {
 public:
  FaultyReads(const std::string& file, long at, long end)
      : preloaded_(variables(file, at, end)) {}

 private:
  static std::vector<std::pair<std::string, std::string>> variables(
      const std::string& file, long at, long end) {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"ZQ_READ_FAULT_FILE", file}, {"ZQ_READ_FAULT_AT", std::to_string(at)}};
    if (end >= 0) vars.emplace_back("ZQ_READ_FAULT_END", std::to_string(end));
    return vars;
  }

  const Preloaded preloaded_;
};

// Cases of many lengths, one a line, over several of the zq command's
// chunks.
std::string cases_text(int n) {
  std::string text = std::to_string(n) + "\n";
  unsigned seed = 7;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 7; ++j) {
      seed = seed * 1103515245u + 12345u;
      const unsigned v = (seed >> 8) % 100000;
      text += (j > 0 ? " " : "") + std::to_string(static_cast<int>(v) - 50000) +
              "." + std::to_string(v % 97);
    }
    text += "\n";
  }
  return text;
}

struct FaultyRun {
  std::string answers;
  std::string err;
  int status = -1;
};

FaultyRun run_faulty(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& text, long at, long end) {
  const TempDir dir;
  dir.write("zq.in", text);
  Outcome o;
  {
    const FaultyReads faulty(dir.file("zq.in"), at, end);
    Start start;
    start.args = args;
    start.deadline = 120;
    o = run_in(program, dir, start);
  }
  EXPECT_TRUE(o.exited && !o.timed_out);
  return FaultyRun{dir.read("zq.out"), o.err, o.status};
}

TEST(ReadFaultTest, EveryRunKeepsTheAnswersOfTheCasesReadBeforeTheFailure) {
  const std::string text = cases_text(24000);
  ASSERT_GT(text.size(), 4u * (1 << 18));
  const long size = static_cast<long>(text.size());
  for (const long at : {100L, (1L << 18) + 5, 3L * (1 << 18) + 6,
                        3L * (1 << 18) + 7, 700001L, size - 1}) {
    // Bad bytes to the end, or a few of them with good ones after.
    for (const long end : {-1L, at + 300}) {
      SCOPED_TRACE("a fault at byte " + std::to_string(at) + " to " +
                   std::to_string(end));
      // A case is read wholly once the line end after it is.
      const auto lines = std::count(
          text.begin() + static_cast<std::ptrdiff_t>(text.find('\n')) + 1,
          text.begin() + at, '\n');
      const FaultyRun want = run_faulty(ZQ_FULL_PATH, {}, text, at, end);
      ASSERT_EQ(want.status, 1);
      ASSERT_EQ(want.err, "zq_full: cannot read zq.in: Input/output error\n");
      ASSERT_EQ(std::count(want.answers.begin(), want.answers.end(), '\n'),
                lines);
      for (const char* jobs : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const FaultyRun got =
            run_faulty(ZQ_PATH, {"full", "-j", jobs, "zq.in", "-o", "zq.out"},
                       text, at, end);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "zq: cannot read zq.in: Input/output error\n");
        EXPECT_TRUE(got.answers == want.answers)
            << got.answers.size() << " bytes of answers, not "
            << want.answers.size();
      }
    }
  }
}

}  // namespace
}  // namespace zq::testing
