#include "programs/zq/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/program_run.h"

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
      // The time left rounded to the nearest second: 1.5 s is 0:02.
      {1000, 2500, 3, 1,
       "zq: 1.0 kB of 2.5 kB (40%), 3 cases, 1.0 kB/s, 0:02 left"},
      {1000, 2499, 3, 1,
       "zq: 1.0 kB of 2.5 kB (40%), 3 cases, 1.0 kB/s, 0:01 left"},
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

// What the line draws on a terminal of `columns` columns.
std::string drawn_on(int columns, const Progress& progress) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "";
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::FILE* const out = fdopen(slave, "w");
  {
    ProgressLine line(out);
    line.show(progress);
  }
  std::fclose(out);
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(master, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  return text;
}

// Cut so that it never fills the terminal's last column (where the
// terminal would wrap): a line exactly as wide as the terminal loses its
// last character.
TEST(ProgressLineTest, CutBelowTheTerminalsWidth) {
  if (!testing::terminals_open()) {
    GTEST_SKIP() << "no pseudo-terminal can be opened (openpty)";
  }
  Progress progress;
  progress.cases_total = 1;
  // "zq: 0 B, 0 cases, 0 B/s": 23 characters, whatever the time taken.
  const std::string text = "zq: 0 B, 0 cases, 0 B/s";
  for (const int columns : {22, 23, 24, 80}) {
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    EXPECT_EQ(drawn_on(columns, progress),
              "\r" + text.substr(0, room) + "\033[K\r\033[K")
        << columns << " columns";
  }
}

// Into a file or a pipe: plain lines, one at each tenth of the file read
// (and none between them while the interval has not passed), with no
// carriage return or escape sequence, and nothing written at the end.
TEST(ProgressLineTest, PlainLinesIntoAFile) {
  std::FILE* const out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // An interval that a test never reaches.
    ProgressLine line(out, std::chrono::hours(24));
    Progress progress;
    progress.bytes_total = 1000;
    for (const std::uint64_t read :
         {0, 50, 99, 100, 150, 199, 350, 999, 1000}) {
      progress.bytes_read = read;
      progress.cases_answered = static_cast<std::int64_t>(read / 10);
      line.show(progress);
    }
  }
  std::rewind(out);
  std::string text;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(out);
  // 10%, 30% (over 20%), 90% and 100%.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << text;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4U) << text;
  EXPECT_EQ(lines[0].rfind("zq: 100 B of 1.0 kB (10%), 10 cases", 0), 0U);
  EXPECT_EQ(lines[1].rfind("zq: 350 B of 1.0 kB (35%), 35 cases", 0), 0U);
  EXPECT_EQ(lines[2].rfind("zq: 999 B of 1.0 kB (99%), 99 cases", 0), 0U);
  EXPECT_EQ(lines[3].rfind("zq: 1.0 kB of 1.0 kB (100%), 100 cases", 0), 0U);
  for (const char c : text) {
    EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 0x7f)) << int{c};
  }
}

// Of a file of unknown size, a line once the interval has passed.
TEST(ProgressLineTest, PlainLinesOnceTheIntervalHasPassed) {
  std::FILE* const out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ProgressLine line(out, std::chrono::seconds(0));
    Progress progress;
    for (const std::uint64_t read : {1, 2}) {
      progress.bytes_read = read;
      line.show(progress);
    }
  }
  const long size = std::ftell(out);
  std::fclose(out);
  EXPECT_GT(size, 0);
}

}  // namespace
}  // namespace zq
