// The zq command's command line run as a user runs it, in a temporary
// directory: its words and options, its files, its progress line, and the
// CPUs it answers on.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/program_run.h"

namespace zq::testing {
namespace {

const std::string kZq = ZQ_PATH;
const std::string kUsage =
    "Usage: zq full|partial [-j N] [--progress|--no-progress] "
    "[INPUT [OUTPUT]]\n";
// Long enough for a run that should end at once, on a loaded machine.
constexpr double kDeadline = 20;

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
      {{"partial", "in", "out", "--help"}, true},
      {{"-j", "4", "--help", "--version"}, true},
      {{"--he"}, true},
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
      for (const char* option : {"-j, --jobs=N", "--progress", "--no-progress",
                                 "--help", "--version", "zq.in", "zq.out"}) {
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
      {{"full", "-j", "0"}, "invalid number of jobs: '0'"},
      {{"full", "-j0"}, "invalid number of jobs: '0'"},
      {{"full", "-j", "abc"}, "invalid number of jobs: 'abc'"},
      {{"full", "--jobs=-2"}, "invalid number of jobs: '-2'"},
      {{"full", "--jobs=+2"}, "invalid number of jobs: '+2'"},
      {{"full", "-j", " 2"}, "invalid number of jobs: ' 2'"},
      {{"full", "-j2x"}, "invalid number of jobs: '2x'"},
      {{"full", "--jobs="}, "invalid number of jobs: ''"},
      {{"full", "-j", "99999999999"}, "invalid number of jobs: '99999999999'"},
      {{"full", "-j"}, "option '-j' needs a value"},
      {{"full", "zq.in", "--jobs"}, "option '--jobs' needs a value"},
      {{"full", "a", "b", "c"}, "too many files, from 'c'"},
      {{"partial", "a", "-j", "2", "b", "c", "d"}, "too many files, from 'c'"},
      {{"full", "a", "b", "--", "-j"}, "too many files, from '-j'"},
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
      {"full"},
      {"-j", "2", "full"},
      {"full", "-j2"},
      {"--jobs=3", "full", "zq.in"},
      {"full", "zq.in", "-j", "1", "zq.out"},
      {"full", "zq.in", "zq.out", "--jobs", "4"},
      {"--no-progress", "full", "--", "zq.in"},
      {"--", "full", "zq.in", "zq.out"},
      {"-j", "1", "-j", "64", "full"},
      {"--jo=2", "--no-prog", "full"},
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

TEST(ZqCommandTest, FilesNamedDefaultedAndStandard) {
  struct Row {
    std::vector<std::string> args;
    std::string input;  // standard input, a pipe; unused when empty
    std::string out;    // standard output
    std::string file;   // where the answers go, when not standard output
    std::string answers;
  };
  const Row rows[] = {
      {{"full"}, "", "", "zq.out", kFullAnswers},
      {{"full", "cases.txt"}, "", "", "zq.out", kFullAnswers},
      {{"full", "cases.txt", "answers.txt"},
       "",
       "",
       "answers.txt",
       kFullAnswers},
      {{"full", "sub/cases", "sub/answers"},
       "",
       "",
       "sub/answers",
       kFullAnswers},
      {{"full", "--", "-cases", "-answers"}, "", "", "-answers", kFullAnswers},
      {{"full", "-"}, kCases, "", "zq.out", kFullAnswers},
      {{"full", "cases.txt", "-"}, "", kFullAnswers, "", ""},
      {{"full", "-", "-"}, kCases, kFullAnswers, "", ""},
      {{"partial", "-", "answers.txt"},
       kEndCases,
       "",
       "answers.txt",
       kEndAnswers},
      {{"partial", "cases.txt", "-"}, "", kEndAnswers, "", ""},
      // The reply to a count of 3 on standard output; the answer file empty.
      {{"partial", "-"}, "3\n", "NO\nNO\nYES\n", "zq.out", ""},
      {{"partial", "-", "-"}, "+3 never read", "NO\nNO\nYES\n", "", ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const bool partial = row.args[0] == "partial";
    const std::string& cases = partial ? kEndCases : kCases;
    std::filesystem::create_directory(dir.file("sub"));
    for (const char* name : {"zq.in", "cases.txt", "sub/cases", "-cases"}) {
      dir.write(name, cases);
    }
    const char* outputs[] = {"zq.out", "answers.txt", "sub/answers",
                             "-answers"};
    for (const char* name : outputs) dir.write(name, "stale\n");
    Start start;
    if (!row.input.empty()) start.input = row.input;
    const Outcome o = zq(dir, row.args, start);
    const std::string what = joined(row.args);
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(o.err, "") << what;
    EXPECT_EQ(o.out, row.out) << what;
    for (const char* name : outputs) {
      EXPECT_EQ(dir.read(name), name == row.file ? row.answers : "stale\n")
          << what << ": " << name;
    }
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
      {{"full", "missing.in", "answers.txt"},
       "",
       false,
       "zq: cannot open missing.in: No such file or directory\n",
       ""},
      {{"full", "zq.in", "sub"},
       "",
       false,
       "zq: cannot create sub: Is a directory\n",
       "stale\n"},
      {{"full", "answers.txt", "answers.txt"},
       "",
       false,
       "zq: answers.txt is the same file as answers.txt; both are left as "
       "they are\n",
       "stale\n"},
      {{"full", "-", "answers.txt"},
       "2\n0 0 5 1 1 2 2\n",
       false,
       "zq: standard input: ended after 1 of 2 cases\n",
       "YES\n"},
      {{"full", "-", "answers.txt"},
       "2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n",
       false,
       "zq: standard input:3: case 2: expected a number, found \"five\"\n",
       "YES\n"},
      {{"partial", "-", "answers.txt"},
       "2\n0 0 5 1 1 2 2\n0 0 1 2 0 0 2\n",
       false,
       "zq: standard input:3: case 2: no end lies strictly inside the circle "
       "(zq_full answers such cases)\n",
       "YES\n"},
      {{"full", "zq.in", "-"},
       "",
       true,
       "zq: cannot write standard output: Bad file descriptor\n",
       "stale\n"},
      {{"partial", "-", "answers.txt"},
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

// A named pipe whose writer (this process) holds it open: what is written
// stays readable while it is open, and it ends when closed.
class HeldFifo {
 public:
  explicit HeldFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Read and write: opens at once, and keeps a writer while it is open.
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open the named pipe");
  }
  ~HeldFifo() { end(); }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;

  void write_text(const std::string& text) const {
    if (write(fd_, text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write the named pipe");
    }
  }
  void end() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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
       {"full", "cases"},
       kCases + "more that is never read",
       false,
       "",
       kFullAnswers},
      {"full, one thread",
       {"full", "-j", "1", "cases"},
       kCases,
       false,
       "",
       kFullAnswers},
      {"full, many threads",
       {"full", "-j", "16", "cases"},
       kCases,
       false,
       "",
       kFullAnswers},
      {"partial",
       {"partial", "cases", "zq.out"},
       kEndCases,
       false,
       "",
       kEndAnswers},
      {"partial's reply",
       {"partial", "cases"},
       "3\n",
       false,
       "NO\nNO\nYES\n",
       ""},
      {"the last number not ended",
       {"full", "cases"},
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
  TempDir dir;
  dir.write("zq.in", kCases);
  Start start;
  start.terminal_stderr = true;
  const Outcome o = zq(dir, {"full"}, start);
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
    const Outcome o = zq(dir, {"full"}, start);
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
  for (const int columns : {12, 30}) {
    TempDir dir;
    dir.write("zq.in", kCases);
    Start start;
    start.terminal_stderr = true;
    start.terminal_columns = columns;
    const Outcome o = zq(dir, {"full"}, start);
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
  struct Row {
    std::vector<std::string> args;
    bool terminal;         // standard error a terminal
    bool terminal_stdout;  // standard output that terminal too
    bool terminal_stdin;   // standard input that terminal too
    bool answers_on_stdout;
    bool shown;
  };
  const Row rows[] = {
      {{"full"}, true, false, false, false, true},
      {{"full", "--no-progress"}, true, false, false, false, false},
      {{"full", "--progress", "--no-progress"},
       true,
       false,
       false,
       false,
       false},
      {{"full"}, false, false, false, false, false},
      {{"full", "--progress"}, false, false, false, false, true},
      {{"full", "--no-progress", "--progress"},
       false,
       false,
       false,
       false,
       true},
      {{"partial", "--progress", "-"}, false, false, false, false, true},
      // Standard output or input on that terminal, unused.
      {{"full"}, true, true, true, false, true},
      // The answers written, or the cases typed, on it.
      {{"full", "zq.in", "-"}, true, false, false, true, true},
      {{"full", "zq.in", "-"}, true, true, false, true, false},
      {{"full", "zq.in", "-", "--progress"}, true, true, false, true, true},
      {{"partial", "-"}, true, false, true, false, false},
      {{"partial", "-"}, true, false, false, false, true},
      {{"partial", "--progress", "-"}, true, false, true, false, true},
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
    EXPECT_EQ(shown(o.err), printed) << what;
    EXPECT_EQ(o.err.find("\rzq: ") != std::string::npos, row.shown)
        << what << "\n"
        << o.err;
    if (!row.shown) {
      EXPECT_EQ(o.err, printed) << what;
    }
  }
}

// Redrawn a few times a second while the run waits for its cases.
TEST(ZqCommandTest, ProgressLineRedrawnWhileWaiting) {
  TempDir dir;
  HeldFifo fifo(dir.file("cases"));
  fifo.write_text("3\n0 0 5 1 1 2 2\n");
  Start start;
  start.terminal_stderr = true;
  start.watch = [&fifo](pid_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fifo.write_text("0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n");
  };
  const Outcome o = zq(dir, {"full", "cases"}, start);
  fifo.end();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(dir.read("zq.out"), kFullAnswers);
  // At least three redraws in the 1.5 seconds, the line then erased.
  EXPECT_GE(drawn_lines(o.err).size(), 4U) << o.err;
  EXPECT_EQ(shown(o.err), "");
  EXPECT_NE(o.err.find("\rzq: 16 B, "), std::string::npos) << o.err;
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
      const Outcome o = zq(dir, {command}, start);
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

// The threads of process `pid` once their number has held still for a
// while (it starts them all at once, and then waits on its named pipe).
int settled_threads(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const auto count = [&tasks] {
    int n = 0;
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
  };
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int last = count(), still = 0;
  while (still < 30 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = count();
    still = now == last && now > 1 ? still + 1 : 0;
    last = now;
  }
  return last;
}

// With no -j, as many workers as the CPUs it may run on: as many threads as
// with -j set to that number. Workers start only as there are parts for
// them: the case file has more parts than the threads asked for here, and the
// run is held, its threads all started, by an answer file (a named pipe)
// that is read only once they are counted.
TEST(ZqCommandTest, DefaultJobsAreTheAffinityMasksCpus) {
  const std::vector<int> cpus = allowed_cpus();
  const std::vector<int> mask(cpus.begin(),
                              cpus.begin() + (cpus.size() >= 2 ? 2 : 1));
  // 48 MB: more parts than the threads and the window of answers in hand
  // (32 parts a thread).
  constexpr int kCases = 3000000;
  std::string cases = std::to_string(kCases) + "\n";
  std::string answers;
  cases.reserve(cases.size() + 16 * kCases);
  answers.reserve(3 * kCases);
  for (int i = 0; i < kCases; ++i) {
    cases += "0 0 5 1 1 10 10\n";
    answers += "NO\n";
  }
  const auto threads = [&](std::vector<std::string> jobs) {
    TempDir dir;
    dir.write("cases", cases);
    if (mkfifo(dir.file("answers").c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo");
    }
    int seen = -1;
    std::string got;
    Start start;
    start.cpus = mask;
    start.watch = [&](pid_t pid) {
      // Opened at once; the run's writes wait once the pipe is full.
      const int fd = open(dir.file("answers").c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) return;
      seen = settled_threads(pid);
      fcntl(fd, F_SETFL, 0);
      char buffer[65536];
      ssize_t n = 0;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
      close(fd);
    };
    jobs.insert(jobs.begin(), {"full", "--no-progress", "cases", "answers"});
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
