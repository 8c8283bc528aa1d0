#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/case_generator.h"
#include "parallel/worker_threads.h"
#include "tests/compress.h"
#include "tests/program_run.h"
#include "tests/terminal_case_file.h"
#include "tests/test_files.h"
#include "zq/zq.h"

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace zq {
namespace {

using testing::case_file_of;
using testing::repeated;
using testing::TempDir;

// `n` generated cases of `kind` as a case file, and the cases.
std::string case_file(Kind kind, int n, std::vector<Case>* cases) {
  std::string file = generated_case_file(kind, n, 3, Format::kG17);
  // The cases as the file gives them back.
  Reader reader(file.data(), file.size(), "zq.in");
  cases->resize(static_cast<std::size_t>(n));
  std::string error;
  EXPECT_EQ(reader.read_cases(cases->data(), cases->size(), &error),
            cases->size());
  return file;
}

std::string answer_lines(const std::vector<Case>& cases) {
  std::string lines;
  for (const Case& c : cases) {
    lines += full(c) == Answer::kYes ? "YES\n" : "NO\n";
  }
  return lines;
}

TEST(AnswerFileTest, AnswersAsTheProgramsOnAnyThreadCount) {
  std::vector<Case> cases;
  const TempDir dir;
  dir.write("zq.in", case_file(Kind::kMixed, 20000, &cases));
  std::vector<bool> want;
  std::vector<Answer> want_partial(cases.size());
  partial(cases.data(), cases.size(), want_partial.data());
  for (const int threads : {1, 2, 7}) {
    FileOptions options;
    options.threads = threads;
    FileFailure failure;
    ASSERT_TRUE(answer_file(Program::kFull, dir.file("zq.in"),
                            dir.file("zq.out"), &failure, nullptr, options))
        << failure.message;
    EXPECT_EQ(dir.read("zq.out"), answer_lines(cases)) << threads;
    std::vector<Answer> answers;
    ASSERT_TRUE(
        answer_file(Program::kFull, dir.file("zq.in"), &answers, &failure));
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(answers[i], full(cases[i])) << i;
    }
    // partial()'s answers, a case with no end inside among them.
    ASSERT_TRUE(answer_file(Program::kPartial, dir.file("zq.in"), &answers,
                            &failure, options));
    EXPECT_EQ(answers, want_partial);
  }
}

// The failure's parts, beside its message: its kind, errno, file, line and
// case, for the caller to act on without reading the message.
TEST(AnswerFileTest, AFailureGivesItsParts) {
  const TempDir dir;
  const struct {
    const char* what;
    std::string in;
    std::string out;  // the answer file's name
    FailureKind kind;
    int error_number;
    std::string file;
    long line;
    int case_number;
  } kRows[] = {
      {"a bad number", "2\n0 0 5 1 1 2 2\n\n0 0 x 1 1 2 2\n", "zq.out",
       FailureKind::kCaseFile, 0, "zq.in", 4, 2},
      {"a bad count", "x", "zq.out", FailureKind::kCaseFile, 0, "zq.in", 1, 0},
      {"a short file", "2\n", "zq.out", FailureKind::kCaseFile, 0, "zq.in", 0,
       0},
      {"no case file", "<missing>", "zq.out", FailureKind::kOpen, ENOENT,
       "zq.in", 0, 0},
      {"an answer file that is a directory", "0\n", "sub", FailureKind::kCreate,
       EISDIR, "sub", 0, 0},
  };
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::filesystem::create_directory("sub");
  for (const auto& row : kRows) {
    std::remove("zq.in");
    if (row.in != "<missing>") dir.write("zq.in", row.in);
    FileFailure failure;
    EXPECT_FALSE(answer_file(Program::kFull, "zq.in", row.out, &failure))
        << row.what;
    EXPECT_EQ(failure.kind, row.kind) << row.what;
    EXPECT_EQ(failure.error_number, row.error_number) << row.what;
    EXPECT_EQ(failure.file, row.file) << row.what;
    EXPECT_EQ(failure.line, row.line) << row.what;
    EXPECT_EQ(failure.case_number, row.case_number) << row.what;
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(AnswerFileTest, FailuresAreTheProgramsWithTheAnswersBefore) {
  const TempDir dir;
  const std::string good = "0 0 5 1 1 2 2\n";
  struct Row {
    const char* what;
    std::string in;
    Program program;
    std::string message;
    bool of_a_file;
    std::string out;
  };
  const Row rows[] = {
      {"a bad number", "3\n" + good + good + "0 0 five 1 1 2 2\n",
       Program::kFull, "zq.in:4: case 3: expected a number, found \"five\"",
       false, "YES\nYES\n"},
      {"a short file", "5\n" + good + good, Program::kFull,
       "zq.in: ended after 2 of 5 cases", false, "YES\nYES\n"},
      {"no end inside", "2\n" + good + "0 0 1 2 0 0 2\n", Program::kPartial,
       "zq.in:3: case 2: no end lies strictly inside the circle (zq_full "
       "answers such cases)",
       false, "YES\n"},
      {"no case file", "<missing>", Program::kFull,
       "cannot open zq.in: No such file or directory", true, ""},
  };
  for (const Row& row : rows) {
    // Named as the caller names them: here, relative to the directory.
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::remove("zq.in");
    if (row.in != "<missing>") dir.write("zq.in", row.in);
    dir.write("zq.out", "stale\n");
    FileFailure failure;
    EXPECT_FALSE(answer_file(row.program, "zq.in", "zq.out", &failure))
        << row.what;
    EXPECT_EQ(failure.message, row.message) << row.what;
    EXPECT_EQ(failure.of_a_file, row.of_a_file) << row.what;
    EXPECT_EQ(dir.read("zq.out"), row.out) << row.what;
    if (row.program == Program::kFull) {
      std::vector<Answer> answers;
      EXPECT_FALSE(answer_file(row.program, "zq.in", &answers, &failure));
      EXPECT_EQ(failure.message, row.message) << row.what;
      EXPECT_EQ(answers.size(), row.out.size() / 4) << row.what;
    }
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
}

// Both calls on the case file "zq.in" of the working directory, the answer
// file "zq.out" holding "stale\n" before the second: what each returns,
// its failure, and the answers it kept.
std::string both_calls(Program program,
                       const std::function<void()>& before_each = {}) {
  std::string outcome;
  FileFailure failure;
  std::vector<Answer> answers;
  if (before_each) before_each();
  const bool in_memory = answer_file(program, "zq.in", &answers, &failure);
  outcome += "in memory: " + std::to_string(in_memory) + " " +
             std::to_string(failure.of_a_file) + " " + failure.message + " (" +
             std::to_string(answers.size()) + " answers)\n";
  std::FILE* const stale = std::fopen("zq.out", "w");
  if (stale != nullptr) {
    std::fputs("stale\n", stale);
    std::fclose(stale);
  }
  if (before_each) before_each();
  const bool to_file = answer_file(program, "zq.in", "zq.out", &failure);
  std::ifstream out("zq.out", std::ios::binary);
  std::ostringstream lines;
  lines << out.rdbuf();
  outcome += "to a file: " + std::to_string(to_file) + " " +
             std::to_string(failure.of_a_file) + " " + failure.message +
             " (zq.out: \"" + lines.str() + "\")\n";
  return outcome;
}

// What both calls give on a failure of the case file itself: a failure of a
// file with `message`, no answers, and the answer file emptied.
std::string failed_calls(const std::string& message) {
  return "in memory: 0 1 " + message + " (0 answers)\nto a file: 0 1 " +
         message + " (zq.out: \"\")\n";
}

// A case file that is there but cannot be opened, or opened but not read:
// the open's (or the read's) own failure, from both calls and programs.
TEST(AnswerFileTest, CaseFilesThatCannotBeOpenedOrRead) {
  struct Row {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::string message;
    bool unprivileged = false;
    std::function<void()> before_each = {};
  };
  // Every 0.1 s, so that one comes while the open waits, however late the
  // open starts.
  const auto interrupt_soon = [] {
    itimerval every{};
    every.it_value.tv_usec = 100000;
    every.it_interval.tv_usec = 100000;
    setitimer(ITIMER_REAL, &every, nullptr);
  };
  const Row rows[] = {
      {"a socket",
       [](const TempDir& dir) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = dir.file("zq.in");
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(
             bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
             0);
         close(fd);
       },
       "cannot open zq.in: No such device or address"},
      {"a file that may not be read",
       [](const TempDir& dir) {
         dir.write("zq.in", "1\n0 0 5 1 1 2 2\n");
         chmod(dir.file("zq.in").c_str(), 0);
       },
       "cannot open zq.in: Permission denied", true},
      {"a FIFO whose open a signal interrupts",
       [](const TempDir& dir) {
         ASSERT_EQ(mkfifo(dir.file("zq.in").c_str(), 0600), 0);
       },
       "cannot open zq.in: Interrupted system call", false, interrupt_soon},
      {"a directory",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("zq.in"));
       },
       "cannot read zq.in: Is a directory"},
  };
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TempDir dir(row.unprivileged ? testing::Reach::kNobody
                                       : testing::Reach::kOwner);
    if (!dir.nobody_may_reach()) {
      skipped += std::string(row.what) + ": " + testing::kNoDirectoryForNobody;
      continue;
    }
    row.make(dir);
    // The unprivileged user may enter the directory and write zq.out.
    chmod(dir.path().c_str(), 0777);
    for (const Program program : {Program::kFull, Program::kPartial}) {
      const std::optional<std::string> outcome = testing::in_child(
          [&] {
            // A handler without SA_RESTART: the signal fails the open.
            struct sigaction alarm_action {};
            alarm_action.sa_handler = [](int) {};
            sigaction(SIGALRM, &alarm_action, nullptr);
            if (chdir(dir.path().c_str()) != 0) return std::string("no chdir");
            return both_calls(program, row.before_each);
          },
          row.unprivileged);
      if (!outcome) GTEST_SKIP() << "cannot become an unprivileged user here";
      EXPECT_EQ(*outcome, failed_calls(row.message));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// An answer file that reaches the file size limit (ulimit -f) is the call's
// failure, as it is zq_full's, even with a fault in the case file after it;
// no SIGXFSZ ends the caller, whose signal dispositions and mask stay as
// they were.
TEST(AnswerFileTest, AnAnswerFilePastTheSizeLimitIsAFailureNotASignal) {
  constexpr int kCases = 40000;
  constexpr long kLimit = 10001;  // inside a line
  const std::string good = case_file_of(kCases, "0 0 5 1 1 2 2\n");
  struct Row {
    const char* what;
    std::string in;
  };
  const Row rows[] = {
      {"every case good", good},
      {"a fault past the limit", good + "0 0 five 1 1 2 2\n"},
  };
  std::string fitted;
  while (fitted.size() + 4 <= kLimit) fitted += "YES\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TempDir dir;
    dir.write("zq.in", row.in);
    for (const Program program : {Program::kFull, Program::kPartial}) {
      const std::optional<std::string> outcome = testing::in_child([&] {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = kLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
        sigset_t mask_before;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
        FileFailure failure;
        FileOptions options;
        options.threads = 3;
        const bool ok =
            answer_file(program, dir.file("zq.in"), dir.file("zq.out"),
                        &failure, nullptr, options);
        struct sigaction action {};
        sigaction(SIGXFSZ, nullptr, &action);
        sigset_t mask_after;
        sigset_t pending;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
        sigpending(&pending);
        std::string text = std::to_string(ok) + " " +
                           std::to_string(failure.of_a_file) + " " +
                           failure.message;
        if (action.sa_handler != SIG_DFL) text += "; SIGXFSZ not SIG_DFL";
        for (const int signal : {SIGXFSZ, SIGINT, SIGTERM, SIGPIPE}) {
          if (sigismember(&mask_before, signal) !=
              sigismember(&mask_after, signal)) {
            text += "; mask changed for " + std::to_string(signal);
          }
        }
        if (sigismember(&pending, SIGXFSZ)) text += "; SIGXFSZ pending";
        return text;
      });
      ASSERT_TRUE(outcome);
      EXPECT_EQ(*outcome,
                "0 1 cannot write " + dir.file("zq.out") + ": File too large");
      EXPECT_EQ(dir.read("zq.out"), fitted);
    }
  }
}

// A case file that fails to be read after its count (a terminal that sends
// the call to the background, where its reads fail with EIO): a failure of
// a file, the answers of the cases read before it kept.
TEST(AnswerFileTest, AReadErrorAfterTheCountKeepsTheAnswersBefore) {
  for (const Program program : {Program::kFull, Program::kPartial}) {
    for (const bool to_a_file : {false, true}) {
      SCOPED_TRACE(to_a_file ? "to a file" : "in memory");
      const TempDir dir;
      testing::TerminalCaseFile terminal;
      if (!terminal.opened()) GTEST_SKIP() << testing::kNoTerminal;
      std::filesystem::create_symlink(terminal.name(), dir.file("zq.in"));
      ASSERT_TRUE(terminal.type_ahead("4\n0 0 5 1 1 2 2\n0 0 5 1 1 2 2\n"));
      ASSERT_TRUE(terminal.start([&] {
        FileFailure failure;
        std::vector<Answer> answers;
        const bool ok = to_a_file ? answer_file(program, dir.file("zq.in"),
                                                dir.file("zq.out"), &failure)
                                  : answer_file(program, dir.file("zq.in"),
                                                &answers, &failure);
        dir.write("outcome", std::to_string(ok) + " " +
                                 std::to_string(failure.of_a_file) + " " +
                                 failure.message + " (" +
                                 std::to_string(answers.size()) + ")");
        _exit(0);
      }));
      ASSERT_TRUE(terminal.wait_until_read());
      ASSERT_TRUE(terminal.send_to_background());
      ASSERT_TRUE(terminal.type("0 0 5 1 1 2 2\n"));
      EXPECT_EQ(terminal.wait(), 0);
      EXPECT_EQ(dir.read("outcome"), "0 1 cannot read " + dir.file("zq.in") +
                                         ": Input/output error (" +
                                         (to_a_file ? "0" : "2") + ")");
      if (to_a_file) {
        EXPECT_EQ(dir.read("zq.out"), "YES\nYES\n");
      }
    }
  }
}

// A program that a signal ends while the call writes its answer file is
// ended between writes, the file in whole lines. The answer file is a named
// pipe read slowly, so that the call is mostly inside a write when the
// signal comes.
TEST(AnswerFileTest, ASignalEndsTheProgramBetweenWrites) {
  const int n = 300000;
  const std::string in =
      case_file_of(n / 3, "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n");
  const std::string want = repeated("YES\nNO\nYES\n", n / 3);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int round = 0; round < 6; ++round) {
    const int signal = signals[round % 3];
    SCOPED_TRACE("signal " + std::to_string(signal));
    const TempDir dir;
    dir.write("zq.in", in);
    ASSERT_EQ(mkfifo(dir.file("zq.out").c_str(), 0600), 0);
    const int reader =
        open(dir.file("zq.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(signal, SIG_DFL);
      FileOptions options;
      options.threads = 1 + round % 3;
      FileFailure failure;
      answer_file(Program::kFull, dir.file("zq.in"), dir.file("zq.out"),
                  &failure, nullptr, options);
      _exit(0);
    }
    const std::string got =
        testing::read_slowly(reader, std::chrono::milliseconds(10 + 9 * round),
                             [child, signal] { kill(child, signal); });
    close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n') << "a torn line, after " << got.size();
    EXPECT_EQ(want.compare(0, got.size(), got), 0);
  }
}

// The worker threads that a call on the regular file zq.in of `dir` starts,
// every one of them, however briefly it ran.
std::uint64_t threads_started(const TempDir& dir, const FileOptions& options) {
  const std::uint64_t before = WorkerThreads::started_in_process();
  std::vector<Answer> answers;
  FileFailure failure;
  EXPECT_TRUE(answer_file(Program::kFull, dir.file("zq.in"), &answers, &failure,
                          options))
      << failure.message;
  return WorkerThreads::started_in_process() - before;
}

// The threads that answer are as many as asked, or as the CPUs that the
// process may run on; the answers alone could not tell. A file of many more
// chunks than threads: every worker asked for is started, and no more.
TEST(AnswerFileTest, TheThreadCountIsHonoured) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cpus = CPU_COUNT(&set);
  // About 4 chunks a MiB: many more chunks than any thread count asked for.
  const int parts = 2 * std::max(cpus, 3) + 4;
  const std::string cases = case_file_of(parts * 75000, "0 0 5 1 1 2 2\n");
  const TempDir dir;
  dir.write("zq.in", cases);
  FileOptions options;
  for (const int threads : {1, 3, 0}) {
    options.threads = threads;
    EXPECT_EQ(threads_started(dir, options),
              static_cast<std::uint64_t>(threads > 0 ? threads : cpus))
        << threads << " threads asked for, " << cpus << " CPUs";
  }
}

TEST(AnswerFileTest, CountThreeGetsThePartialReply) {
  const TempDir dir;
  dir.write("zq.in", "3\n0 0 5 1 1 2 2\n");
  dir.write("zq.out", "stale\n");
  FileFailure failure;
  std::string reply;
  EXPECT_TRUE(answer_file(Program::kPartial, dir.file("zq.in"),
                          dir.file("zq.out"), &failure, &reply));
  EXPECT_EQ(reply, "NO\nNO\nYES\n");
  EXPECT_EQ(dir.read("zq.out"), "");
}

// A writer that sends a case of five, the count's first digit or nothing,
// and then stays open until the call has returned (or a minute has passed,
// so that a call that waits for the writer's end is seen to, rather than
// hanging the test): the stop call ends the wait, for the cases or for the
// count.
TEST(AnswerFileTest, StopEndsACallWaitingOnAPipe) {
  struct Sent {
    std::string text;
    std::string failure;
  };
  for (const Sent& sent :
       std::vector<Sent>{{"5\n0 0 5 1 1 2 2\n", "interrupted"},
                         {"5", "cannot read FIFO: Interrupted system call"},
                         {"", "cannot read FIFO: Interrupted system call"}}) {
    const TempDir dir;
    const std::string fifo = dir.file("zq.in");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> returned;
    bool let_go = false;  // closed by the writer's own time limit
    std::thread writer([&fifo, &sent, &let_go, done = returned.get_future()] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      EXPECT_EQ(write(fd, sent.text.data(), sent.text.size()),
                static_cast<ssize_t>(sent.text.size()));
      let_go = done.wait_for(std::chrono::seconds(60)) ==
               std::future_status::timeout;
      close(fd);
    });
    FileOptions options;
    int asked = 0;
    options.stop = [&asked] { return ++asked == 3; };
    FileFailure failure;
    std::vector<Answer> answers;
    EXPECT_FALSE(
        answer_file(Program::kFull, fifo, &answers, &failure, options));
    returned.set_value();
    writer.join();
    EXPECT_FALSE(let_go) << "the call waited for the writer to close";
    std::string want = sent.failure;
    const std::size_t at = want.find("FIFO");
    if (at != std::string::npos) want.replace(at, 4, fifo);
    EXPECT_EQ(failure.message, want) << "sent \"" << sent.text << "\"";
    EXPECT_EQ(failure.of_a_file, at != std::string::npos);
    EXPECT_LE(answers.size(), 1U);
  }
}

TEST(AnswerFileTest, TheCallersFloatingPointEnvironmentChangesNoAnswer) {
  std::vector<Case> cases;
  const TempDir dir;
  dir.write("zq.in", case_file(Kind::kSubnormal, 3000, &cases));
  FileFailure failure;
  std::vector<Answer> want;
  ASSERT_TRUE(answer_file(Program::kFull, dir.file("zq.in"), &want, &failure));
  std::fesetround(FE_UPWARD);
#ifdef __SSE__
  const unsigned int flush = (1u << 15) | (1u << 6);
  _mm_setcsr(_mm_getcsr() | flush);
#endif
  std::vector<Answer> got;
  FileOptions options;
  options.threads = 3;
  const bool ok =
      answer_file(Program::kFull, dir.file("zq.in"), &got, &failure, options);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
#ifdef __SSE__
  EXPECT_EQ(_mm_getcsr() & flush, flush);
  _mm_setcsr(_mm_getcsr() & ~flush);
#endif
  std::fesetround(FE_TONEAREST);
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(want[i], full(cases[i])) << i;
  }
}

// The case files of the zq command, compressed (gzip, xz, zstd) too: the
// same answers, into memory and into an answer file; damaged data is a
// failure of the file.
TEST(AnswerFileTest, CompressedCaseFiles) {
  const std::vector<Compression> formats =
      testing::readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  std::vector<Case> cases;
  const std::string plain = case_file(Kind::kMixed, 20000, &cases);
  const std::string lines = answer_lines(cases);
  for (const Compression format : formats) {
    const std::string what = testing::suffix(format);
    const std::string bytes = testing::compressed(format, plain);
    TempDir dir;
    dir.write("cases", bytes);
    FileFailure failure;
    std::vector<Answer> answers;
    EXPECT_TRUE(
        answer_file(Program::kFull, dir.file("cases"), &answers, &failure))
        << what << ": " << failure.message;
    ASSERT_EQ(answers.size(), cases.size()) << what;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(answers[i], full(cases[i])) << what << " case " << i;
    }
    EXPECT_TRUE(answer_file(Program::kFull, dir.file("cases"), dir.file("out"),
                            &failure))
        << what << ": " << failure.message;
    EXPECT_TRUE(dir.read("out") == lines) << what;
    // Cut short: the answers before, and the file's failure.
    dir.write("cut", bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(
        answer_file(Program::kFull, dir.file("cut"), &answers, &failure))
        << what;
    EXPECT_EQ(failure.message, dir.file("cut") + ": compressed data ends early")
        << what;
    EXPECT_TRUE(failure.of_a_file) << what;
    EXPECT_LT(answers.size(), cases.size()) << what;
  }
}

// What follows the member where the counted cases end is not judged: the
// last case, with no final newline, is answered all the same; when the
// cases need more, it is the file's failure, named as what it is.
TEST(AnswerFileTest, BytesAfterTheCompressedCases) {
  const std::vector<Compression> formats =
      testing::readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  std::vector<Case> cases;
  std::string plain = case_file(Kind::kMixed, 20000, &cases);
  while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r')) {
    plain.pop_back();
  }
  for (const Compression format : formats) {
    const std::string what = testing::suffix(format);
    TempDir dir;
    dir.write("cases", testing::compressed(format, plain) + "trailing bytes");
    FileFailure failure;
    std::vector<Answer> answers;
    EXPECT_TRUE(
        answer_file(Program::kFull, dir.file("cases"), &answers, &failure))
        << what << ": " << failure.message;
    ASSERT_EQ(answers.size(), cases.size()) << what;
    EXPECT_EQ(answers.back(), full(cases.back())) << what;
    dir.write("short", testing::compressed(format, "3\n0 0 5 1 1 2 2\n") + "X");
    EXPECT_FALSE(
        answer_file(Program::kFull, dir.file("short"), &answers, &failure))
        << what;
    EXPECT_EQ(failure.message,
              dir.file("short") +
                  ": bytes after the compressed data are not compressed data")
        << what;
    EXPECT_EQ(answers, std::vector<Answer>{Answer::kYes}) << what;
  }
}

}  // namespace
}  // namespace zq
