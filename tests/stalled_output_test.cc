// The answers written into a pipe whose reader stalls or leaves: a signal
// that ends a process still ends the run while a write waits for room, and
// a reader that leaves ends it by SIGPIPE, silently, whichever thread
// wrote.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/program_run.h"
#include "tests/test_files.h"

namespace zq::testing {
namespace {

// Far more answers ("YES\n" each) than a pipe holds, so that the writing
// waits for room however large the pipe is.
constexpr int kCases = 200000;

std::string many_cases() { return case_file_of(kCases, "0 0 5 1 1 2 2\n"); }

// A program started in `dir` with standard output `out` (when not
// negative) and standard error the file "err", every signal at its default
// action and unblocked. Returns its process id.
pid_t start(const std::vector<std::string>& argv, const TempDir& dir, int out) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.path().c_str()) != 0) _exit(126);
  const int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err < 0 || dup2(err, 2) < 0) _exit(126);
  if (out >= 0 && dup2(out, 1) < 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Waits for `pid` to end; a guard against a hang, not a verdict: past
// 60 s it is killed (SIGKILL, which the verdicts below never expect).
int wait_for(pid_t pid) {
  const auto guard =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > guard) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether every thread of `pid` sleeps (state S in /proc), as it does once
// it waits for room; true where /proc cannot tell.
bool all_asleep(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return true;
  bool asleep = true;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's name, which ends with the last ')'.
    const std::size_t end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size() &&
        line[end + 2] != 'S') {
      asleep = false;
    }
  }
  closedir(dir);
  return asleep;
}

// Waits until the pipe whose write end is `writer` has no room and the
// program `pid` writing into it sleeps: it then waits for a reader (a
// guard of 60 s).
bool wait_stalled(int writer, pid_t pid) {
  const auto guard =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    pollfd room{writer, POLLOUT, 0};
    if (poll(&room, 1, 0) == 0 && all_asleep(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// What is left to read in the pipe `reader`, without waiting.
std::string drain(int reader) {
  fcntl(reader, F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[1 << 16];
  ssize_t n = 0;
  while ((n = read(reader, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

std::string described(int status) {
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

struct Stalled {
  const char* name;
  std::vector<std::string> argv;  // with zq.out a FIFO when it names none
};

std::vector<Stalled> stalled_runs() {
  return {
      {"zq -j 1", {ZQ_PATH, "full", "-j", "1", "cases.in"}},
      {"zq -j 8", {ZQ_PATH, "full", "-j", "8", "cases.in"}},
      {"zq partial -j 8", {ZQ_PATH, "partial", "-j", "8", "cases.in"}},
      {"zq_full", {ZQ_FULL_PATH}},
      {"zq_partial", {ZQ_PARTIAL_PATH}},
  };
}

// A run whose answers fill a pipe that nobody reads ends by SIGTERM, SIGINT
// or SIGHUP all the same, the pipe holding whole lines.
TEST(StalledOutputTest, ASignalEndsARunWhoseOutputNobodyReads) {
  const std::string cases = many_cases();
  for (const Stalled& run : stalled_runs()) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(run.name) + ", signal " +
                   std::to_string(signal));
      TempDir dir;
      int ends[2] = {-1, -1};
      pid_t pid = -1;
      if (run.argv.size() == 1) {
        // zq_full and zq_partial write zq.out: here a FIFO, held open for
        // reading (and writing, to tell when it is full) by the test.
        dir.write("zq.in", cases);
        ASSERT_EQ(mkfifo(dir.file("zq.out").c_str(), 0600), 0);
        ends[0] =
            open(dir.file("zq.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ends[1] =
            open(dir.file("zq.out").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ends[0], 0);
        ASSERT_GE(ends[1], 0);
        pid = start(run.argv, dir, -1);
      } else {
        dir.write("cases.in", cases);
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        pid = start(run.argv, dir, ends[1]);
      }
      ASSERT_GT(pid, 0);
      const bool stalled = wait_stalled(ends[1], pid);
      kill(pid, signal);
      const int status = wait_for(pid);
      EXPECT_TRUE(stalled);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
          << described(status) << "; " << dir.read("err");
      const std::string written = drain(ends[0]);
      EXPECT_FALSE(written.empty());
      EXPECT_EQ(written.back(), '\n');
      close(ends[0]);
      close(ends[1]);
    }
  }
}

// A reader that leaves ends the run by SIGPIPE, as the shell sees it (exit
// status 141), with no message: whichever thread took the failed write,
// a worker too, the signal is the process's.
TEST(StalledOutputTest, AReaderThatLeavesEndsTheRunBySigpipe) {
  TempDir dir;
  dir.write("cases.in", many_cases());
  for (const char* jobs : {"1", "2", "8"}) {
    for (const std::size_t read_first : {std::size_t{0}, std::size_t{5000}}) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", " +
                   std::to_string(read_first) + " bytes read first");
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      const pid_t pid =
          start({ZQ_PATH, "full", "-j", jobs, "cases.in"}, dir, ends[1]);
      ASSERT_GT(pid, 0);
      close(ends[1]);
      std::string got;
      char buffer[4096];
      while (got.size() < read_first) {
        const ssize_t n = read(
            ends[0], buffer, std::min(sizeof buffer, read_first - got.size()));
        if (n <= 0) break;
        got.append(buffer, n);
      }
      // The run writes far more than a pipe holds: it cannot have ended.
      close(ends[0]);
      const int status = wait_for(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
          << described(status);
      EXPECT_EQ(dir.read("err"), "");
      EXPECT_EQ(got.size(), read_first);
    }
  }
}

}  // namespace
}  // namespace zq::testing
