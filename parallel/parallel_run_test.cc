#include "parallel/parallel_run.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/case_generator.h"
#include "parallel/worker_threads.h"
#include "run/directory_run.h"
#include "run/full_run.h"
#include "run/partial_run.h"
#include "tests/test_files.h"

namespace zq {
namespace {

using testing::case_file_of;
using testing::file_holding;
using testing::read_all;
using testing::repeated;

// What a run leaves: the answer file, standard output and error, status.
struct Outcome {
  std::string answers;
  std::string reply;
  std::string messages;
  int status = -1;

  bool operator==(const Outcome& o) const {
    return answers == o.answers && reply == o.reply && messages == o.messages &&
           status == o.status;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "status " << o.status << ", answers " << o.answers.size()
             << " bytes, reply \"" << o.reply << "\", messages \"" << o.messages
             << "\"";
}

// How a run's case file comes and its answers go.
struct Files {
  bool cases_in_a_pipe = false;  // fed in pieces by a thread, else a file
  // `text` in memory (fmemopen: a FILE without a descriptor), else a file.
  bool cases_in_memory = false;
  // An answer file that is opened as it stands (a device), else a
  // temporary file.
  const char* answer_file = nullptr;
  // Answers into a pipe that is read only after this many milliseconds.
  int late_reader_ms = -1;
};

// Writes `text` to descriptor `fd` in pieces of 1 to 61 bytes, then closes
// it.
void feed(int fd, const std::string& text) {
  for (std::size_t at = 0, piece = 1; at < text.size(); at += piece) {
    piece = std::min(text.size() - at, 1 + (at * 7919) % 61);
    if (write(fd, text.data() + at, piece) != static_cast<ssize_t>(piece)) {
      break;
    }
  }
  close(fd);
}

// Runs `steps` over a case file holding `text`, as the program "zq_full"
// would on files: the answers in a file (or as `files` says), the reply and
// messages caught.
Outcome run(const std::string& text, const RunSteps& steps,
            const Files& files = {}) {
  std::FILE* cases = nullptr;
  std::thread feeder;
  std::string held = text;
  if (files.cases_in_memory) {
    cases = fmemopen(held.data(), held.size(), "r");
    if (cases == nullptr) throw std::runtime_error("fmemopen");
  } else if (files.cases_in_a_pipe) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    cases = fdopen(ends[0], "r");
    feeder = std::thread(feed, ends[1], text);
  } else {
    cases = file_holding(text);
  }
  if (!files.cases_in_memory) std::setvbuf(cases, nullptr, _IONBF, 0);
  std::FILE* answers = nullptr;
  std::thread late_reader;
  std::string piped;
  if (files.late_reader_ms >= 0) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    answers = fdopen(ends[1], "w");
    late_reader = std::thread([&piped, &files, fd = ends[0]] {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(files.late_reader_ms));
      char buffer[4096];
      ssize_t got = 0;
      while ((got = read(fd, buffer, sizeof buffer)) > 0)
        piped.append(buffer, got);
      close(fd);
    });
  } else if (files.answer_file != nullptr) {
    answers = std::fopen(files.answer_file, "r+");
  } else {
    answers = std::tmpfile();
  }
  std::FILE* reply = std::tmpfile();
  std::FILE* messages = std::tmpfile();
  Outcome o;
  {
    SolverRun solver_run("zq_full", Streams{cases, "zq.in", fileno(answers),
                                            "zq.out", reply, messages});
    o.status = solver_run.end(steps(solver_run));
  }
  if (files.late_reader_ms >= 0) {
    std::fclose(answers);
    late_reader.join();
    o.answers = piped;
  } else if (files.answer_file == nullptr) {
    // A device such as /dev/full holds nothing to read back.
    o.answers = read_all(answers);
  }
  o.reply = read_all(reply);
  o.messages = read_all(messages);
  // The rest of a pipe read, so that its feeder ends.
  if (feeder.joinable()) {
    while (std::fgetc(cases) != EOF) {
    }
    feeder.join();
  }
  for (std::FILE* f : {cases, reply, messages}) std::fclose(f);
  if (files.late_reader_ms < 0) std::fclose(answers);
  return o;
}

Outcome one_thread(const std::string& text, bool partial,
                   const Files& files = {}) {
  return run(
      text,
      [partial](SolverRun& solver_run) {
        return partial ? answer_by_the_ends(solver_run)
                       : answer_every_case(solver_run);
      },
      files);
}

Outcome in_parallel(const std::string& text, bool partial, int threads,
                    std::size_t block_size, const Files& files = {}) {
  ParallelOptions options;
  options.threads = threads;
  options.block_size = block_size;
  return run(
      text,
      [&](SolverRun& solver_run) {
        return partial ? partial_steps_in_parallel(solver_run, options)
                       : full_steps_in_parallel(solver_run, options);
      },
      files);
}

// `text` answered in parallel, from a file (chunks) and from a pipe
// (blocks), at every size from 1 to 64 bytes and at a few larger ones, on 1
// to 4 threads and on 64, against the one-thread run.
void expect_same_everywhere(const std::string& what, const std::string& text,
                            bool partial) {
  const Outcome expected = one_thread(text, partial);
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 64; ++size) sizes.push_back(size);
  for (std::size_t size : {100, 4096, 1 << 20}) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    const int threads = size % 16 == 5 ? 64 : 1 + static_cast<int>(size % 4);
    for (const bool piped : {false, true}) {
      Files files;
      files.cases_in_a_pipe = piped;
      EXPECT_EQ(in_parallel(text, partial, threads, size, files), expected)
          << what << (partial ? " (partial)" : "") << ": "
          << (piped ? "blocks" : "chunks") << " of " << size << ", " << threads
          << " threads";
    }
  }
}

const std::string kGood = "0 0 5 1 1 2 2\n";
const std::string kFar = "0 0 1 2 0 0 2\n";

struct Text {
  const char* what;
  std::string text;
};

// The case files of the programs' own tests, good and bad, and others
// whose tokens, lines and cases fall across blocks.
std::vector<Text> case_files() {
  const std::string goods_300 = repeated(kGood, 300);
  return {
      {"answers of every kind",
       "6\n0 0 1 2 0 0 2\n0 0 5 1 1 10 10\n0 0 5 1 1 2 2\n"
       "0 0 1 -2 0.5 2 0.5\n0 0 1 1 0 0 1\n0 0 -1 3 3 3 3\n"},
      {"one line", "3 0 0 5 1 1 2 2 0 0 5 1 1 10 10 0 0 1 2 0 0 2"},
      {"a number a line", "2\n0\n0\n5\n1\n1\n2\n2\n0\n0\n5\n1\n1\n10\n10\n"},
      {"lines before the count",
       " \r\n\r2\v\f0\t0 5 1e999 1 1 2 2\r\n\n" + kGood},
      {"CR LF and CR lines", "2\r\n0 0 5\r1 1 2 2\r\n\r\n0 0 5 1 1 10 x\r\n"},
      {"whitespace of every kind", " \t2\v\f0 0 5\t1 1 2 2\n\n 0 0 5 1 1 2 2 "},
      {"count 0", "0\n" + kGood},
      {"negative count", "-3\n" + kGood},
      {"count 3", "3\n" + kGood},
      {"count 3, no cases", "3"},
      {"count below the cases, junk after", "1\n" + kGood + kGood + "junk"},
      {"junk right after the last case", "1\n0 0 5 1 1 2 2 junk"},
      {"empty", ""},
      {"only whitespace", " \t\r\n\v\f\n\n"},
      {"malformed count", "two\n" + kGood},
      {"count beyond int", "4294967297\n" + kGood},
      {"malformed number", "3\n" + kGood + kGood + "0 0 five 1 1 2 2\n"},
      {"malformed number after many cases",
       "400\n" + goods_300 + "0 0 5 1 1 2 -\n"},
      {"bad number in the first case", "2\nx 0 5 1 1 2 2\n" + kGood},
      {"bad number in the last token", "2\n" + kGood + "0 0 5 1 1 2 2x"},
      {"number too large", "2\n" + kGood + "0 0 1e999 1 1 2 2\n"},
      {"exponent too large to count", "1\n0 0 1e9999999999999999999 1 1 2 2\n"},
      {"short file", "5\n" + kGood + kGood + "0 0 5 1\n"},
      {"short file at a case's end", "5\n" + kGood + kGood},
      {"count only", "4\n"},
      {"largest count, one case", "2147483647\n" + kGood},
      {"no end inside, then a bad number",
       "4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n\n  0 0 1 2 0 0 2\n"
       "0 0 five 1 1 2 2\n"},
      {"one end on the circle", "2\n0 0 5 3 4 6 8\n" + kGood},
      {"a NUL byte", "2\n" + kGood + "0 0 5" + '\0' + " 1 1 2 2\n"},
      {"a byte-order mark", "\xef\xbb\xbf" + ("1\n" + kGood)},
      {"a long number", "1\n0 0 " + std::string(300, '0') + "5 1 1 2 2\n"},
      {"a long bad token", "1\n0 0 5 1 1 2 " + std::string(200, '7') + "z\n"},
  };
}

TEST(ParallelRunTest, EveryCaseFileGivesTheOneThreadRun) {
  for (const Text& t : case_files()) {
    for (const bool partial : {false, true}) {
      expect_same_everywhere(t.what, t.text, partial);
    }
  }
}

// Generated cases of every kind, in several layouts.
TEST(ParallelRunTest, GeneratedCasesGiveTheOneThreadRun) {
  for (const Kind kind : {Kind::kMixed, Kind::kAdversarial, Kind::kEndpoint}) {
    const std::string lines = generated_case_file(kind, 300, 7, Format::kG17);
    std::string one_a_line = lines;
    for (char& c : one_a_line) c = c == ' ' ? '\n' : c;
    std::string crlf;
    for (const char c : lines)
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& layout : {lines, one_a_line, crlf}) {
      const Outcome expected = one_thread(layout, false);
      ASSERT_EQ(expected.status, 0);
      for (const std::size_t block : {1, 7, 13, 64, 1000, 65536}) {
        for (const int threads : {1, 3, 8}) {
          EXPECT_EQ(in_parallel(layout, false, threads, block), expected)
              << "blocks of " << block << ", " << threads << " threads";
        }
      }
      EXPECT_EQ(in_parallel(layout, true, 4, 64), one_thread(layout, true));
      Files piped;
      piped.cases_in_a_pipe = true;
      for (const std::size_t block : {1, 13, 4096}) {
        EXPECT_EQ(in_parallel(layout, false, 3, block, piped), expected)
            << "a pipe read in blocks of " << block;
      }
    }
  }
}

// A case file without a descriptor (fmemopen) is read in blocks through
// one buffer of the count's reader, which the reader thread reads on into:
// the bytes the count left in it are taken before. Cases of many blocks,
// each different, so that a lost or repeated byte shows in the answers.
TEST(ParallelRunTest, ACaseFileWithoutADescriptorGivesTheOneThreadRun) {
  const std::string lines =
      generated_case_file(Kind::kMixed, 20000, 11, Format::kG17);
  ASSERT_GT(lines.size(), 4 * CaseReader::kBlockSize);
  const Outcome expected = one_thread(lines, false);
  ASSERT_EQ(expected.status, 0);
  Files in_memory;
  in_memory.cases_in_memory = true;
  for (int round = 0; round < 8; ++round) {
    const int threads = 1 + round % 4;
    EXPECT_EQ(in_parallel(lines, false, threads, 1 << 20, in_memory), expected)
        << threads << " threads, round " << round;
  }
}

TEST(ParallelRunTest, AFullDiskStopsTheRunAsItStopsTheOneThreadRun) {
  const std::string many = case_file_of(200000, kGood);
  Files full;
  full.answer_file = "/dev/full";
  const Outcome expected = one_thread(many, false, full);
  ASSERT_EQ(expected.status, 1);
  EXPECT_EQ(expected.messages,
            "zq_full: cannot write zq.out: No space left on device\n");
  EXPECT_EQ(in_parallel(many, false, 3, 4096, full), expected);
  EXPECT_EQ(in_parallel(many, true, 2, 100000, full),
            one_thread(many, true, full));
  full.cases_in_a_pipe = true;
  EXPECT_EQ(in_parallel(many, false, 3, 4096, full), expected);
}

TEST(ParallelRunTest, ATokenOfTenMillionDigitsSpansBlocks) {
  constexpr std::size_t kDigits = 10'000'000;
  std::string below_one = "2\n0 0 ";
  below_one.append(kDigits, '0').append("5 1 1 2 2\n").append(kGood);
  std::string too_large = "2\n0 0 1";
  too_large.append(kDigits, '0').append(" 1 1 2 2\n").append(kGood);
  for (const std::string& text : {below_one, too_large}) {
    const Outcome expected = one_thread(text, false);
    EXPECT_EQ(in_parallel(text, false, 2, 65536), expected);
    EXPECT_EQ(in_parallel(text, false, 1, 4096), expected);
    Files piped;
    piped.cases_in_a_pipe = true;
    EXPECT_EQ(in_parallel(text, false, 3, 65536, piped), expected);
  }
}

// Workers start only as there are parts for them: far more threads asked
// for than the machine could start give the one-thread run.
TEST(ParallelRunTest, ThreadsBeyondThePartsAreNotStarted) {
  const std::string nine = case_file_of(9, kGood);
  const Outcome expected = one_thread(nine, false);
  for (const int threads : {10000, 100000}) {
    for (const bool piped : {false, true}) {
      Files files;
      files.cases_in_a_pipe = piped;
      EXPECT_EQ(in_parallel(nine, false, threads, 0, files), expected)
          << threads << " threads" << (piped ? ", a pipe" : "");
    }
  }
}

// One worker reads a regular file on, a part of several thousand cases at a
// time, with one reader: cases, lines and failures after the first part
// are those of the one-thread run.
TEST(ParallelRunTest, OneWorkerReadsOnFromPartToPart) {
  const std::string good =
      generated_case_file(Kind::kMixed, 30000, 5, Format::kG17);
  std::string bad = good;  // a line in the middle begins with a bad token
  bad[bad.rfind('\n', bad.size() / 2) + 1] = 'x';
  const std::string short_file = good.substr(0, good.size() - 100);
  for (const std::string* text : {&good, &std::as_const(bad), &short_file}) {
    for (const bool partial : {false, true}) {
      const Outcome expected = one_thread(*text, partial);
      for (const std::size_t block : {7, 4096, 0}) {
        EXPECT_EQ(in_parallel(*text, partial, 1, block), expected)
            << "blocks of " << block << (partial ? " (partial)" : "");
      }
    }
  }
}

// A regular case file is left just after its last counted case, where a
// reader of what follows goes on, however many threads answered it.
TEST(ParallelRunTest, ARegularFileIsLeftJustAfterItsLastCounted) {
  const std::string cases =
      generated_case_file(Kind::kMixed, 20000, 5, Format::kG17);
  const off_t last_byte = static_cast<off_t>(cases.size()) - 1;  // before LF
  const std::string text = cases + "more after\n";
  for (const int threads : {1, 4}) {
    for (const std::size_t block : {std::size_t{0}, std::size_t{4096}}) {
      std::FILE* in = file_holding(text);
      std::setvbuf(in, nullptr, _IONBF, 0);
      std::FILE* out = std::tmpfile();
      ParallelOptions options;
      options.threads = threads;
      options.block_size = block;
      {
        SolverRun solver_run("zq_full", Streams{in, "zq.in", fileno(out),
                                                "zq.out", stdout, stderr});
        ASSERT_TRUE(full_steps_in_parallel(solver_run, options));
      }
      EXPECT_EQ(lseek(fileno(in), 0, SEEK_CUR), last_byte)
          << threads << " threads, blocks of " << block;
      std::fclose(in);
      std::fclose(out);
    }
  }
}

// While a run on a pipe waits for its last case, with 10000 threads asked
// for: a worker a part at most, beside the reader and the splitter, however
// soon each started; the run stopped once the cases sent are answered, so
// that a worker has started (or after a minute, which fails the test rather
// than hanging it).
TEST(ParallelRunTest, ARunWaitingOnAPipeHoldsAWorkerAPart) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string text = "10\n" + repeated(kGood, 9);
  ASSERT_EQ(write(ends[1], text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  std::FILE* cases = fdopen(ends[0], "r");
  std::setvbuf(cases, nullptr, _IONBF, 0);
  std::FILE* answers = std::tmpfile();
  std::FILE* messages = std::tmpfile();
  const std::uint64_t before = WorkerThreads::started_in_process();
  bool answered = false;
  ParallelOptions options;
  options.threads = 10000;
  options.block_size = 1;  // a part a case, so far as it knows
  options.progress = [&answered](const Progress& progress) {
    answered = answered || progress.cases_answered == 9;
  };
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  options.stop = [&answered, give_up] {
    return answered || std::chrono::steady_clock::now() > give_up;
  };
  {
    SolverRun solver_run("zq_full", Streams{cases, "zq.in", fileno(answers),
                                            "zq.out", messages, messages});
    EXPECT_EQ(solver_run.end(full_steps_in_parallel(solver_run, options)), 1);
  }
  close(ends[1]);
  EXPECT_TRUE(answered) << "the 9 cases sent were not answered";
  EXPECT_EQ(read_all(messages), "zq_full: interrupted\n");
  const std::uint64_t started = WorkerThreads::started_in_process() - before;
  EXPECT_GE(started, 3U);
  EXPECT_LE(started, 3U + 10U) << "threads started while the run waited";
  for (std::FILE* f : {cases, answers, messages}) std::fclose(f);
}

// Answers written to a pipe whose reader starts late: every worker waits
// for it in turn, and the run ends with every answer.
TEST(ParallelRunTest, AReaderOfTheAnswersThatStartsLateGetsThemAll) {
  std::string many = "150000\n";
  for (int i = 0; i < 150000; ++i) many += i % 3 == 0 ? kGood : kFar;
  Files late;
  late.late_reader_ms = 500;
  const Outcome expected = one_thread(many, false);
  ASSERT_EQ(expected.status, 0);
  for (const int threads : {1, 4}) {
    for (const bool piped : {false, true}) {
      late.cases_in_a_pipe = piped;
      EXPECT_EQ(in_parallel(many, false, threads, 4096, late), expected)
          << threads << " threads" << (piped ? ", a pipe" : "");
    }
  }
}

// Sends `signal` to every thread of this process.
void signal_every_thread(int signal) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    syscall(SYS_tgkill, getpid(), std::strtol(task->d_name, nullptr, 10),
            signal);
  }
  closedir(tasks);
}

void ignore_signal(int) {}

// A pipe whose writer sends the last case late and then holds it open: the
// run waits for the case, through a tick of its wait and signals that
// interrupt it, and ends once the case has ended, also when no descriptor
// is left for the reader's wake-up pipe.
TEST(ParallelRunTest, APipeHeldOpenEndsTheRunWithoutDescriptorsToSpare) {
  struct sigaction interrupting {};
  interrupting.sa_handler = ignore_signal;  // no SA_RESTART
  struct sigaction saved_action {};
  ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &saved_action), 0);
  for (const bool spare : {true, false}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = "2\n" + kGood;
    ASSERT_EQ(write(ends[1], text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    std::FILE* cases = fdopen(ends[0], "r");
    std::setvbuf(cases, nullptr, _IONBF, 0);
    std::FILE* answers = std::tmpfile();
    std::FILE* messages = std::tmpfile();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (!spare) {
      // Every descriptor from here on refused.
      const int highest =
          std::max({fileno(cases), fileno(answers), fileno(messages), ends[1]});
      rlimit fewer = saved;
      fewer.rlim_cur = static_cast<rlim_t>(highest) + 1;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0);
      int probe[2];
      ASSERT_NE(pipe(probe), 0);
    }
    // The last case after a while, with signals before it; then the writer
    // closes once the run has ended, or after a minute whatever happens, so
    // that a run that waits for it is seen to have waited rather than
    // hanging the test.
    std::atomic<bool> done{false};
    std::atomic<bool> waited{false};
    std::thread writer([&] {
      for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        signal_every_thread(SIGUSR1);
      }
      if (write(ends[1], kGood.data(), kGood.size()) !=
          static_cast<ssize_t>(kGood.size())) {
        return;
      }
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!done && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      waited = !done;
      close(ends[1]);
    });
    int status = -1;
    {
      ParallelOptions options;
      options.threads = 2;
      SolverRun solver_run("zq_full", Streams{cases, "zq.in", fileno(answers),
                                              "zq.out", messages, messages});
      status = solver_run.end(full_steps_in_parallel(solver_run, options));
    }
    done = true;
    writer.join();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status, 0) << read_all(messages);
    EXPECT_EQ(read_all(answers), "YES\nYES\n");
    EXPECT_FALSE(waited) << (spare ? "" : "no descriptor to spare: ")
                         << "the run waited for the writer to close";
    for (std::FILE* f : {cases, answers, messages}) std::fclose(f);
  }
  sigaction(SIGUSR1, &saved_action, nullptr);
}

}  // namespace
}  // namespace zq
