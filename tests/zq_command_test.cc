// The zq command's command line run as a user runs it, in a temporary
// directory: its words and options, its files, its progress line, and the
// CPUs it answers on.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/program_run.h"
#include "tests/test_files.h"

namespace zq::testing {
namespace {

const std::string kZq = ZQ_PATH;
const std::string kUsage =
    "Usage: zq full|partial [-j N] [-o FILE] [--progress|--no-progress] "
    "[FILE]...\n";
// What --help says of the compressed formats this build reads.
const char* const kReadsFormats =
    "Compressed case files read (told by their first bytes): " ZQ_READS_FORMATS
    ".\n";
// Long enough for a run that should end at once, on a loaded machine: a
// guard against a run that hangs, not a time it is held to.
constexpr double kDeadline = 60;

// Three cases, one of each kind of answer: inside, crossing, searched.
const std::string kCases = "3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";
const std::string kFullAnswers = "YES\nNO\nYES\n";
// Each with an end inside, for zq partial.
const std::string kEndCases = "2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n";
const std::string kEndAnswers = "YES\nNO\n";

Outcome zq(const TempDir& dir, std::vector<std::string> args,
           Start start = {}) {
  start.args = std::move(args);
  if (start.deadline == 0) start.deadline = kDeadline;
  return run_in(kZq, dir, start);
}

std::string joined(const std::vector<std::string>& args) {
  std::string text = "zq";
  for (const std::string& arg : args) text += " '" + arg + "'";
  return text;
}

TEST(ZqCommandTest, HelpAndVersion) {
  struct Row {
    std::vector<std::string> args;
    bool help;  // else the version
  };
  const Row rows[] = {
      {{"--help"}, true},
      {{"full", "--help"}, true},
      {{"partial", "in", "-o", "out", "--help"}, true},
      {{"-j", "4", "--help", "--version"}, true},
      {{"--he"}, true},
      {{"-h"}, true},
      {{"full", "-o", "out", "-h", "-V"}, true},
      {{"-V"}, false},
      {{"-V", "-h"}, false},
      {{"--version"}, false},
      {{"partial", "--version", "--help"}, false},
      {{"--version", "bogus", "--no-such-option"}, false},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", kCases);
    const Outcome o = zq(dir, row.args);
    const std::string what = joined(row.args);
    EXPECT_TRUE(o.exited) << what;
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(o.err, "") << what;
    if (row.help) {
      EXPECT_EQ(o.out.rfind(kUsage, 0), 0U) << what << "\n" << o.out;
      for (const char* option :
           {"-j, --jobs=N", "-o, --output=FILE", "--progress", "--no-progress",
            "-h, --help", "-V, --version", kReadsFormats}) {
        EXPECT_NE(o.out.find(option), std::string::npos) << what << option;
      }
    } else {
      EXPECT_EQ(o.out, std::string("zq ") + ZQ_VERSION + "\n") << what;
    }
    // Nothing is run: no answer file is made.
    EXPECT_EQ(dir.read("zq.out"), "<missing>") << what;
  }
}

TEST(ZqCommandTest, HelpThatCannotBeWritten) {
  for (const char* option : {"--help", "--version"}) {
    TempDir dir;
    Start start;
    start.close_stdout = true;
    const Outcome o = zq(dir, {option}, start);
    EXPECT_EQ(o.status, 1) << option;
    EXPECT_EQ(o.err,
              "zq: cannot write to standard output: Bad file descriptor\n")
        << option;
  }
}

TEST(ZqCommandTest, UsageErrors) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {{}, "missing command"},
      {{"-j", "2"}, "missing command"},
      {{"--"}, "missing command"},
      {{"fool"}, "unknown command 'fool'"},
      {{"Full"}, "unknown command 'Full'"},
      {{"zq.in", "full"}, "unknown command 'zq.in'"},
      {{"--", "-j", "2", "full"}, "unknown command '-j'"},
      {{"full", "-x"}, "unknown option '-x'"},
      {{"full", "-xj2"}, "unknown option '-x'"},
      {{"-q", "full"}, "unknown option '-q'"},
      {{"full", "--fast"}, "unknown option '--fast'"},
      {{"full", "--jobs2"}, "unknown option '--jobs2'"},
      {{"full", "--progress=yes"}, "option '--progress' takes no value"},
      {{"full", "--no-p=1"}, "option '--no-progress' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
      {{"full", "-j", "-1"}, "invalid number of jobs: '-1'"},
      {{"full", "-j0x"}, "invalid number of jobs: '0x'"},
      {{"full", "-o"}, "option '-o' needs a value"},
      {{"full", "zq.in", "--output"}, "option '--output' needs a value"},
      {{"full", "-o", "a", "--output=b"},
       "more than one output file: 'a' and 'b'"},
      {{"full", "-o", "a", "zq.in", "-o", "zq.out"},
       "more than one output file: 'a' and 'zq.out'"},
      {{"full", "-j", "abc"}, "invalid number of jobs: 'abc'"},
      {{"full", "--jobs=-2"}, "invalid number of jobs: '-2'"},
      {{"full", "--jobs=+2"}, "invalid number of jobs: '+2'"},
      {{"full", "-j", " 2"}, "invalid number of jobs: ' 2'"},
      {{"full", "-j2x"}, "invalid number of jobs: '2x'"},
      {{"full", "--jobs="}, "invalid number of jobs: ''"},
      {{"full", "-j", "99999999999"}, "invalid number of jobs: '99999999999'"},
      {{"full", "-j"}, "option '-j' needs a value"},
      {{"full", "zq.in", "--jobs"}, "option '--jobs' needs a value"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", kCases);
    dir.write("zq.out", "stale\n");
    const Outcome o = zq(dir, row.args);
    const std::string what = joined(row.args);
    EXPECT_TRUE(o.exited) << what;
    EXPECT_EQ(o.status, 2) << what;
    EXPECT_EQ(o.out, "") << what;
    EXPECT_EQ(o.err, "zq: " + row.message + "\n" + kUsage +
                         "Try 'zq --help' for more information.\n")
        << what;
    // Nothing is run: the answer file stays as it was.
    EXPECT_EQ(dir.read("zq.out"), "stale\n") << what;
  }
}

// The same run, however its words and options are ordered.
TEST(ZqCommandTest, OptionsBeforeBetweenAndAfterTheWords) {
  const std::vector<std::string> lines[] = {
      {"full", "zq.in", "-o", "zq.out"},
      {"-j", "2", "full", "zq.in", "-o", "zq.out"},
      {"full", "-j2", "-ozq.out", "zq.in"},
      {"--jobs=3", "full", "zq.in", "--output=zq.out"},
      {"full", "zq.in", "-j", "1", "-o", "zq.out"},
      {"full", "zq.in", "-o", "zq.out", "--jobs", "4"},
      {"--no-progress", "full", "-o", "zq.out", "--", "zq.in"},
      {"-o", "zq.out", "--", "full", "zq.in"},
      {"-j", "1", "-j", "64", "full", "zq.in", "-o", "zq.out"},
      {"--jo=2", "--no-prog", "full", "--out", "zq.out", "zq.in"},
      {"-j", "0", "full", "zq.in", "-o", "zq.out"},
      {"full", "-j0", "zq.in", "-o", "zq.out"},
  };
  for (const auto& args : lines) {
    for (const char* command : {"full", "partial"}) {
      std::vector<std::string> line = args;
      for (std::string& word : line) {
        if (word == "full") word = command;
      }
      const bool partial = std::string(command) == "partial";
      TempDir dir;
      dir.write("zq.in", partial ? kEndCases : kCases);
      dir.write("zq.out", "stale\n");
      const Outcome o = zq(dir, line);
      const std::string what = joined(line);
      EXPECT_EQ(o.status, 0) << what;
      EXPECT_EQ(o.out, "") << what;
      EXPECT_EQ(o.err, "") << what;
      EXPECT_EQ(dir.read("zq.out"), partial ? kEndAnswers : kFullAnswers)
          << what;
    }
  }
}

// Every form of naming the files of one case file, with standard input and
// output as pipes and as files (an appended standard output appended to): the
// answers of zq_full on the same cases, where they are asked for, and no
// other file touched.
TEST(ZqCommandTest, FilesNamedDefaultedAndStandard) {
  enum class In { kNull, kPipe, kFile };
  enum class Out { kPipe, kFile, kAppended };
  struct Row {
    std::vector<std::string> args;
    In in;             // a pipe of the cases, or the file cases.txt
    Out out;           // a pipe, or the file so.txt (holding "earlier\n")
    std::string file;  // where the answers go; "" for standard output
  };
  const Row rows[] = {
      {{"full"}, In::kPipe, Out::kPipe, ""},
      {{"full"}, In::kFile, Out::kFile, ""},
      {{"full"}, In::kFile, Out::kAppended, ""},
      {{"full", "-"}, In::kPipe, Out::kPipe, ""},
      {{"full", "-o", "-", "-"}, In::kFile, Out::kPipe, ""},
      {{"full", "-", "-o-"}, In::kPipe, Out::kAppended, ""},
      {{"full", "cases.txt"}, In::kNull, Out::kPipe, ""},
      {{"full", "cases.txt"}, In::kNull, Out::kAppended, ""},
      {{"full", "cases.txt", "-o", "-"}, In::kNull, Out::kFile, ""},
      {{"full", "-o", "-", "cases.txt"}, In::kNull, Out::kPipe, ""},
      {{"full", "cases.txt", "-o", "answers.txt"},
       In::kNull,
       Out::kPipe,
       "answers.txt"},
      {{"full", "-", "-o", "answers.txt"},
       In::kPipe,
       Out::kPipe,
       "answers.txt"},
      {{"full", "-o", "answers.txt", "cases.txt"},
       In::kNull,
       Out::kPipe,
       "answers.txt"},
      {{"full", "--output=answers.txt"}, In::kPipe, Out::kPipe, "answers.txt"},
      {{"-oanswers.txt", "full", "-"}, In::kFile, Out::kPipe, "answers.txt"},
      {{"full", "--output", "answers.txt", "--", "-"},
       In::kPipe,
       Out::kPipe,
       "answers.txt"},
      {{"full", "sub/cases", "-o", "sub/answers"},
       In::kNull,
       Out::kPipe,
       "sub/answers"},
      {{"full", "--output=-answers", "--", "-cases"},
       In::kNull,
       Out::kPipe,
       "-answers"},
      {{"full", "-o", "-answers", "--", "-cases"},
       In::kNull,
       Out::kPipe,
       "-answers"},
      {{"full", "zq.in", "-o", "zq.out"}, In::kNull, Out::kPipe, "zq.out"},
      {{"partial"}, In::kPipe, Out::kPipe, ""},
      {{"partial", "-", "-o", "answers.txt"},
       In::kFile,
       Out::kPipe,
       "answers.txt"},
      {{"partial", "cases.txt", "-o-"}, In::kNull, Out::kAppended, ""},
  };
  const Reference full = reference_run(ZQ_FULL_PATH, kCases, "");
  ASSERT_EQ(full.answers, kFullAnswers);
  for (const Row& row : rows) {
    TempDir dir;
    const bool partial = std::find(row.args.begin(), row.args.end(),
                                   "partial") != row.args.end();
    const std::string& cases = partial ? kEndCases : kCases;
    const std::string& answers = partial ? kEndAnswers : full.answers;
    std::filesystem::create_directory(dir.file("sub"));
    for (const char* name : {"zq.in", "cases.txt", "sub/cases", "-cases"}) {
      dir.write(name, cases);
    }
    const char* outputs[] = {"zq.out", "answers.txt", "sub/answers", "-answers",
                             "-"};
    for (const char* name : outputs) dir.write(name, "stale\n");
    dir.write("so.txt", "earlier\n");
    Start start;
    if (row.in == In::kPipe) start.input = cases;
    if (row.in == In::kFile) start.stdin_file = "cases.txt";
    if (row.out != Out::kPipe) start.stdout_file = "so.txt";
    start.stdout_append = row.out == Out::kAppended;
    // A few threads: the files are what is tried here.
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"-j", "2"});
    const Outcome o = zq(dir, args, start);
    const std::string what = joined(args);
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(o.err, "") << what;
    const bool to_stdout = row.file.empty();
    EXPECT_EQ(o.out, row.out == Out::kPipe && to_stdout ? answers : "") << what;
    const std::string before = row.out == Out::kAppended ? "earlier\n" : "";
    EXPECT_EQ(dir.read("so.txt"), row.out == Out::kPipe
                                      ? "earlier\n"
                                      : before + (to_stdout ? answers : ""))
        << what;
    for (const char* name : outputs) {
      EXPECT_EQ(dir.read(name), name == row.file ? answers : "stale\n")
          << what << ": " << name;
    }
  }
}

// A filter's standard input that is a file is left just after the last
// counted case, where the next command of a shell script goes on reading.
TEST(ZqCommandTest, StandardInputLeftAfterTheLastCase) {
  for (const char* jobs : {"1", "2"}) {
    TempDir dir;
    dir.write("cases.txt", kCases + "next\n");
    Start start;
    start.stdin_file = "cases.txt";
    start.args = {
        "-c", std::string("\"$0\" full -j ") + jobs + " -o answers.txt && cat",
        kZq};
    start.deadline = kDeadline;
    const Outcome o = run_in("/bin/sh", dir, start);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "\nnext\n") << "-j " << jobs;
    EXPECT_EQ(dir.read("answers.txt"), kFullAnswers);
  }
}

// A standard input that was closed is named so, and the run that cannot
// start leaves the answer file as it was; one that reads a file instead
// needs no standard input.
TEST(ZqCommandTest, ClosedStandardInputNamedSo) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string answers;        // what answers.txt holds after
    bool close_stdout = false;  // standard output closed too
  };
  const Row rows[] = {
      {{"full"}, 1, "zq: standard input is closed\n", "stale\n"},
      // Both held open on /dev/null: not taken for one file.
      {{"full"}, 1, "zq: standard input is closed\n", "stale\n", true},
      {{"full", "-", "zq.in"},
       1,
       "zq: standard input is closed\n",
       "stale\n",
       true},
      {{"full", "-", "-o", "answers.txt"},
       1,
       "zq: standard input is closed\n",
       "stale\n"},
      {{"partial", "-o", "answers.txt"},
       1,
       "zq: standard input is closed\n",
       "stale\n"},
      {{"full", "zq.in", "-o", "answers.txt"}, 0, "", kFullAnswers},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", kCases);
    dir.write("answers.txt", "stale\n");
    Start start;
    start.close_stdin = true;
    start.close_stdout = row.close_stdout;
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args);
    EXPECT_TRUE(o.exited) << what;
    EXPECT_EQ(o.status, row.status) << what;
    EXPECT_EQ(o.out, "") << what;
    EXPECT_EQ(o.err, row.err) << what;
    EXPECT_EQ(dir.read("answers.txt"), row.answers) << what;
  }
}

// Standard output opened to append (`zq full cases.txt >> log`): what the
// log held stays, the answers after it, and under a file size limit only
// whole lines of them.
TEST(ZqCommandTest, AppendedStandardOutputKeepsWhatItHeld) {
  std::string cases = "90000\n";
  std::string answers;
  for (int i = 0; i < 30000; ++i) {
    cases += "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";
    answers += kFullAnswers;
  }
  std::string held;
  while (held.size() < 200000) held += "an earlier line of the log\n";
  constexpr long kLimit = 300 * 1024;  // ulimit -f 300
  // Lines are 3 or 4 bytes long: at least two of these limits tear one.
  for (const long limit : {-1L, kLimit, kLimit + 1, kLimit + 2}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", limit " +
                   std::to_string(limit));
      TempDir dir;
      dir.write("cases.txt", cases);
      dir.write("log", held);
      Start start;
      start.stdout_file = "log";
      start.stdout_append = true;
      start.file_size_limit = limit;
      const Outcome o = zq(dir, {"full", "-j", jobs, "cases.txt"}, start);
      const std::string log = dir.read("log");
      ASSERT_GE(log.size(), held.size());
      EXPECT_EQ(log.substr(0, held.size()), held);
      const std::string appended = log.substr(held.size());
      if (limit < 0) {
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(appended, answers);
        continue;
      }
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, "zq: cannot write standard output: File too large\n");
      // Every whole line that fitted.
      const std::size_t room = static_cast<std::size_t>(limit) - held.size();
      EXPECT_EQ(appended, answers.substr(0, answers.rfind('\n', room - 1) + 1));
    }
  }
}

// Every operand is a case file, answered in turn with its own count, the
// answers one after another on standard output or in -o's file; "-" is
// standard input among them. A failure stops the run with status 1, the
// answers before it kept whole and the files after it not answered; a
// second operand that does not exist is told where answers go. No case
// file is written to.
TEST(ZqCommandTest, EveryOperandIsACaseFile) {
  const std::string c3 = "1\n0 0 1 2 0 0 2\n";
  struct Row {
    std::vector<std::string> args;
    std::string input;  // standard input, a pipe; /dev/null when empty
    std::string out;
    std::string answers;  // what answers.txt holds after
    int status;
    std::string err;
  };
  const std::string stale = "stale\n";
  const Row rows[] = {
      {{"full", "c1.in"}, "", kFullAnswers, stale, 0, ""},
      {{"full", "c1.in", "c2.in"},
       "",
       kFullAnswers + kEndAnswers,
       stale,
       0,
       ""},
      {{"full", "c1.in", "c2.in", "c3.in"},
       "",
       kFullAnswers + kEndAnswers + "YES\n",
       stale,
       0,
       ""},
      {{"full", "c3.in", "-", "c1.in"},
       kEndCases,
       "YES\n" + kEndAnswers + kFullAnswers,
       stale,
       0,
       ""},
      {{"full", "-"}, kEndCases, kEndAnswers, stale, 0, ""},
      {{"full", "-o", "answers.txt", "c1.in", "c2.in"},
       "",
       "",
       kFullAnswers + kEndAnswers,
       0,
       ""},
      {{"full", "c2.in", "c1.in", "--output=answers.txt"},
       "",
       "",
       kEndAnswers + kFullAnswers,
       0,
       ""},
      {{"partial", "c2.in", "-j", "2", "c2.in"},
       "",
       kEndAnswers + kEndAnswers,
       stale,
       0,
       ""},
      // A count of 0 gives an empty answer file.
      {{"full", "-o", "answers.txt", "none.in"}, "", "", "", 0, ""},
      // The old form, INPUT OUTPUT: the second is a case file.
      {{"full", "c1.in", "out.txt"},
       "",
       kFullAnswers,
       stale,
       1,
       "zq: cannot open out.txt: No such file or directory (answers go to "
       "standard output, or to -o FILE)\n"},
      {{"full", "c1.in", "answers.txt"},
       "",
       kFullAnswers,
       stale,
       1,
       "zq: answers.txt:1: expected the case count, found \"stale\"\n"},
      {{"full", "c1.in", "missing.in", "c3.in"},
       "",
       kFullAnswers,
       stale,
       1,
       "zq: cannot open missing.in: No such file or directory\n"},
      {{"full", "missing.in", "c3.in"},
       "",
       "",
       stale,
       1,
       "zq: cannot open missing.in: No such file or directory\n"},
      {{"full", "-o", "answers.txt", "c1.in", "bad.in", "c3.in"},
       "",
       "",
       kFullAnswers + "YES\n",
       1,
       "zq: bad.in:3: case 2: expected a number, found \"x\"\n"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("c1.in", kCases);
    dir.write("c2.in", kEndCases);
    dir.write("c3.in", c3);
    dir.write("none.in", "0\n");
    dir.write("bad.in", "2\n0 0 5 1 1 2 2\n0 0 x 1 1 2 2\n");
    dir.write("answers.txt", stale);
    Start start;
    if (!row.input.empty()) start.input = row.input;
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args);
    EXPECT_EQ(o.status, row.status) << what;
    EXPECT_EQ(o.err, row.err) << what;
    EXPECT_EQ(o.out, row.out) << what;
    EXPECT_EQ(dir.read("answers.txt"), row.answers) << what;
    EXPECT_EQ(dir.read("c1.in"), kCases) << what;
    EXPECT_EQ(dir.read("c2.in"), kEndCases) << what;
    EXPECT_EQ(dir.read("c3.in"), c3) << what;
    EXPECT_EQ(dir.read("out.txt"), "<missing>") << what;
  }
}

// The names that xargs gives are case files too, none of them written to.
TEST(ZqCommandTest, CaseFilesFromXargs) {
  TempDir dir;
  dir.write("c1.in", kCases);
  dir.write("c2.in", kEndCases);
  int status = -1;
  const std::vector<std::string> lines = shell_lines(
      "cd '" + dir.path() + "' && ls c1.in c2.in | xargs '" + kZq + "' full",
      &status);
  EXPECT_EQ(status, 0);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  EXPECT_EQ(out, kFullAnswers + kEndAnswers);
  EXPECT_EQ(dir.read("c1.in"), kCases);
  EXPECT_EQ(dir.read("c2.in"), kEndCases);
}

// The modification time of `path`, in nanoseconds; -1 when there is none.
long long modified(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// A run that cannot start (a usage error, a case file that cannot be opened
// or read, or that gives no count, an answer file that is a case file)
// leaves an existing answer file as it was, its content and its
// modification time: only once the first case file's count is read is the
// answer file created or emptied.
TEST(ZqCommandTest, NoFileTouchedByARunThatCannotStart) {
  struct Row {
    std::vector<std::string> args;
    bool appended_stdout;  // standard output keep.out, appended to
    int status;
    std::string err;  // its first line
  };
  const Row rows[] = {
      {{"full", "tow.in", "-o", "keep.out"},
       false,
       1,
       "zq: cannot open tow.in: No such file or directory\n"},
      {{"partial", "-o", "keep.out", "tow.in"},
       false,
       1,
       "zq: cannot open tow.in: No such file or directory\n"},
      {{"full", "tow.in"},
       true,
       1,
       "zq: cannot open tow.in: No such file or directory\n"},
      {{"full", "dir", "-o", "keep.out"},
       false,
       1,
       "zq: cannot read dir: Is a directory\n"},
      {{"full", "dir"}, true, 1, "zq: cannot read dir: Is a directory\n"},
      {{"full", "keep.out", "-o", "keep.out"},
       false,
       1,
       "zq: keep.out is the same file as keep.out; both are left as they "
       "are\n"},
      {{"full", "zq.in", "-o", "keep.out", "-o", "other"},
       false,
       2,
       "zq: more than one output file: 'keep.out' and 'other'\n"},
      {{"full", "-j", "x", "zq.in", "-o", "keep.out"},
       false,
       2,
       "zq: invalid number of jobs: 'x'\n"},
      // Case files that give no count: the answer file is created or
      // emptied only once the first one's count is read.
      {{"full", "-o", "keep.out", "cases.csv"},
       false,
       1,
       "zq: cases.csv:1: expected the case count, found \"x,y,r\"\n"},
      {{"full", "-o", "keep.out", "empty", "zq.in"},
       false,
       1,
       "zq: empty: expected the case count, found the end of the file\n"},
      {{"full", "-o", "keep.out", "-"},
       false,
       1,
       "zq: standard input: expected the case count, found the end of the "
       "file\n"},
      {{"full", "cases.tar"},
       true,
       1,
       "zq: cases.tar: a tar archive, which zq does not read\n"},
      {{"partial", "-o", "keep.out", "cases.zip"},
       false,
       1,
       "zq: cases.zip: a zip archive, which zq does not read\n"},
      {{"full", "-o", "keep.out", "bad.bz2"},
       false,
       1,
       std::string(ZQ_READS_FORMATS).find("bzip2") != std::string::npos
           ? "zq: bad.bz2: compressed data is corrupt\n"
           : "zq: bad.bz2: compressed with bzip2, which this build of zq "
             "does not read\n"},
      // The answer file among the case files, by any link, is refused
      // before any is read.
      {{"full", "-o", "keep.out", "zq.in", "link.out"},
       false,
       1,
       "zq: keep.out is the same file as link.out; both are left as they "
       "are\n"},
      {{"full", "zq.in", "zq.in", "sym.out", "-o", "keep.out"},
       false,
       1,
       "zq: keep.out is the same file as sym.out; both are left as they "
       "are\n"},
      {{"full", "zq.in", "keep.out"},
       true,
       1,
       "zq: standard output is the same file as keep.out; both are left as "
       "they are\n"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", kCases);
    dir.write("keep.out", "earlier answers\n");
    std::filesystem::create_directory(dir.file("dir"));
    dir.write("cases.csv", "x,y,r\n1,2,3\n");
    dir.write("empty", "");
    // A tar archive's first header: the name, "ustar" at 257.
    std::string tar = "zq.in" + std::string(512, '\0');
    tar.replace(257, 6, std::string("ustar\0", 6));
    dir.write("cases.tar", tar + kCases);
    dir.write("cases.zip", std::string("PK\x03\x04\x14\x00", 6) + kCases);
    dir.write("bad.bz2", "BZh91AY&SY" + kCases);
    ASSERT_EQ(link(dir.file("keep.out").c_str(), dir.file("link.out").c_str()),
              0);
    ASSERT_EQ(symlink("keep.out", dir.file("sym.out").c_str()), 0);
    // An hour ago, so that a touch shows.
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("keep.out").c_str(), times, 0), 0);
    const long long before = modified(dir.file("keep.out"));
    Start start;
    if (row.appended_stdout) {
      start.stdout_file = "keep.out";
      start.stdout_append = true;
    }
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args);
    EXPECT_EQ(o.status, row.status) << what;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), row.err) << what;
    EXPECT_EQ(dir.read("keep.out"), "earlier answers\n") << what;
    EXPECT_EQ(modified(dir.file("keep.out")), before) << what;
    EXPECT_EQ(dir.read("other"), "<missing>") << what;
  }
}

// zq_full's and zq_partial's messages, under the name zq and with the files'
// names as given.
TEST(ZqCommandTest, FailuresNameTheFilesGiven) {
  struct Row {
    std::vector<std::string> args;
    std::string input;  // standard input, a pipe; unused when empty
    bool close_stdout;
    std::string err;
    std::string answers;  // what answers.txt holds after
  };
  const Row rows[] = {
      // A run that cannot start leaves the answer file as it was.
      {{"full", "missing.in", "-o", "answers.txt"},
       "",
       false,
       "zq: cannot open missing.in: No such file or directory\n",
       "stale\n"},
      {{"full", "zq.in", "-o", "sub"},
       "",
       false,
       "zq: cannot create sub: Is a directory\n",
       "stale\n"},
      {{"full", "answers.txt", "-o", "answers.txt"},
       "",
       false,
       "zq: answers.txt is the same file as answers.txt; both are left as "
       "they are\n",
       "stale\n"},
      {{"full", "-", "-o", "answers.txt"},
       "2\n0 0 5 1 1 2 2\n",
       false,
       "zq: standard input: ended after 1 of 2 cases\n",
       "YES\n"},
      {{"full", "-", "-o", "answers.txt"},
       "2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n",
       false,
       "zq: standard input:3: case 2: expected a number, found \"five\"\n",
       "YES\n"},
      {{"partial", "-", "-o", "answers.txt"},
       "2\n0 0 5 1 1 2 2\n0 0 1 2 0 0 2\n",
       false,
       "zq: standard input:3: case 2: no end lies strictly inside the circle "
       "(zq_full answers such cases)\n",
       "YES\n"},
      {{"full", "zq.in"},
       "",
       true,
       "zq: cannot write standard output: Bad file descriptor\n",
       "stale\n"},
      {{"partial", "-", "-o", "answers.txt"},
       "3\n",
       true,
       "zq: cannot write to standard output: Bad file descriptor\n",
       ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", kCases);
    dir.write("answers.txt", "stale\n");
    std::filesystem::create_directory(dir.file("sub"));
    Start start;
    if (!row.input.empty()) start.input = row.input;
    start.close_stdout = row.close_stdout;
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args);
    EXPECT_TRUE(o.exited) << what;
    EXPECT_EQ(o.status, 1) << what;
    EXPECT_EQ(o.out, "") << what;
    EXPECT_EQ(o.err, row.err) << what;
    EXPECT_EQ(dir.read("answers.txt"), row.answers) << what;
  }
}

// The run ends once the last counted case has ended, without waiting for a
// writer that stays; a last number that has not ended is waited for.
TEST(ZqCommandTest, NamedPipeHeldOpen) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string text;
    bool waits;
    std::string out;
    std::string answers;
  };
  const Row rows[] = {
      {"full",
       {"full", "cases", "-o", "zq.out"},
       kCases + "more that is never read",
       false,
       "",
       kFullAnswers},
      {"full, one thread",
       {"full", "-j", "1", "cases", "-o", "zq.out"},
       kCases,
       false,
       "",
       kFullAnswers},
      {"full, many threads",
       {"full", "-j", "16", "cases", "-o", "zq.out"},
       kCases,
       false,
       "",
       kFullAnswers},
      {"partial",
       {"partial", "cases", "-o", "zq.out"},
       kEndCases,
       false,
       "",
       kEndAnswers},
      {"partial's reply",
       {"partial", "cases", "-o", "zq.out"},
       "3\n",
       false,
       "NO\nNO\nYES\n",
       ""},
      {"the last number not ended",
       {"full", "cases", "-o", "zq.out"},
       "1\n0 0 5 1 1 2 2",
       true,
       "",
       ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    HeldFifo fifo(dir.file("cases"));
    fifo.write_text(row.text);
    Start start;
    start.deadline = row.waits ? 1 : kDeadline;
    const Outcome o = zq(dir, row.args, start);
    fifo.end();
    EXPECT_EQ(o.timed_out, row.waits) << row.what;
    if (row.waits) continue;
    EXPECT_EQ(o.status, 0) << row.what;
    EXPECT_EQ(o.err, "") << row.what;
    EXPECT_EQ(o.out, row.out) << row.what;
    EXPECT_EQ(dir.read("zq.out"), row.answers) << row.what;
  }
}

// The size that this process may raise a new pipe to, as far as
// /proc/sys/fs/pipe-max-size allows; -1 where it is refused (a user past
// the pipes' share the system gives a user).
int pipe_size_allowed() {
  std::ifstream most_file("/proc/sys/fs/pipe-max-size");
  int most = 1 << 20;
  if (!(most_file >> most)) most = 1 << 20;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const int got = fcntl(ends[0], F_SETPIPE_SZ, most);
  close(ends[0]);
  close(ends[1]);
  return got;
}

// A case file that is a pipe is raised, by its reader, to the most a pipe
// may hold, so that its writer runs ahead by that much: a named pipe, and
// standard input. Where the raise would be refused, only the answers are
// looked at.
TEST(ZqCommandTest, PipeRaisedToTheMostItMayHold) {
  struct Row {
    std::vector<std::string> args;
    bool standard_input;  // the named pipe as standard input
    std::string text;
    std::string answers;
  };
  const Row rows[] = {
      {{"full", "cases", "-o", "zq.out"}, false, kCases, kFullAnswers},
      {{"full", "-j", "1", "cases", "-o", "zq.out"},
       false,
       kCases,
       kFullAnswers},
      {{"full", "-j", "4", "-", "-o", "zq.out"}, true, kCases, kFullAnswers},
      {{"partial", "-", "-o", "zq.out"}, true, kEndCases, kEndAnswers},
  };
  for (const Row& row : rows) {
    const std::string what = joined(row.args);
    TempDir dir;
    HeldFifo fifo(dir.file("cases"));
    const int size_before = fifo.pipe_size();
    fifo.write_text(row.text);
    const int allowed_before = pipe_size_allowed();
    Start start;
    start.deadline = kDeadline;
    if (row.standard_input) start.stdin_file = "cases";
    const Outcome o = zq(dir, row.args, start);
    const int allowed_after = pipe_size_allowed();
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(o.err, "") << what;
    EXPECT_EQ(dir.read("zq.out"), row.answers) << what;
    if (allowed_before > 0 && allowed_after > 0) {
      EXPECT_GT(allowed_before, size_before) << what;
      EXPECT_EQ(fifo.pipe_size(), allowed_before) << what;
    }
  }
}

// Where no pseudo-terminal can be opened, the tests of the progress line on
// one are skipped.

// The start of the progress line at the end of a run on kCases, in zq.in.
const std::string kAllDone = "zq: 46 B of 46 B (100%), 3 cases";

// What a terminal shows: the text as drawn, with each carriage return
// starting the line again and "\033[K" erasing the rest of it.
std::string shown(const std::string& drawn) {
  std::string screen, line;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (drawn.compare(i, 3, "\033[K") == 0) {
      i += 2;
    } else if (drawn[i] == '\r') {
      line.clear();
    } else if (drawn[i] == '\n') {
      screen += line + "\n";
      line.clear();
    } else {
      line += drawn[i];
    }
  }
  return screen + line;
}

// The lines drawn: the texts that each carriage return starts.
std::vector<std::string> drawn_lines(const std::string& drawn) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = drawn.find('\r', at)) != std::string::npos) {
    const std::size_t end = drawn.find("\033[K", at);
    lines.push_back(drawn.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

TEST(ZqCommandTest, ProgressLineOnATerminal) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  TempDir dir;
  dir.write("zq.in", kCases);
  Start start;
  start.terminal_stderr = true;
  const Outcome o = zq(dir, {"full", "zq.in", "-o", "zq.out"}, start);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(dir.read("zq.out"), kFullAnswers);
  // Drawn, and erased at the end: the terminal shows nothing.
  const std::vector<std::string> lines = drawn_lines(o.err);
  ASSERT_GE(lines.size(), 2U) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - 4), "\r\033[K");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(shown(o.err), "");
  // The last line drawn: every byte of the file read, every case answered.
  EXPECT_EQ(lines[lines.size() - 2].rfind(kAllDone + ", ", 0), 0U) << o.err;
}

TEST(ZqCommandTest, ProgressLineErasedBeforeAMessage) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  struct Row {
    const char* what;
    std::string in;
    std::string err;
  };
  const Row rows[] = {
      {"a case short", "4\n0 0 5 1 1 2 2\n0 0 5 1 1 2 2\n",
       "zq: zq.in: ended after 2 of 4 cases\n"},
      {"a bad number", "2\n0 0 5 1 1 2 2\n0 0 5 1 1 2 x\n",
       "zq: zq.in:3: case 2: expected a number, found \"x\"\n"},
      // Before the cases are answered: no line is drawn.
      {"a bad count", "two\n",
       "zq: zq.in:1: expected the case count, found \"two\"\n"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", row.in);
    Start start;
    start.terminal_stderr = true;
    const Outcome o = zq(dir, {"full", "zq.in", "-o", "zq.out"}, start);
    EXPECT_EQ(o.status, 1) << row.what;
    EXPECT_EQ(shown(o.err), row.err) << row.what << "\n" << o.err;
    if (o.err != row.err) {
      EXPECT_EQ(o.err.substr(o.err.size() - row.err.size() - 4),
                "\r\033[K" + row.err)
          << row.what;
    }
  }
}

TEST(ZqCommandTest, ProgressLineCutToTheTerminalsWidth) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  for (const int columns : {12, 30}) {
    TempDir dir;
    dir.write("zq.in", kCases);
    Start start;
    start.terminal_stderr = true;
    start.terminal_columns = columns;
    const Outcome o = zq(dir, {"full", "zq.in", "-o", "zq.out"}, start);
    EXPECT_EQ(o.status, 0);
    const std::vector<std::string> lines = drawn_lines(o.err);
    ASSERT_GE(lines.size(), 2U) << o.err;
    EXPECT_EQ(lines[lines.size() - 2],
              kAllDone.substr(0, static_cast<std::size_t>(columns - 1)));
    for (const std::string& line : lines) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line;
    }
  }
}

// Whether the line is drawn: on a terminal unless told not to, or where the
// answers go to that same terminal; elsewhere only when asked for.
TEST(ZqCommandTest, ProgressLineShownOrNot) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  struct Row {
    std::vector<std::string> args;
    bool terminal;         // standard error a terminal
    bool terminal_stdout;  // standard output that terminal too
    bool terminal_stdin;   // standard input that terminal too
    bool answers_on_stdout;
    bool shown;
  };
  const Row rows[] = {
      {{"full", "zq.in", "-o", "zq.out"}, true, false, false, false, true},
      {{"full", "--no-progress", "zq.in", "-o", "zq.out"},
       true,
       false,
       false,
       false,
       false},
      {{"full", "--progress", "--no-progress", "zq.in", "-o", "zq.out"},
       true,
       false,
       false,
       false,
       false},
      {{"full", "zq.in", "-o", "zq.out"}, false, false, false, false, false},
      {{"full", "--progress", "zq.in", "-o", "zq.out"},
       false,
       false,
       false,
       false,
       true},
      {{"full", "--no-progress", "--progress", "zq.in", "-o", "zq.out"},
       false,
       false,
       false,
       false,
       true},
      {{"partial", "--progress", "-", "-o", "zq.out"},
       false,
       false,
       false,
       false,
       true},
      // Standard output or input on that terminal, unused.
      {{"full", "zq.in", "-o", "zq.out"}, true, true, true, false, true},
      // The answers written, or the cases typed, on it.
      {{"full", "zq.in"}, true, false, false, true, true},
      {{"full", "zq.in"}, true, true, false, true, false},
      {{"full", "zq.in", "--progress"}, true, true, false, true, true},
      {{"partial", "-", "-o", "zq.out"}, true, false, true, false, false},
      {{"partial", "-", "-o", "zq.out"}, true, false, false, false, true},
      {{"partial", "--progress", "-", "-o", "zq.out"},
       true,
       false,
       true,
       false,
       true},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const bool partial = row.args[0] == "partial";
    dir.write("zq.in", partial ? kEndCases : kCases);
    Start start;
    start.terminal_stderr = row.terminal;
    start.terminal_stdout = row.terminal_stdout;
    start.terminal_stdin = row.terminal_stdin;
    if (partial) start.input = kEndCases;
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args) +
                             (row.terminal ? " (terminal)" : "") +
                             (row.terminal_stdout ? " (output too)" : "") +
                             (row.terminal_stdin ? " (input too)" : "");
    EXPECT_EQ(o.status, 0) << what;
    const std::string answers = partial ? kEndAnswers : kFullAnswers;
    EXPECT_EQ(dir.read("zq.out"), row.answers_on_stdout ? "<missing>" : answers)
        << what;
    // What the terminal shows at the end: the answers, where they went there.
    const std::string printed =
        row.terminal_stdout && row.answers_on_stdout ? answers : "";
    // Drawn on the terminal; into a pipe, plain lines.
    if (row.terminal || !row.shown) {
      EXPECT_EQ(shown(o.err), printed) << what;
    } else {
      EXPECT_EQ(o.err.find_first_of("\r\033"), std::string::npos) << what;
      EXPECT_EQ(o.err.back(), '\n') << what;
    }
    EXPECT_EQ(o.err.find(row.terminal ? "\rzq: " : "zq: ") != std::string::npos,
              row.shown)
        << what << "\n"
        << o.err;
    if (!row.shown) {
      EXPECT_EQ(o.err, printed) << what;
    }
  }
}

// Not among the answers nor the cases typed, on whichever name the
// terminal is given (/dev/stdout, /dev/tty): the line is drawn only where
// standard error is a terminal that neither the case file nor the answer
// file is; on another terminal than the answers', it is drawn.
TEST(ZqCommandTest, ProgressLineNotAmongTheAnswers) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  struct Row {
    std::vector<std::string> args;
    bool stdout_same;   // standard output standard error's terminal
    bool stdout_other;  // standard output a terminal of its own
    bool controlling;   // standard error's terminal is /dev/tty
    bool typed;         // the cases typed on it
    bool answers_on_stdout;
    bool shown;
  };
  const Row rows[] = {
      {{"full", "zq.in", "-o", "/dev/stdout"},
       true,
       false,
       false,
       false,
       true,
       false},
      {{"full", "zq.in", "-o", "/dev/stdout"},
       false,
       false,
       false,
       false,
       true,
       true},
      {{"full", "zq.in"}, false, true, false, false, true, true},
      {{"full", "zq.in", "-o", "/dev/stdout"},
       false,
       true,
       false,
       false,
       true,
       true},
      {{"full", "zq.in", "-o", "/dev/tty"},
       false,
       false,
       true,
       false,
       false,
       false},
      {{"full", "/dev/tty", "-o", "zq.out"},
       false,
       false,
       true,
       true,
       false,
       false},
      {{"full", "/dev/tty"}, false, true, true, true, true, false},
      {{"full", "zq.in", "-o", "zq.out"},
       false,
       true,
       true,
       false,
       false,
       true},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("zq.in", kCases);
    Start start;
    start.terminal_stderr = true;
    start.terminal_stdout = row.stdout_same;
    start.other_terminal_stdout = row.stdout_other;
    start.controlling_terminal = row.controlling;
    start.terminal_stdin = row.typed;
    if (row.typed) start.input = kCases;
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args) +
                             (row.stdout_same ? " (output on it)" : "") +
                             (row.stdout_other ? " (output elsewhere)" : "") +
                             (row.controlling ? " (its /dev/tty)" : "") +
                             (row.typed ? " (typed)" : "");
    EXPECT_EQ(o.status, 0) << what << ": " << o.err;
    // The answer file: -o's, else standard output.
    const auto o_at = std::find(row.args.begin(), row.args.end(), "-o");
    const std::string output = o_at == row.args.end() ? "-" : *(o_at + 1);
    const bool on_the_terminal =
        output == "/dev/tty" || (row.answers_on_stdout && row.stdout_same);
    const bool to_stdout = row.answers_on_stdout && !row.stdout_same;
    EXPECT_EQ(o.out, to_stdout ? kFullAnswers : "") << what;
    EXPECT_EQ(dir.read("zq.out"),
              output == "zq.out" ? kFullAnswers : "<missing>")
        << what;
    EXPECT_EQ(shown(o.err), on_the_terminal ? kFullAnswers : "") << what;
    EXPECT_EQ(o.err.find("\rzq: ") != std::string::npos, row.shown)
        << what << "\n"
        << o.err;
  }
}

// The lines drawn whole in `drawn` that begin with `start`.
int whole_lines_drawn(const std::string& drawn, const std::string& start) {
  int n = 0;
  for (std::size_t at = 0;
       (at = drawn.find("\r" + start, at)) != std::string::npos; ++at) {
    n += drawn.find("\033[K", at) != std::string::npos;
  }
  return n;
}

// Redrawn a few times a second while the run waits for its cases: the rest
// of them are sent only once three lines have been drawn while it waited
// (a run that draws none waits for ever, and is killed at the deadline).
TEST(ZqCommandTest, ProgressLineRedrawnWhileWaiting) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  TempDir dir;
  HeldFifo fifo(dir.file("cases"));
  fifo.write_text("3\n0 0 5 1 1 2 2\n");
  Start start;
  start.terminal_stderr = true;
  bool sent = false;
  start.on_err = [&fifo, &sent](const std::string& err) {
    if (!sent && whole_lines_drawn(err, "zq: 16 B, ") >= 3) {
      fifo.write_text("0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n");
      sent = true;
    }
  };
  const Outcome o = zq(dir, {"full", "cases", "-o", "zq.out"}, start);
  fifo.end();
  EXPECT_FALSE(o.timed_out) << o.err;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(dir.read("zq.out"), kFullAnswers);
  // At least three redraws while it waited, the line then erased.
  EXPECT_GE(drawn_lines(o.err).size(), 4U) << o.err;
  EXPECT_EQ(shown(o.err), "");
  EXPECT_NE(o.err.find("\rzq: 16 B, "), std::string::npos) << o.err;
}

// Into a pipe or a file, --progress writes plain lines, with no control
// characters: at each tenth, so the last one of a run on a small file says
// that all of it is read; a message that follows stands on a line of its
// own.
TEST(ZqCommandTest, ProgressIntoAPipeOrAFileInPlainLines) {
  struct Row {
    std::string cases;
    std::string err;  // the message after the lines
  };
  const Row rows[] = {
      {kCases, ""},
      {"2\n0 0 5 1 1 2 2\n0 0 5 1 1 2 x\n",
       "zq: zq.in:3: case 2: expected a number, found \"x\"\n"},
  };
  for (const Row& row : rows) {
    for (const bool file : {false, true}) {
      TempDir dir;
      dir.write("zq.in", row.cases);
      std::string err;
      if (file) {
        int status = -1;
        shell_lines("cd '" + dir.path() + "' && '" + kZq +
                        "' full --progress -o zq.out zq.in 2>log",
                    &status);
        EXPECT_EQ(status, row.err.empty() ? 0 : 1);
        err = dir.read("log");
      } else {
        const Outcome o =
            zq(dir, {"full", "--progress", "-o", "zq.out", "zq.in"});
        EXPECT_EQ(o.status, row.err.empty() ? 0 : 1);
        err = o.err;
      }
      const std::string what = std::string(file ? "a file" : "a pipe") +
                               (row.err.empty() ? "" : ", a message");
      EXPECT_EQ(err.find_first_of("\r\033"), std::string::npos)
          << what << ": " << err;
      ASSERT_GE(err.size(), row.err.size()) << what;
      EXPECT_EQ(err.substr(err.size() - row.err.size()), row.err) << what;
      const std::string lines = err.substr(0, err.size() - row.err.size());
      if (row.err.empty()) {
        // The last line: every byte of the file read.
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_EQ(lines.back(), '\n') << what;
        const std::size_t last = lines.rfind('\n', lines.size() - 2);
        const std::size_t from = last == std::string::npos ? 0 : last + 1;
        EXPECT_EQ(lines.compare(from, kAllDone.size() + 2, kAllDone + ", "), 0)
            << what << ": " << err;
      }
      for (std::size_t at = 0; at < lines.size();) {
        EXPECT_EQ(lines.compare(at, 4, "zq: "), 0) << what << ": " << err;
        at = lines.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
      }
    }
  }
}

// Ctrl-C on the terminal that the line is drawn on (SIGINT to the run's
// process group), and SIGTERM and SIGHUP: the line is erased before the
// process ends by the signal.
TEST(ZqCommandTest, ProgressLineErasedWhenASignalEndsTheRun) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    HeldFifo fifo(dir.file("cases"));
    fifo.write_text("3\n0 0 5 1 1 2 2\n");
    Start start;
    start.terminal_stderr = true;
    start.controlling_terminal = true;
    start.default_signals = true;
    std::atomic<pid_t> pid{-1};
    start.watch = [&pid](pid_t started) { pid = started; };
    bool sent = false;
    start.on_err = [&](const std::string& err) {
      // Once a line has been drawn while the run waits for its cases.
      if (!sent && pid > 0 && whole_lines_drawn(err, "zq: 16 B, ") >= 1) {
        kill(-pid, signal);
        sent = true;
      }
    };
    const Outcome o = zq(dir, {"full", "-o", "zq.out", "cases"}, start);
    fifo.end();
    const std::string what = strsignal(signal);
    EXPECT_TRUE(sent) << what;
    EXPECT_FALSE(o.timed_out) << what << ": " << o.err;
    EXPECT_FALSE(o.exited) << what;
    ASSERT_GE(o.err.size(), 4U) << what;
    EXPECT_EQ(o.err.substr(o.err.size() - 4), "\r\033[K") << what;
    EXPECT_EQ(shown(o.err), "") << what;
    // Whole lines: the answer given before the signal, or none.
    const std::string answers = dir.read("zq.out");
    EXPECT_TRUE(answers.empty() || answers == "YES\n")
        << what << ": " << answers;
  }
}

// zq_full and zq_partial need nothing at run time beyond the C++ standard
// library: the decompressors are the zq command's and the library's alone.
TEST(ZqCommandTest, TheProgramsNeedNoDecompressor) {
  const char* const standard[] = {"libstdc++.", "libm.",  "libgcc_s.",
                                  "libc.",      "ld-",    "libpthread.",
                                  "libdl.",     "librt.", "libc++"};
  int status = -1;
  shell_lines("readelf --version", &status);
  if (status != 0) GTEST_SKIP() << "readelf is not installed";
  for (const std::string& program :
       {std::string(ZQ_FULL_PATH), std::string(ZQ_PARTIAL_PATH), kZq}) {
    const std::vector<std::string> lines =
        shell_lines("readelf -d '" + program + "'", &status);
    ASSERT_EQ(status, 0) << program;
    bool decompressor = false;
    for (const std::string& line : lines) {
      if (line.find("(NEEDED)") == std::string::npos) continue;
      const std::size_t from = line.find('[') + 1;
      const std::string library = line.substr(from, line.find(']') - from);
      bool known = false;
      for (const char* prefix : standard) {
        known = known || library.rfind(prefix, 0) == 0;
      }
      if (program == kZq) {
        decompressor = decompressor || !known;
      } else {
        EXPECT_TRUE(known) << program << " needs " << library;
      }
    }
    // The command is what reads compressed files (where the build does).
    if (program == kZq) {
      EXPECT_EQ(decompressor, std::string(ZQ_READS_FORMATS) != "none");
    }
  }
}

// The CPUs this test may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    throw std::runtime_error("sched_getaffinity");
  }
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(ZqCommandTest, AnswersOnTheCpusItIsGiven) {
  // Cases of every kind for zq full, cases with an end inside for zq partial.
  std::string full = "30000\n", full_answers;
  std::string partial = "20000\n", partial_answers;
  for (int i = 0; i < 10000; ++i) {
    full += kCases.substr(2);
    full_answers += kFullAnswers;
    partial += kEndCases.substr(2);
    partial_answers += kEndAnswers;
  }
  const std::vector<int> cpus = allowed_cpus();
  for (const std::vector<int>& mask :
       {std::vector<int>{cpus.front()}, std::vector<int>{cpus.back()}, cpus}) {
    for (const bool is_partial : {false, true}) {
      const char* command = is_partial ? "partial" : "full";
      TempDir dir;
      dir.write("zq.in", is_partial ? partial : full);
      Start start;
      start.cpus = mask;
      const Outcome o = zq(dir, {command, "zq.in", "-o", "zq.out"}, start);
      const std::string what =
          std::string(command) + " on " + std::to_string(mask.size()) + " CPUs";
      EXPECT_EQ(o.status, 0) << what;
      EXPECT_EQ(o.err, "") << what;
      EXPECT_TRUE(dir.read("zq.out") ==
                  (is_partial ? partial_answers : full_answers))
          << what;
    }
  }
}

// The threads of process `pid`.
int threads_of(pid_t pid) {
  int n = 0;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// With no -j, as many workers as the CPUs it may run on: as many threads as
// with -j set to that number. Workers start only as there are parts for
// them: the case file has more parts than the threads asked for here, and the
// run is held, its threads all started, by an answer file (a named pipe)
// that is read only once they are counted. They are counted once the
// progress line is first drawn (on a terminal, where it is drawn at once):
// the run draws it only once it has started its workers (all at once, for a
// regular file), and none ends while the answers wait to be read.
TEST(ZqCommandTest, DefaultJobsAreTheAffinityMasksCpus) {
  if (!terminals_open()) GTEST_SKIP() << kNoTerminal;
  const std::vector<int> cpus = allowed_cpus();
  const std::vector<int> mask(cpus.begin(),
                              cpus.begin() + (cpus.size() >= 2 ? 2 : 1));
  // 48 MB: more parts than the threads and the window of answers in hand
  // (32 parts a thread).
  constexpr int kCases = 3000000;
  const std::string cases = case_file_of(kCases, "0 0 5 1 1 10 10\n");
  const std::string answers = repeated("NO\n", kCases);
  const auto threads = [&](std::vector<std::string> jobs) {
    TempDir dir;
    dir.write("cases", cases);
    if (mkfifo(dir.file("answers").c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo");
    }
    int seen = -1;
    std::string got;
    std::mutex mutex;
    std::condition_variable drawn_now;
    bool drawn = false;
    Start start;
    start.cpus = mask;
    start.terminal_stderr = true;
    start.on_err = [&](const std::string& err) {
      if (err.find("\rzq: ") == std::string::npos) return;
      const std::lock_guard<std::mutex> lock(mutex);
      drawn = true;
      drawn_now.notify_all();
    };
    start.watch = [&](pid_t pid) {
      // Opened at once; the run's writes wait once the pipe is full.
      const int fd = open(dir.file("answers").c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // A minute at most: a guard against a run that hangs.
        if (drawn_now.wait_for(lock, std::chrono::minutes(1),
                               [&drawn] { return drawn; })) {
          seen = threads_of(pid);
        }
      }
      fcntl(fd, F_SETFL, 0);
      char buffer[65536];
      ssize_t n = 0;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
      close(fd);
    };
    jobs.insert(jobs.begin(), {"full", "--progress", "cases", "-o", "answers"});
    const Outcome o = zq(dir, jobs, start);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(got == answers) << got.size() << " bytes of answers";
    return seen;
  };
  const int k = static_cast<int>(mask.size());
  const int given = threads({"-j", std::to_string(k)});
  EXPECT_GT(given, k);
  EXPECT_EQ(threads({"-j", std::to_string(k + 1)}), given + 1);
  EXPECT_EQ(threads({}), given)
      << "on " << k << " of " << cpus.size() << " CPUs";
}

}  // namespace
}  // namespace zq::testing
