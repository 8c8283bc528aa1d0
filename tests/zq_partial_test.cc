// zq_partial run as a user runs it, in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "solve/geometry.h"
#include "tests/program_run.h"

namespace zq::testing {
namespace {

// Writes zq.in, runs a program on it and checks the exit status, the streams and zq.out. A count
// of 3 gets a fixed reply on standard output; other counts send answers to zq.out, until a
// malformed case or one with no end strictly inside stops the run with status 1. The last test
// compares generated cases with the full program's answers.
const std::string kPartial = ZQ_PARTIAL_PATH;
const std::string kFull = ZQ_FULL_PATH;

TEST(ZqPartialTest, CountThreeGetsTheFixedReply) {
  const std::string after_count[] = {
      "", " garbage that is never read \x01\x02",
      "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n",  // would be YES NO
  };
  // A plus sign, a leading zero and leading white space all still read as 3.
  for (const char* count : {"3", "+3", "03", "  \r\n3"}) {
    for (const std::string& rest : after_count) {
      TempDir dir;
      dir.write("zq.in", count + rest);
      // Old content shows that the run empties zq.out even though the reply goes to standard
      // output.
      dir.write("zq.out", "stale\n");
      const Outcome o = run_in(kPartial, dir);
      EXPECT_TRUE(o.exited);
      EXPECT_EQ(o.status, 0) << count << rest;
      EXPECT_EQ(o.out, "NO\nNO\nYES\n") << count << rest;
      EXPECT_EQ(o.err, "") << count << rest;
      EXPECT_EQ(dir.read("zq.out"), "") << count << rest;
    }
  }
}

TEST(ZqPartialTest, AnswersByTheEnds) {
  struct Row {
    const char* what;
    std::string in;
    std::string out;
  };
  // Each case is cx cy r x1 y1 x2 y2. In 0 0 5 1 1 10 10 the ends lie about 1.4 and 14.1 from the
  // centre, so one is inside and the answer is NO; an end at 3 4 is exactly 5 away and does not
  // count as inside.
  const Row rows[] = {
      {"first end inside, both inside", "2\n0 0 5 1 1 10 10\n0 0 5 1 1 2 2\n",
       "NO\nYES\n"},
      {"second end inside", "1\n0 0 5 10 10 1 1\n", "NO\n"},
      {"other end on the circle", "2\n0 0 5 3 4 0 0\n0 0 5 1 1 3 -4\n",
       "NO\nNO\n"},
      {"a point inside", "1\n0 0 1 0.5 0.5 0.5 0.5\n", "YES\n"},
      {"four cases",
       "4" + std::string(4, ' ') +
           "0 0 5 1 1 2 2 0 0 5 1 1 2 2 0 0 5 1 1 9 9 "
           "0 0 5 1 1 2 2",
       "YES\nYES\nNO\nYES\n"},
      {"count 0", "0\n0 0 1 2 2 3 3\n", ""},
      {"negative count", "-3\n0 0 1 2 2 3 3\n", ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", row.in);
    dir.write("zq.out", "stale\n");
    const Outcome o = run_in(kPartial, dir);
    EXPECT_EQ(o.status, 0) << row.what;
    EXPECT_EQ(o.out, "") << row.what;
    EXPECT_EQ(o.err, "") << row.what;
    EXPECT_EQ(dir.read("zq.out"), row.out) << row.what;
  }
}

TEST(ZqPartialTest, StopsAtACaseWithNoEndInside) {
  struct Row {
    const char* what;
    std::string stopper;
  };
  // With r 5, ends 3 4 and 6 8 lie at 5 and 10; with r 0, a distance of 0 is not less than r.
  const Row rows[] = {
      {"both ends outside", "0 0 1 2 0 0 2"},
      {"one end on the circle, one outside", "0 0 5 3 4 6 8"},
      {"both ends on the circle", "0 0 1 1 0 0 1"},
      {"radius 0", "0 0 0 0 0 0 0"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    // The case after the stop is malformed: it must not be read.
    dir.write("zq.in", "4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n\n  " + row.stopper +
                           "\n0 0 five 1 1 2 2\n");
    const Outcome o = run_in(kPartial, dir);
    EXPECT_TRUE(o.exited) << row.what;
    EXPECT_EQ(o.status, 1) << row.what;
    EXPECT_EQ(o.out, "") << row.what;
    EXPECT_EQ(o.err,
              "zq_partial: zq.in:5: case 3: no end lies strictly inside the "
              "circle (zq_full answers such cases)\n")
        << row.what;
    EXPECT_EQ(dir.read("zq.out"), "YES\nNO\n") << row.what;
  }
}

// The message names the line where the case begins, not where it ends.
TEST(ZqPartialTest, NamesTheLineWhereTheStoppingCaseBegins) {
  TempDir dir;
  dir.write("zq.in", "1\n0\n0 1 2 0 0 2\n");
  const Outcome o = run_in(kPartial, dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "zq_partial: zq.in:2: case 1: no end lies strictly inside the "
            "circle (zq_full answers such cases)\n");
  EXPECT_EQ(dir.read("zq.out"), "");
}

TEST(ZqPartialTest, ReportsBadInputAsZqFullDoes) {
  TempDir dir;
  dir.write("zq.in", "5\n0 0 5 1 1 2 2\n0 0 5 1 1 2,5 2\n");
  const Outcome o = run_in(kPartial, dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "zq_partial: zq.in:3: case 2: expected a number, found \"2,5\"\n");
  // The answer given before the bad case stays in the file.
  EXPECT_EQ(dir.read("zq.out"), "YES\n");
}

// On cases that each have an end inside, both programs write the same file.
TEST(ZqPartialTest, WritesWhatZqFullWrites) {
  std::mt19937_64 rng(20261220);
  std::uniform_real_distribution<double> coordinate(-100, 100);
  std::uniform_real_distribution<double> radius(0.5, 80);
  const int n = 5000;
  std::string in = std::to_string(n) + "\n";
  char line[256];
  for (int i = 0; i < n; ++i) {
    double cx, cy, r, x1, y1, x2, y2;
    // Draws again until an end is inside, since a single case without one would stop the partial
    // program.
    do {
      cx = coordinate(rng), cy = coordinate(rng), r = radius(rng);
      x1 = coordinate(rng), y1 = coordinate(rng);
      x2 = coordinate(rng), y2 = coordinate(rng);
    } while (!is_inside(cx, cy, r, x1, y1) && !is_inside(cx, cy, r, x2, y2));
    // Seventeen significant digits identify a double exactly; fewer could move an end across the
    // circle after is_inside has judged it.
    std::snprintf(line, sizeof line,
                  "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", cx, cy, r, x1,
                  y1, x2, y2);
    in += line;
  }
  const Reference partial = reference_run(kPartial, in, "zq.in");
  const Reference full = reference_run(kFull, in, "zq.in");
  ASSERT_EQ(partial.status, 0);
  ASSERT_EQ(full.status, 0);
  const std::string& answers = full.answers;
  EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), n);
  EXPECT_NE(answers.find("YES"), std::string::npos);
  EXPECT_NE(answers.find("NO"), std::string::npos);
  // A mismatch prints this expression, not two texts of 5000 lines.
  EXPECT_TRUE(partial.answers == answers);
}

}  // namespace
}  // namespace zq::testing
