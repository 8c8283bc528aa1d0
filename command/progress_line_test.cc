#include "command/progress_line.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(ProgressTextTest, SaysHowFarTheRunHasCome) {
  struct Row {
    std::uint64_t read;
    std::int64_t total;  // -1: not known
    std::int64_t cases;
    double seconds;
    const char* text;
  };
  const Row rows[] = {
      {0, -1, 0, 0, "zq: 0 B, 0 cases"},
      {999, -1, 1, 1, "zq: 999 B, 1 case, 999 B/s"},
      {1000, -1, 2, 2, "zq: 1.0 kB, 2 cases, 500 B/s"},
      {2'500'000, -1, 7, 0.5, "zq: 2.5 MB, 7 cases, 5.0 MB/s"},
      // An empty file: no share of its size.
      {0, 0, 0, 1, "zq: 0 B, 0 cases, 0 B/s"},
      {1'234'567'890, 10'000'000'000, 19562000, 1,
       "zq: 1.2 GB of 10.0 GB (12%), 19562000 cases, 1.2 GB/s, 0:07 left"},
      // The share rounded down: 100% only once all is read, and then no
      // time left.
      {999, 1000, 3, 1,
       "zq: 999 B of 1.0 kB (99%), 3 cases, 999 B/s, 0:00 left"},
      {1000, 1000, 3, 1, "zq: 1.0 kB of 1.0 kB (100%), 3 cases, 1.0 kB/s"},
      {1000, 3'602'000, 3, 1,
       "zq: 1.0 kB of 3.6 MB (0%), 3 cases, 1.0 kB/s, 1:00:01 left"},
      {1000, 60'000, 3, 1,
       "zq: 1.0 kB of 60.0 kB (1%), 3 cases, 1.0 kB/s, 0:59 left"},
      // Past the largest unit, still in it.
      {5'000'000'000'000'000'000U, -1, 1, 1000,
       "zq: 5000.0 PB, 1 case, 5.0 PB/s"},
  };
  for (const Row& row : rows) {
    Progress progress;
    progress.bytes_read = row.read;
    progress.bytes_total = row.total;
    progress.cases_answered = row.cases;
    EXPECT_EQ(progress_text(progress, row.seconds), row.text);
  }
}

}  // namespace
}  // namespace zq
