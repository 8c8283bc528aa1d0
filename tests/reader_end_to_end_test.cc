// Both programs reading unusual case files as a user would give them, in a
// temporary directory: tokens of tens of millions of digits, a pipe whose
// writer keeps it open, a case file that is /dev/zero, lines ended by CR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/program_run.h"

namespace zq::testing {
namespace {

const std::string kPrograms[] = {ZQ_FULL_PATH, ZQ_PARTIAL_PATH};

// The seconds a program that should end at once is given, on a loaded
// machine: a guard against one that hangs, not a time it is held to.
constexpr int kPatience = 60;

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_SANITIZED 1
#endif
#endif

std::string name_of(const std::string& program) {
  return program.substr(program.rfind('/') + 1);
}

// A program started in `dir` (through zq_peak_memory, which notes its peak
// memory), its standard output and error going to files outside it. The two
// are a process group of their own, killed whole when the program has not
// ended by the deadline it is given, or by the end of the test.
class Child {
 public:
  Child(const std::string& program, const TempDir& dir)
      : out_path_(capture_.file("stdout")),
        err_path_(capture_.file("stderr")),
        peak_path_(capture_.file("peak")) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT, 0600);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(dir.path().c_str()) != 0) {
        _exit(127);
      }
      execl(ZQ_PEAK_MEMORY_PATH, ZQ_PEAK_MEMORY_PATH, peak_path_.c_str(),
            program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // whichever of the two comes first
  }
  ~Child() { kill_group(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to `seconds` for the program to end; false if it has not.
  bool wait(int seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int wstatus = 0;
      if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        done_ = true;
        exited_ = WIFEXITED(wstatus);
        status_ = exited_ ? WEXITSTATUS(wstatus) : -1;
        peak_kb_ = std::strtol(capture_.read("peak").c_str(), nullptr, 10);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_group();
    return false;
  }
  pid_t pid() const { return pid_; }
  bool exited() const { return exited_; }
  int status() const { return status_; }
  long peak_kb() const { return peak_kb_; }
  std::string out() const { return capture_.read("stdout"); }
  std::string err() const { return capture_.read("stderr"); }

 private:
  void kill_group() {
    if (pid_ > 0 && !done_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      done_ = true;
    }
  }

  TempDir capture_;
  std::string out_path_, err_path_, peak_path_;
  pid_t pid_ = -1;
  bool done_ = false;
  bool exited_ = false;
  int status_ = -1;
  long peak_kb_ = 0;
};

// The most memory a run may take, whatever the file holds (a sanitizer's
// build takes far more for its own bookkeeping, and is not held to it).
void expect_small(long peak_kb, const std::string& what) {
#ifndef ZQ_SANITIZED
  constexpr long kPeakLimitKb = 4096;
  EXPECT_LE(peak_kb, kPeakLimitKb) << what;
#else
  (void)peak_kb;
  (void)what;
#endif
}

// A number of 30 million digits exactly halfway between the doubles 2^53
// and 2^53 + 2, but for its last digit: with a last 0 it ties to the even
// 2^53, with a last 1 it lies above the halfway point. The case puts the
// first end there on a circle of radius 2^53 + 2 about the origin, the
// second end at 2^53: both ends inside (YES), or the first on the circle
// (NO). The count, 2, comes with as many leading zeros.
TEST(ReaderEndToEndTest, HalfwayNumberOfTensOfMillionsOfDigits) {
  constexpr std::size_t kDigits = 30000000;
  std::string zeros;
  zeros.resize(kDigits, '0');
  for (const std::string& program : kPrograms) {
    for (const char last : {'0', '1'}) {
      TempDir dir;
      std::string in = zeros;
      in += "2\n0 0 9007199254740994 9007199254740993.";
      in += zeros;
      in += last;
      in += " 0 9007199254740992 0\n0 0 1 0 0 0 0.5\n";
      dir.write("zq.in", in);
      Child child(program, dir);
      ASSERT_TRUE(child.wait(120)) << program;
      EXPECT_EQ(child.status(), 0) << program << " " << child.err();
      EXPECT_EQ(child.err(), "") << program;
      EXPECT_EQ(dir.read("zq.out"), last == '0' ? "YES\nYES\n" : "NO\nYES\n")
          << program << " last digit " << last;
      expect_small(child.peak_kb(), program);
    }
  }
}

// Writes `text` into the FIFO `path` once a reader has opened it, and keeps
// it open; returns the writing end, or -1 if no reader came.
int feed_fifo(const std::string& path, const std::string& text) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kPatience);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO: no reader yet
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd >= 0 && write(fd, text.data(), text.size()) !=
                     static_cast<ssize_t>(text.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// On a pipe whose writer keeps it open, each program ends as soon as the
// last case it needs has arrived: the counted cases; for zq_partial also a
// count of 3 or a case with no end inside, after which it reads nothing.
TEST(ReaderEndToEndTest, EndsOnAnOpenPipeOnceItsCasesAreIn) {
  const std::string zq_full = kPrograms[0], zq_partial = kPrograms[1];
  const struct {
    std::string program, in;
    int status;
    std::string out, answers, err;
  } rows[] = {
      {zq_full, "2\n0 0 1 2 0 0 2\n0 0 5 1 1 10 10\n", 0, "", "YES\nNO\n", ""},
      {zq_full, "2\r0 0 1 2 0 0 2\r0 0 5 1 1 10 10\r", 0, "", "YES\nNO\n", ""},
      {zq_partial, "2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n", 0, "", "YES\nNO\n",
       ""},
      {zq_partial, "3\n", 0, "NO\nNO\nYES\n", "", ""},
      {zq_partial, "5\n0 0 5 1 1 2 2\n0 0 1 2 0 0 2\n", 1, "", "YES\n",
       "zq_partial: zq.in:3: case 2: no end lies strictly inside the circle "
       "(zq_full answers such cases)\n"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("zq.in").c_str(), 0600), 0);
    Child child(row.program, dir);
    const int writer = feed_fifo(dir.file("zq.in"), row.in);
    ASSERT_GE(writer, 0) << row.program;
    const bool ended = child.wait(kPatience);
    close(writer);
    ASSERT_TRUE(ended) << name_of(row.program) << " waits on " << row.in;
    EXPECT_EQ(child.status(), row.status) << row.program << row.in;
    EXPECT_EQ(child.out(), row.out) << row.program << row.in;
    EXPECT_EQ(child.err(), row.err) << row.program << row.in;
    EXPECT_EQ(dir.read("zq.out"), row.answers) << row.program << row.in;
  }
}

// On a pipe whose writer keeps it open and sends no whitespace, a count
// that cannot be one is refused at its first impossible byte, the one
// after the 32 bytes a message shows at the latest: the program does not
// wait for the token to end.
TEST(ReaderEndToEndTest, RefusesOnAnOpenPipeAtTheFirstImpossibleByte) {
  const std::string ones(60, '1');
  const struct {
    std::string in, shown;
  } rows[] = {
      {"." + ones, "." + ones.substr(0, 31)},
      {"3." + ones, "3." + ones.substr(0, 30)},
  };
  for (const std::string& program : kPrograms) {
    for (const auto& row : rows) {
      TempDir dir;
      ASSERT_EQ(mkfifo(dir.file("zq.in").c_str(), 0600), 0);
      Child child(program, dir);
      const int writer = feed_fifo(dir.file("zq.in"), row.in);
      ASSERT_GE(writer, 0) << program;
      const bool ended = child.wait(kPatience);
      close(writer);
      ASSERT_TRUE(ended) << name_of(program) << " waits on " << row.in;
      EXPECT_EQ(child.status(), 1) << program << row.in;
      EXPECT_EQ(child.err(),
                name_of(program) +
                    ": zq.in:1: expected the case count, found \"" + row.shown +
                    "\"...\n")
          << row.in;
      EXPECT_EQ(dir.read("zq.out"), "") << program << row.in;
    }
  }
}

// A program that waits past its deadline (here for a case that the open
// pipe never brings) is killed with the wrapper that started it: nothing
// of the run is left reading.
TEST(ReaderEndToEndTest, AProgramPastItsDeadlineIsKilledWhole) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("zq.in").c_str(), 0600), 0);
  Child child(kPrograms[0], dir);
  const int writer = feed_fifo(dir.file("zq.in"), "1\n0 0 5");
  ASSERT_GE(writer, 0);
  EXPECT_FALSE(child.wait(1));
  // The killed program, reaped by whoever inherits it, leaves the group.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kPatience);
  while (kill(-child.pid(), 0) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(kill(-child.pid(), 0), 0) << "a process of the run is left";
  close(writer);
}

// A case file that is /dev/zero: the first byte rules the count out, and
// each program stops at once with one message, in little memory.
TEST(ReaderEndToEndTest, DevZeroIsRefusedAtOnce) {
  for (const std::string& program : kPrograms) {
    TempDir dir;
    ASSERT_EQ(symlink("/dev/zero", dir.file("zq.in").c_str()), 0);
    Child child(program, dir);
    ASSERT_TRUE(child.wait(kPatience)) << program << " reads /dev/zero on";
    EXPECT_EQ(child.status(), 1) << program;
    std::string nuls;
    for (int i = 0; i < 32; ++i) nuls += "\\x00";
    EXPECT_EQ(child.err(), name_of(program) +
                               ": zq.in:1: expected the case count, found \"" +
                               nuls + "\"...\n");
    EXPECT_EQ(dir.read("zq.out"), "");
    expect_small(child.peak_kb(), program);
  }
}

// Lines ended by a CR alone count as lines in messages; CR LF is one line.
TEST(ReaderEndToEndTest, LinesEndedByCarriageReturns) {
  const struct {
    std::string in, answers, message;
  } rows[] = {
      {"2\r0 0 5 1 1 2 2\r0 0 five 1 1 2 2\r", "YES\n",
       "zq.in:3: case 2: expected a number, found \"five\""},
      {"2\r\n\r0 0 5 1 1 2 2\r\n\r\r\n0 0 5 1 1 2 1e999\r", "YES\n",
       "zq.in:6: case 2: number \"1e999\" is out of range"},
      {"\r\r\r\r1.5\r", "", "zq.in:5: expected the case count, found \"1.5\""},
  };
  for (const std::string& program : kPrograms) {
    for (const auto& row : rows) {
      TempDir dir;
      dir.write("zq.in", row.in);
      const Outcome o = run_in(program, dir);
      EXPECT_EQ(o.status, 1) << program << row.in;
      EXPECT_EQ(o.err, name_of(program) + ": " + row.message + "\n") << program;
      EXPECT_EQ(dir.read("zq.out"), row.answers) << program;
    }
  }
}

}  // namespace
}  // namespace zq::testing
