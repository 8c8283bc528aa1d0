#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/case_generator.h"
#include "tests/program_run.h"
#include "zq/zq.h"

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace zq {
namespace {

using testing::TempDir;

// `n` generated cases of `kind` as a case file, and the cases.
std::string case_file(Kind kind, int n, std::vector<Case>* cases) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  CaseGenerator generator(kind, 3, Format::kG17);
  std::fprintf(out, "%d\n", n);
  for (int i = 0; i < n; ++i) {
    const Case c = generator.next();
    generator.write(out, c);
  }
  std::fclose(out);
  std::string file(text, size);
  std::free(text);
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
  for (const Case& c : cases) lines += full(c) ? "YES\n" : "NO\n";
  return lines;
}

TEST(AnswerFileTest, AnswersAsTheProgramsOnAnyThreadCount) {
  std::vector<Case> cases;
  const TempDir dir;
  dir.write("zq.in", case_file(Kind::kMixed, 20000, &cases));
  std::vector<bool> want;
  std::vector<signed char> want_partial(cases.size());
  partial(cases.data(), cases.size(), want_partial.data());
  for (const int threads : {1, 2, 7}) {
    FileOptions options;
    options.threads = threads;
    FileFailure failure;
    ASSERT_TRUE(answer_file(Program::kFull, dir.file("zq.in"),
                            dir.file("zq.out"), &failure, nullptr, options))
        << failure.message;
    EXPECT_EQ(dir.read("zq.out"), answer_lines(cases)) << threads;
    std::vector<signed char> answers;
    ASSERT_TRUE(
        answer_file(Program::kFull, dir.file("zq.in"), &answers, &failure));
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(answers[i], full(cases[i]) ? 1 : 0) << i;
    }
    // partial()'s answers, a case with no end inside among them.
    ASSERT_TRUE(answer_file(Program::kPartial, dir.file("zq.in"), &answers,
                            &failure, options));
    EXPECT_EQ(answers, want_partial);
  }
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
      std::vector<signed char> answers;
      EXPECT_FALSE(answer_file(row.program, "zq.in", &answers, &failure));
      EXPECT_EQ(failure.message, row.message) << row.what;
      EXPECT_EQ(answers.size(), row.out.size() / 4) << row.what;
    }
    ASSERT_EQ(chdir(cwd.c_str()), 0);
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
// and then stays open until the call has returned: the stop call ends the
// wait, for the cases or for the count.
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
    std::thread writer([&fifo, &sent, done = returned.get_future()] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      EXPECT_EQ(write(fd, sent.text.data(), sent.text.size()),
                static_cast<ssize_t>(sent.text.size()));
      done.wait_for(std::chrono::seconds(10));
      close(fd);
    });
    FileOptions options;
    int asked = 0;
    options.stop = [&asked] { return ++asked == 3; };
    FileFailure failure;
    std::vector<signed char> answers;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        answer_file(Program::kFull, fifo, &answers, &failure, options));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    returned.set_value();
    writer.join();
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
  std::vector<signed char> want;
  ASSERT_TRUE(answer_file(Program::kFull, dir.file("zq.in"), &want, &failure));
  std::fesetround(FE_UPWARD);
#ifdef __SSE__
  const unsigned int flush = (1u << 15) | (1u << 6);
  _mm_setcsr(_mm_getcsr() | flush);
#endif
  std::vector<signed char> got;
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
    ASSERT_EQ(want[i], full(cases[i]) ? 1 : 0) << i;
  }
}

}  // namespace
}  // namespace zq
