// How both programs treat their files and standard streams when these are
// not what a plain run has: closed descriptors, an answer file that is the
// case file, failures that come in twos, and an answer file that cannot
// grow as far as the answers need.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/program_run.h"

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
    dir.write("zq.in", row.in);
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
    TempDir dir;
    dir.write("zq.out", "stale\n");
    chmod(dir.file("zq.out").c_str(), 0444);
    chmod(dir.path().c_str(), 0777);
    Start unprivileged;
    unprivileged.unprivileged = true;
    const Outcome o = run_in(program.path, dir, unprivileged);
    // 127: the program could not be started as that user (a build in a
    // directory only root may enter, say).
    if (geteuid() == 0 &&
        (o.status == 127 || (o.status == 1 && o.err.find("Permission denied") ==
                                                  std::string::npos))) {
      GTEST_SKIP() << "cannot run the program as an unprivileged user here "
                      "(status "
                   << o.status << "): " << o.err;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, program.name +
                         ": cannot open zq.in: No such file or directory\n" +
                         program.name +
                         ": cannot create zq.out: Permission denied\n");
    EXPECT_EQ(dir.read("zq.out"), "stale\n");
  }
}

// 300,000 cases that both programs answer, and their answers.
struct ManyCases {
  std::string in = "300000\n";
  std::string answers;
  ManyCases() {
    for (int i = 0; i < 100000; ++i) {
      in += "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 5 9 9 1 1\n";
      answers += "YES\nNO\nNO\n";
    }
  }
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

}  // namespace
}  // namespace zq::testing
