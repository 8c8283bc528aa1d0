// zq_full run as a user runs it, in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/program_run.h"

namespace zq::testing {
namespace {

// Each test sets up a temporary directory, puts the case text in zq.in, runs the real program
// there and compares exit status, output streams and zq.out with exact expected text. Most tests
// walk a table whose rows carry a label, printed when a check fails so that the row can be found.
// Before most runs zq.out is given old text, which shows that it is replaced and not appended to.
// The input comes from a plain file, or from a named pipe fed by a second thread, which has to be
// joined before the directory goes away.
const std::string kProgram = ZQ_FULL_PATH;

struct Good {
  const char* what;
  std::string in;
  std::string out;
};

TEST(ZqFullTest, AnswersEveryCase) {
  // With radius 5 about the origin, the ends (1,1) and (2,2) both lie inside, so YES. In the
  // second case (10,10) is about 14.1 away, so the segment crosses the circle and the answer is
  // NO.
  const std::string two = "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n";
  // The layout rows spell the same numbers differently, so their answers must agree. In the
  // searched cases, the line through (2,0) and (0,2) passes 1.41 from the centre and misses radius
  // 1: YES. The line y = 0.5 cuts that circle, and ends lying on it count as touching: both NO. A
  // radius of -1 leaves nothing to touch: YES.
  const Good rows[] = {
      {"one case a line", "2\n" + two, "YES\nNO\n"},
      {"one line", "2 0 0 5 1 1 2 2 0 0 5 1 1 10 10", "YES\nNO\n"},
      {"a number a line", "2\n0\n0\n5\n1\n1\n2\n2\n0\n0\n5\n1\n1\n10\n10\n",
       "YES\nNO\n"},
      {"CRLF", "2\r\n0 0 5 1 1 2 2\r\n0 0 5 1 1 10 10\r\n", "YES\nNO\n"},
      {"tabs, exponents, signs", "+2\t0 0 5e0 1 1 2 2\t-0 +0 .5e1 1. 1 1e1 10",
       "YES\nNO\n"},
      {"trailing content is not read", "2\n" + two + "garbage\n", "YES\nNO\n"},
      {"fewer counted than given", "1\n" + two, "YES\n"},
      {"count 0", "0\n" + two, ""},
      {"negative count", "-4\n" + two, ""},
      {"the searched cases",
       "4\n0 0 1 2 0 0 2\n0 0 1 -2 0.5 2 0.5\n0 0 1 1 0 0 1\n0 0 -1 0 0 0 0\n",
       "YES\nNO\nNO\nYES\n"},
  };
  for (const Good& row : rows) {
    TempDir dir;
    dir.write("zq.in", row.in);
    // Rows with a count of 0 or less expect an empty file, so the old text must go even when no
    // answer is written.
    dir.write("zq.out", "stale\nanswers\n");
    const Outcome o = run_in(kProgram, dir);
    EXPECT_TRUE(o.exited) << row.what;
    EXPECT_EQ(o.status, 0) << row.what;
    EXPECT_EQ(o.out, "") << row.what;
    EXPECT_EQ(o.err, "") << row.what;
    EXPECT_EQ(dir.read("zq.out"), row.out) << row.what;
  }
}

TEST(ZqFullTest, ManyCasesAcrossBlocks) {
  std::string in = "300000\n", want;
  // Each round adds three cases, matching the count of 300000. A round is 44 bytes, not a power of
  // two, so reads in power-of-two blocks would end at varying places within it.
  for (int i = 0; i < 100000; ++i) {
    in += "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";
    want += "YES\nNO\nYES\n";
  }
  TempDir dir;
  dir.write("zq.in", in);
  const Outcome o = run_in(kProgram, dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over a megabyte
  // each.
  EXPECT_TRUE(dir.read("zq.out") == want);
}

struct Bad {
  const char* what;
  // The text "<missing>" is special too: no case file is created at all.
  std::string in;  // the case file's text; "<dir>" makes it a directory
  std::string err;
  std::string out;  // what zq.out holds after the run
};

TEST(ZqFullTest, FailuresStopWithAMessage) {
  const std::string good = "0 0 5 1 1 2 2\n";
  std::string goods_300, yes_300;
  for (int i = 0; i < 300; ++i) goods_300 += good, yes_300 += "YES\n";
  const Bad rows[] = {
      {"no case file", "<missing>",
       "zq_full: cannot open zq.in: No such file or directory\n", ""},
      {"case file a directory", "<dir>",
       "zq_full: cannot read zq.in: Is a directory\n", ""},
      {"empty", "",
       "zq_full: zq.in: expected the case count, found the end of the file\n",
       ""},
      {"malformed count", "two\n" + good,
       "zq_full: zq.in:1: expected the case count, found \"two\"\n", ""},
      {"count beyond int", "4294967297\n" + good,
       "zq_full: zq.in:1: case count \"4294967297\" is out of range\n", ""},
      {"malformed number", "3\n" + good + good + "0 0 five 1 1 2 2\n",
       "zq_full: zq.in:4: case 3: expected a number, found \"five\"\n",
       "YES\nYES\n"},
      {"malformed number after many cases",
       "400\n" + goods_300 + "0 0 5 1 1 2 -\n",
       "zq_full: zq.in:302: case 301: expected a number, found \"-\"\n",
       yes_300},
      {"number too large", "2\n" + good + "0 0 1e999 1 1 2 2\n",
       "zq_full: zq.in:3: case 2: number \"1e999\" is out of range\n", "YES\n"},
      // An exponent beyond int64: held to a cap, not wrapped to a small one
      // (which would read a radius that answers YES).
      {"exponent too large to count", "1\n0 0 1e9999999999999999999 1 1 2 2",
       "zq_full: zq.in:2: case 1: number \"1e9999999999999999999\" is out of "
       "range\n",
       ""},
      {"short file", "5\n" + good + good + "0 0 5 1\n",
       "zq_full: zq.in: ended after 2 of 5 cases\n", "YES\nYES\n"},
      {"largest count, one case", "2147483647\n" + good,
       "zq_full: zq.in: ended after 1 of 2147483647 cases\n", "YES\n"},
  };
  for (const Bad& row : rows) {
    TempDir dir;
    if (row.in == "<dir>") {
      std::filesystem::create_directory(dir.file("zq.in"));
    } else if (row.in != "<missing>") {
      dir.write("zq.in", row.in);
    }
    // Even the rows where zq.in cannot be opened or read expect an empty zq.out, so old answers
    // must not survive an early failure.
    dir.write("zq.out", "stale\nanswers\n");
    const Outcome o = run_in(kProgram, dir);
    EXPECT_TRUE(o.exited) << row.what;
    EXPECT_EQ(o.status, 1) << row.what;
    EXPECT_EQ(o.out, "") << row.what;
    EXPECT_EQ(o.err, row.err) << row.what;
    EXPECT_EQ(dir.read("zq.out"), row.out) << row.what;
  }
}

TEST(ZqFullTest, AnswerFileThatCannotBeWritten) {
  struct Row {
    const char* what;
    const char* count;
    int status;
    std::string err;
  };
  // With count 0 there is no answer to write, so the full device never gets to refuse one and the
  // run succeeds.
  const Row rows[] = {
      {"a directory", "1", 1,
       "zq_full: cannot create zq.out: Is a directory\n"},
      {"a full disk", "1", 1,
       "zq_full: cannot write zq.out: No space left on device\n"},
      {"a full disk, nothing to write", "0", 0, ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", std::string(row.count) + "\n0 0 5 1 1 2 2\n");
    // The label also selects the setup here and the check after the run, so rewording "a
    // directory" changes what the row tests.
    if (std::string(row.what) == "a directory") {
      std::filesystem::create_directory(dir.file("zq.out"));
    } else {
      // /dev/full opens normally but fails writes with "No space left on device", so the error
      // appears only once answers are written out.
      std::filesystem::create_symlink("/dev/full", dir.file("zq.out"));
    }
    const Outcome o = run_in(kProgram, dir);
    EXPECT_TRUE(o.exited) << row.what;
    EXPECT_EQ(o.status, row.status) << row.what;
    EXPECT_EQ(o.err, row.err) << row.what;
    // Nothing takes the place of the directory or the link.
    if (std::string(row.what) == "a directory") {
      EXPECT_TRUE(std::filesystem::is_empty(dir.file("zq.out"))) << row.what;
    } else {
      // read_symlink returns the link's own target without following it, and throws if a regular
      // file has replaced the link.
      EXPECT_EQ(std::filesystem::read_symlink(dir.file("zq.out")), "/dev/full")
          << row.what;
    }
  }
}

// "zq.in" as a named pipe, fed its text a few bytes at a write by a thread,
// so that tokens and line ends straddle the writes.
class Fifo {
 public:
  // The pipe is made before the thread starts, so it exists by the time the program is run. If
  // mkfifo fails, the throw comes while there is no thread to join. The lambda owns its copy of
  // the text.
  Fifo(std::string path, std::string text) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    writer_ = std::thread([this, text = std::move(text)] { feed(text); });
  }
  // The join is required: destroying a thread that is still joinable ends the process.
  ~Fifo() {
    // Opening the other end frees a writer that is still waiting for a
    // reader: one that never came, when the program did not open the pipe.
    const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // The extra reader stays open until the writer has finished. Nothing reads from it, so text
    // fed to a pipe the program never opened must fit in the pipe's buffer; the rows here are
    // under 50 bytes.
    writer_.join();
    if (reader >= 0) close(reader);
  }
  // The running thread holds a pointer to this object, so it must stay where it is. Deleting the
  // copies also rules out moves.
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

 private:
  void feed(const std::string& text) const {
    // A reader that stops early makes a write fail with EPIPE, not kill the
    // test with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask applies to this thread only; the rest of the test process keeps its normal
    // handling.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // This open waits until a reader opens the pipe.
    const int fd = open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    // In the first pipe row, the sixth piece is " 10 1" and the seventh starts with "0", so the
    // last 10 of that case is split.
    constexpr std::size_t kPiece = 5;
    for (std::size_t i = 0; i < text.size(); i += kPiece) {
      const std::size_t n = std::min(kPiece, text.size() - i);
      if (write(fd, text.data() + i, n) != static_cast<ssize_t>(n)) break;
    }
    // Closing gives the reader its end of file; without it the program would wait for more input.
    close(fd);
  }

  std::string path_;
  std::thread writer_;
};

TEST(ZqFullTest, UnusualCaseFiles) {
  struct Row {
    const char* what;
    bool pipe;  // zq.in a named pipe, else a file
    std::string in;
    int status;
    std::string err;
    std::string out;
  };
  const std::string good = "0 0 5 1 1 2 2\n";
  // Followed by 5, these zeros make a 100,000-digit number equal to 5. Preceded by 1, they make
  // 10^99999, far beyond a double, and the message quotes just its first 32 characters.
  const std::string digits(99999, '0');
  // The byte-order mark is a separate literal because "\xbf1" would be read as one hex escape. The
  // NUL is added as a char, since a C string would end at it.
  const Row rows[] = {
      {"a named pipe", true,
       "3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\r\n0 0 1 2 0 0 2", 0, "",
       "YES\nNO\nYES\n"},
      {"a named pipe that ends early", true, "3\n" + good + "0 0 5 1", 1,
       "zq_full: zq.in: ended after 1 of 3 cases\n", "YES\n"},
      {"only whitespace", false, " \t\r\n\v\f\n\n", 1,
       "zq_full: zq.in: expected the case count, found the end of the file\n",
       ""},
      {"a byte-order mark", false, "\xef\xbb\xbf" + ("1\n" + good), 1,
       "zq_full: zq.in:1: expected the case count, found "
       "\"\\xef\\xbb\\xbf1\"\n",
       ""},
      {"a NUL byte", false, "2\n" + good + "0 0 5" + '\0' + " 1 1 2 2\n", 1,
       "zq_full: zq.in:3: case 2: expected a number, found \"5\\x00\"\n",
       "YES\n"},
      {"a number of 100,000 digits", false, "1\n0 0 " + digits + "5 1 1 2 2\n",
       0, "", "YES\n"},
      {"a number of 100,000 digits, too large", false,
       "1\n0 0 1" + digits + " 1 1 2 2\n", 1,
       "zq_full: zq.in:2: case 1: number \"1" + digits.substr(0, 31) +
           "\"... is out of range\n",
       ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.out", "stale\nanswers\n");
    Outcome o;
    if (row.pipe) {
      // The inner scope joins the writer before the checks and before the directory is removed.
      const Fifo fifo(dir.file("zq.in"), row.in);
      o = run_in(kProgram, dir);
    } else {
      dir.write("zq.in", row.in);
      o = run_in(kProgram, dir);
    }
    EXPECT_TRUE(o.exited) << row.what;
    EXPECT_EQ(o.status, row.status) << row.what;
    EXPECT_EQ(o.out, "") << row.what;
    EXPECT_EQ(o.err, row.err) << row.what;
    EXPECT_EQ(dir.read("zq.out"), row.out) << row.what;
  }
}

}  // namespace
}  // namespace zq::testing
