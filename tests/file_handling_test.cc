// How both programs treat their files and standard streams when these are
// not what a plain run has: closed descriptors, an answer file that is the
// case file, failures that come in twos, an answer file that cannot grow as
// far as the answers need, and a signal that ends a run while it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/program_run.h"
#include "tests/terminal_case_file.h"
#include "tests/test_files.h"

namespace zq::testing {
namespace {

struct Program {
  std::string name;
  std::string path;
};

const Program kFull{"zq_full", ZQ_FULL_PATH};
const Program kPartial{"zq_partial", ZQ_PARTIAL_PATH};

// Whether `answers` is made of whole lines and is where `want` starts.
::testing::AssertionResult whole_lines_of(const std::string& answers,
                                          const std::string& want) {
  if (!answers.empty() && answers.back() != '\n') {
    return ::testing::AssertionFailure()
           << "ends in a torn line: ..."
           << answers.substr(answers.size() -
                             std::min<size_t>(8, answers.size()));
  }
  if (want.compare(0, answers.size(), answers) != 0) {
    return ::testing::AssertionFailure() << "not the first answers of the run";
  }
  return ::testing::AssertionSuccess();
}

TEST(FileHandlingTest, ClosedStandardDescriptors) {
  struct Row {
    const char* what;
    Program program;
    std::string in;
    Start start;
    int status;
    std::string out, err, answers;
  };
  const std::string two = "2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n";
  const std::string bad = "2\n0 0 5 1 1 2 2\n0 0 5 1 1 x 10\n";
  const Row rows[] = {
      {"reply to a closed standard output",
       kPartial,
       "3\n",
       {true, true},
       1,
       "",
       "zq_partial: cannot write to standard output: Bad file descriptor\n",
       ""},
      {"reply with standard input and error closed",
       kPartial,
       "3\n",
       {true, false, true},
       0,
       "NO\nNO\nYES\n",
       "",
       ""},
      {"message to a closed standard error",
       kFull,
       bad,
       {true, false, true},
       1,
       "",
       "",
       "YES\n"},
      {"message to a closed standard error, no case file",
       kFull,
       "<missing>",
       {false, false, true},
       1,
       "",
       "",
       ""},
      {"all three closed",
       kFull,
       two,
       {true, true, true},
       0,
       "",
       "",
       "YES\nNO\n"},
      {"all three closed, partial",
       kPartial,
       two,
       {true, true, true},
       0,
       "",
       "",
       "YES\nNO\n"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    if (row.in != "<missing>") dir.write("zq.in", row.in);
    dir.write("zq.out", "stale\n");
    const Outcome o = run_in(row.program.path, dir, row.start);
    EXPECT_TRUE(o.exited) << row.what;
    EXPECT_EQ(o.status, row.status) << row.what;
    if (!row.start.close_stdout) {
      EXPECT_EQ(o.out, row.out) << row.what;
    }
    if (!row.start.close_stderr) {
      EXPECT_EQ(o.err, row.err) << row.what;
    }
    EXPECT_EQ(dir.read("zq.out"), row.answers) << row.what;
    EXPECT_EQ(dir.read("zq.in"), row.in) << row.what;
  }
}

TEST(FileHandlingTest, AnswerFileThatIsTheCaseFile) {
  const std::string in = "1\n0 0 5 1 1 2 2\n";
  for (const Program& program : {kFull, kPartial}) {
    for (const char* link : {"symbolic", "hard", "symbolic, by a path"}) {
      TempDir dir;
      dir.write("zq.in", in);
      const std::string what = program.name + ", " + link;
      if (std::string(link) == "hard") {
        std::filesystem::create_hard_link(dir.file("zq.in"),
                                          dir.file("zq.out"));
      } else if (std::string(link) == "symbolic") {
        std::filesystem::create_symlink("zq.in", dir.file("zq.out"));
      } else {
        std::filesystem::create_symlink(
            "../" + std::filesystem::path(dir.path()).filename().string() +
                "/./zq.in",
            dir.file("zq.out"));
      }
      const Outcome o = run_in(program.path, dir);
      EXPECT_EQ(o.status, 1) << what;
      EXPECT_EQ(o.err, program.name +
                           ": zq.out is the same file as zq.in; both are left "
                           "as they are\n")
          << what;
      EXPECT_EQ(dir.read("zq.in"), in) << what;
    }
  }
}

TEST(FileHandlingTest, EveryFailureIsNamed) {
  const std::string good = "0 0 5 1 1 2 2\n";
  for (const Program& program : {kFull, kPartial}) {
    {
      SCOPED_TRACE(program.name + ": a malformed case, then a full disk");
      TempDir dir;
      std::string in = "4\n";
      in += good + good;
      in += "0 0 five 1 1 2 2\n";
      in += good;
      dir.write("zq.in", in);
      std::filesystem::create_symlink("/dev/full", dir.file("zq.out"));
      const Outcome o = run_in(program.path, dir);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, program.name +
                           ": zq.in:4: case 3: expected a number, found "
                           "\"five\"\n" +
                           program.name +
                           ": cannot write zq.out: No space left on device\n");
    }
  }
}

// Run as an unprivileged user, for whom a read-only file stays read-only.
TEST(FileHandlingTest, EveryFailureIsNamedWhenTheAnswerFileCannotBeEmptied) {
  for (const Program& program : {kFull, kPartial}) {
    SCOPED_TRACE(program.name +
                 ": no case file, and an answer file that cannot be emptied");
    TempDir dir(Reach::kNobody);
    if (!dir.nobody_may_reach()) GTEST_SKIP() << kNoDirectoryForNobody;
    dir.write("zq.out", "stale\n");
    chmod(dir.file("zq.out").c_str(), 0444);
    chmod(dir.path().c_str(), 0777);
    Start unprivileged;
    unprivileged.unprivileged = true;
    const Outcome o = run_in(program.path, dir, unprivileged);
    // Not started: no such user.
    if (!o.started) {
      GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, program.name +
                         ": cannot open zq.in: No such file or directory\n" +
                         program.name +
                         ": cannot create zq.out: Permission denied\n");
    EXPECT_EQ(dir.read("zq.out"), "stale\n");
  }
}

// The case file is opened first: a case file that cannot be opened is
// still known by its name, and the answer file that is the same file is
// then left as it is too; a case file that is a link to an answer file not
// yet made is not found, and names itself.
TEST(FileHandlingTest, TheCaseFileIsOpenedFirst) {
  for (const Program& program : {kFull, kPartial}) {
    {
      SCOPED_TRACE(program.name + ": zq.in unreadable, zq.out a hard link");
      const std::string in = "1\n0 0 5 1 1 2 2\n";
      TempDir dir(Reach::kNobody);
      if (!dir.nobody_may_reach()) GTEST_SKIP() << kNoDirectoryForNobody;
      dir.write("zq.in", in);
      if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("zq.in").c_str(), kNobody, kNobody), 0);
      }
      chmod(dir.file("zq.in").c_str(), 0200);
      chmod(dir.path().c_str(), 0777);
      std::filesystem::create_hard_link(dir.file("zq.in"), dir.file("zq.out"));
      Start unprivileged;
      unprivileged.unprivileged = true;
      const Outcome o = run_in(program.path, dir, unprivileged);
      if (!o.started) {
        GTEST_SKIP() << "cannot run the program as an unprivileged user here";
      }
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, program.name +
                           ": cannot open zq.in: Permission denied\n" +
                           program.name +
                           ": zq.out is the same file as zq.in; both are left "
                           "as they are\n");
      // Readable again, by whoever runs the test.
      ASSERT_EQ(chmod(dir.file("zq.in").c_str(), 0600), 0);
      EXPECT_EQ(dir.read("zq.in"), in);
    }
    {
      SCOPED_TRACE(program.name + ": zq.in a link to a zq.out not yet made");
      TempDir dir;
      std::filesystem::create_symlink("zq.out", dir.file("zq.in"));
      const Outcome o = run_in(program.path, dir);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, program.name +
                           ": cannot open zq.in: No such file or directory\n");
      EXPECT_EQ(dir.read("zq.out"), "");
    }
  }
}

// An answer file that is already empty is left as it is, its modification
// time too, by a run that would empty it: one that answers no case (a count
// of 0) or that cannot open its case file. One that holds bytes is emptied.
TEST(FileHandlingTest, AnEmptyAnswerFileIsLeftAsItIs) {
  struct Row {
    const char* what;
    const char* in;  // null: no case file
    int status;
  };
  const Row rows[] = {
      {"a count of 0", "0\n0 0 5 1 1 2 2\n", 0},
      {"no case file", nullptr, 1},
  };
  for (const Program& program : {kFull, kPartial}) {
    for (const Row& row : rows) {
      for (const std::string held : {"", "stale\n"}) {
        SCOPED_TRACE(program.name + ": " + row.what + ", zq.out holding \"" +
                     held + "\"");
        TempDir dir;
        if (row.in != nullptr) dir.write("zq.in", row.in);
        dir.write("zq.out", held);
        // An hour ago, so that a touch shows.
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file("zq.out").c_str(), times, 0), 0);
        struct stat before {};
        ASSERT_EQ(stat(dir.file("zq.out").c_str(), &before), 0);
        const Outcome o = run_in(program.path, dir);
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(dir.read("zq.out"), "");
        struct stat after {};
        ASSERT_EQ(stat(dir.file("zq.out").c_str(), &after), 0);
        const bool touched = after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                             after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
        EXPECT_EQ(touched, !held.empty());
      }
    }
  }
}

// 300,000 cases that both programs answer, and their answers.
struct ManyCases {
  std::string in =
      case_file_of(100000, "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 5 9 9 1 1\n");
  std::string answers = repeated("YES\nNO\nNO\n", 100000);
};

TEST(FileHandlingTest, AnswerFileThatReachesTheFileSizeLimit) {
  const ManyCases cases;
  for (const Program& program : {kFull, kPartial}) {
    for (const long limit :
         {0L, 1L, 2L, 1000L, 4097L, 65536L, 65539L, 100001L}) {
      SCOPED_TRACE(program.name + ", limit " + std::to_string(limit));
      TempDir dir;
      dir.write("zq.in", cases.in);
      Start limited;
      limited.file_size_limit = limit;
      const Outcome o = run_in(program.path, dir, limited);
      EXPECT_TRUE(o.exited);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err,
                program.name + ": cannot write zq.out: File too large\n");
      const std::string answers = dir.read("zq.out");
      EXPECT_TRUE(whole_lines_of(answers, cases.answers));
      EXPECT_LE(static_cast<long>(answers.size()), limit);
      EXPECT_GT(static_cast<long>(answers.size()), limit - 4);
    }
  }
}

// An answer file that is a pipe, whose reader takes one pipe's worth (4096
// bytes: 1365 lines "NO" and a byte) and leaves, with SIGPIPE ignored: the
// write fails partway into a line, and a pipe cannot be cut back, which the
// message says, for the reason of the cut.
TEST(FileHandlingTest, AnswerFileThatIsAPipeWhoseReaderLeaves) {
  std::string in = "30000\n";
  for (int i = 0; i < 30000; ++i) in += "0 0 5 1 1 10 10\n";
  for (const Program& program : {kFull, kPartial}) {
    SCOPED_TRACE(program.name);
    TempDir dir;
    dir.write("zq.in", in);
    ASSERT_EQ(mkfifo(dir.file("zq.out").c_str(), 0600), 0);
    const int reader =
        open(dir.file("zq.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    // Leaves once the pipe is full, the program's write stuck partway.
    std::thread leaver([reader, capacity] {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(60);
      int queued = 0;
      while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(reader);
    });
    Start start;
    start.ignore_broken_pipe = true;
    const Outcome o = run_in(program.path, dir, start);
    leaver.join();
    ASSERT_NE(capacity % 3, 0) << "the pipe holds whole lines";
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, program.name +
                         ": cannot write zq.out: Broken pipe; its last line "
                         "is torn and cannot be cut off: Illegal seek\n");
  }
}

// A run that a signal ends while it writes its answers leaves whole lines
// (a fatal signal cuts a write short, at a page): SIGINT, SIGTERM and SIGHUP
// act between writes, for the programs and for the zq command on any number
// of threads. The answer file is a named pipe read slowly, so that the run
// is mostly inside a write, waiting for room, when the signal comes.
TEST(FileHandlingTest, ASignalEndsARunBetweenItsWrites) {
  const ManyCases cases;
  struct Row {
    std::string program;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {kFull.path, {}},
      {kPartial.path, {}},
      {ZQ_PATH, {"full", "-j", "1", "zq.in", "-o", "zq.out"}},
      {ZQ_PATH, {"full", "-j", "4", "zq.in", "-o", "zq.out"}},
      {ZQ_PATH, {"partial", "-j", "3", "zq.in", "-o", "zq.out"}},
  };
  std::mt19937 random(22);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const Row& row : rows) {
    for (int round = 0; round < 6; ++round) {
      const int signal = signals[round % 3];
      const auto slow_for = std::chrono::milliseconds(
          std::uniform_int_distribution<>(5, 60)(random));
      SCOPED_TRACE(row.program + " " + ::testing::PrintToString(row.args) +
                   ", signal " + std::to_string(signal) + " after " +
                   std::to_string(slow_for.count()) + " ms");
      TempDir dir;
      dir.write("zq.in", cases.in);
      ASSERT_EQ(mkfifo(dir.file("zq.out").c_str(), 0600), 0);
      const int reader =
          open(dir.file("zq.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      std::string got;
      Start start;
      start.args = row.args;
      start.default_signals = true;
      start.deadline = 60;
      start.watch = [&](pid_t pid) {
        got =
            read_slowly(reader, slow_for, [pid, signal] { kill(pid, signal); });
      };
      const Outcome o = run_in(row.program, dir, start);
      close(reader);
      EXPECT_FALSE(o.timed_out);
      EXPECT_FALSE(o.exited) << "it ended before the signal came";
      EXPECT_TRUE(whole_lines_of(got, cases.answers)) << got.size() << " bytes";
    }
  }
}

// A case file that fails to be read after its count: a terminal that sends
// the run to the background (as Ctrl-Z and `bg` do), where its reads fail
// with EIO. The run stops at the read's failure, the answers of the cases
// read before it kept, on one thread or many.
TEST(FileHandlingTest, AReadErrorAfterTheCountKeepsTheAnswersBefore) {
  struct Row {
    std::string name;
    std::string path;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {kFull.name, kFull.path, {}},
      {kPartial.name, kPartial.path, {}},
      {"zq", ZQ_PATH, {"full", "-j", "3", "zq.in", "-o", "zq.out"}},
      {"zq", ZQ_PATH, {"partial", "-j", "2", "zq.in", "-o", "zq.out"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " " + ::testing::PrintToString(row.args));
    TempDir dir;
    TerminalCaseFile terminal;
    if (!terminal.opened()) GTEST_SKIP() << kNoTerminal;
    std::filesystem::create_symlink(terminal.name(), dir.file("zq.in"));
    std::vector<char*> argv{const_cast<char*>(row.path.c_str())};
    for (const std::string& arg : row.args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const std::string err = dir.file("err");
    ASSERT_TRUE(terminal.type_ahead("4\n0 0 5 1 1 2 2\n0 0 5 1 1 2 2\n"));
    ASSERT_TRUE(terminal.start([&] {
      const int null = open("/dev/null", O_RDWR);
      const int messages =
          open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || messages < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
          dup2(messages, 2) < 0 || chdir(dir.path().c_str()) != 0) {
        return;
      }
      execv(row.path.c_str(), argv.data());
    }));
    ASSERT_TRUE(terminal.wait_until_read());
    ASSERT_TRUE(terminal.send_to_background());
    ASSERT_TRUE(terminal.type("0 0 5 1 1 2 2\n"));
    const int status = terminal.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.read("err"),
              row.name + ": cannot read zq.in: Input/output error\n");
    EXPECT_EQ(dir.read("zq.out"), "YES\nYES\n");
  }
}

// A file system of 64 KiB, mounted for the test where the machine allows it.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    if (geteuid() == 0 &&
        mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
    }
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(FileHandlingTest, AnswerFileOnAFileSystemThatFills) {
  const ManyCases cases;
  for (const Program& program : {kFull, kPartial}) {
    for (const int taken_kib : {0, 9, 20, 36}) {
      SCOPED_TRACE(program.name + ", " + std::to_string(taken_kib) +
                   " KiB already taken");
      const SmallFileSystem small;
      if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
      small.dir().write("taken", std::string(taken_kib * 1024 + 123, 'x'));
      TempDir dir;
      dir.write("zq.in", cases.in);
      std::filesystem::create_symlink(small.dir().file("zq.out"),
                                      dir.file("zq.out"));
      const Outcome o = run_in(program.path, dir);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, program.name +
                           ": cannot write zq.out: No space left on device\n");
      EXPECT_TRUE(whole_lines_of(small.dir().read("zq.out"), cases.answers));
    }
  }
}

// The same inode number on two file systems is two files: zq.in on one
// tmpfs, zq.out a link to a file of the same inode number on another.
TEST(FileHandlingTest, SameInodeOnAnotherFileSystemIsAnotherFile) {
  const std::string in = "1\n0 0 5 1 1 2 2\n";
  for (const Program& program : {kFull, kPartial}) {
    SCOPED_TRACE(program.name);
    const SmallFileSystem cases, answers;
    if (!cases.mounted() || !answers.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    cases.dir().write("zq.in", in);
    struct stat in_stat {};
    ASSERT_EQ(stat(cases.dir().file("zq.in").c_str(), &in_stat), 0);
    // Files made one after another on a fresh tmpfs take inode numbers in
    // turn: one of the first few has zq.in's.
    std::string twin;
    for (int i = 0; i < 100 && twin.empty(); ++i) {
      const std::string name = "answers" + std::to_string(i);
      answers.dir().write(name, "stale\n");
      struct stat st {};
      ASSERT_EQ(stat(answers.dir().file(name).c_str(), &st), 0);
      if (st.st_ino == in_stat.st_ino) twin = name;
    }
    if (twin.empty()) {
      GTEST_SKIP() << "no file of inode " << in_stat.st_ino
                   << " on the second tmpfs";
    }
    std::filesystem::create_symlink(answers.dir().file(twin),
                                    cases.dir().file("zq.out"));
    const Outcome o = run_in(program.path, cases.dir());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(answers.dir().read(twin), "YES\n");
  }
}

}  // namespace
}  // namespace zq::testing
