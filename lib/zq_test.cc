#include "zq/zq.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "solve/full_answers.h"
#include "tests/program_run.h"
#include "tests/test_files.h"

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace zq {
namespace {

using testing::file_holding;
using testing::rest_of;

// Cases of every kind: ends inside and outside, tangents (settled by the
// search), points, radius 0 and negative, NaN and infinities.
std::vector<Case> many_cases(int n) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> small(-6, 6);
  std::vector<Case> cases;
  const double odd[] = {0, -1, NAN, INFINITY, 1e300, 1e-300};
  for (int i = 0; i < n; ++i) {
    Case c{0,
           0,
           5,
           double(small(rng)),
           double(small(rng)),
           double(small(rng)),
           double(small(rng))};
    if (i % 7 == 0) c = {0, 0, 5, -1, 7, double(small(rng) + 7), 1};
    if (i % 11 == 0) c.r = odd[i % 6];
    cases.push_back(c);
  }
  return cases;
}

// Cases whose squared distances are subnormal, tiny enough that flushing
// them to zero changes most answers.
std::vector<Case> subnormal_cases() {
  std::vector<Case> cases;
  for (const Case& c : many_cases(300)) {
    Case t = c;
    for (double* v : {&t.cx, &t.cy, &t.r, &t.x1, &t.y1, &t.x2, &t.y2}) {
      *v *= 1e-161;
    }
    cases.push_back(t);
  }
  return cases;
}

// The finite ones of `cases` as a case file: with 17 digits, which read
// back to the same doubles, and the first hundred also scaled up to thirds
// of whole numbers with 15 digits, which read through the reader's exact
// division (that a rounding mode would change).
std::string case_file(const std::vector<Case>& cases, std::size_t* count) {
  std::string lines;
  char number[32];
  *count = 0;
  for (const double scale : {1.0, 1e161 / 3}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const double v[] = {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2};
      if (!std::all_of(v, v + 7, [](double x) { return std::isfinite(x); }) ||
          (scale != 1 && i >= 100)) {
        continue;
      }
      for (const double x : v) {
        std::snprintf(number, sizeof number, scale == 1 ? "%.17g " : "%.15g ",
                      x * scale);
        lines += number;
      }
      lines += "\n";
      ++*count;
    }
  }
  return std::to_string(*count) + "\n" + lines;
}

// What every entry point gives the subnormal cases: the answers and points,
// and the cases read from their case file, all as bits.
std::vector<std::uint64_t> every_entry_point(const std::vector<Case>& cases,
                                             const std::string& file,
                                             std::size_t in_file) {
  const std::size_t n = cases.size();
  std::vector<std::uint64_t> bits;
  const auto add = [&bits](double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    bits.push_back(b);
  };
  std::vector<Answer> yes(n);
  std::vector<Answer> ends(n);
  full(cases.data(), n, yes.data());
  partial(cases.data(), n, ends.data());
  for (std::size_t i = 0; i < n; ++i) {
    bits.push_back(static_cast<std::uint64_t>(yes[i]));
    bits.push_back(static_cast<std::uint64_t>(ends[i]));
    bits.push_back(full(cases[i]) == Answer::kYes ? 1 : 0);
    bits.push_back(static_cast<std::uint64_t>(partial(cases[i])));
    double x = 0, y = 0;
    search_end(cases[i], &x, &y);
    add(x);
    add(y);
    nearest_point(cases[i], &x, &y);
    add(x);
    add(y);
  }
  Reader reader(file.data(), file.size(), "zq.in");
  std::vector<Case> read(in_file);
  std::string error;
  bits.push_back(reader.read_cases(read.data(), read.size(), &error));
  for (const Case& c : read) {
    for (const double v : {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2}) add(v);
  }
  return bits;
}

// The caller's flush-to-zero, denormals-are-zero and upward rounding change
// no answer and no value of any entry point, and are the caller's again
// after each call.
TEST(LibraryTest, TheCallersFloatingPointEnvironmentChangesNoAnswer) {
  const std::vector<Case> cases = subnormal_cases();
  std::size_t in_file = 0;
  const std::string file = case_file(cases, &in_file);
  const std::vector<std::uint64_t> want =
      every_entry_point(cases, file, in_file);
  // What an -Ofast program or an unusual caller may have set.
  std::fesetround(FE_UPWARD);
#ifdef __SSE__
  const unsigned int flush = (1u << 15) | (1u << 6);
  _mm_setcsr(_mm_getcsr() | flush);
#endif
  const std::vector<std::uint64_t> got =
      every_entry_point(cases, file, in_file);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);  // the caller's, given back
#ifdef __SSE__
  EXPECT_EQ(_mm_getcsr() & flush, flush);
  _mm_setcsr(_mm_getcsr() & ~flush);
#endif
  std::fesetround(FE_TONEAREST);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << "value " << i;
  }
  EXPECT_EQ(want[cases.size() * 8], in_file);  // every case read
}

TEST(LibraryTest, FullIsTheSearchsAnswerOverManyWindows) {
  for (const int n : {0, 1, 255, 256, 257, 1000}) {
    const std::vector<Case> cases = many_cases(n);
    std::vector<int> want(n);
    plain_answers(cases.data(), n, want.data());
    // One past the end must stay.
    std::vector<Answer> yes(n + 1, static_cast<Answer>(2));
    full(cases.data(), n, yes.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(static_cast<int>(yes[i]), want[i]) << n << " case " << i;
      EXPECT_EQ(full(cases[i]) == Answer::kYes, want[i] == 1)
          << n << " case " << i;
    }
    EXPECT_EQ(static_cast<int>(yes[n]), 2) << n;
  }
}

TEST(LibraryTest, PartialAnswersWhereAnEndIsInside) {
  const int n = 700;
  const std::vector<Case> cases = many_cases(n);
  std::vector<Answer> got(n);
  partial(cases.data(), n, got.data());
  int unanswered = 0;
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const bool in1 = std::hypot(c.x1 - c.cx, c.y1 - c.cy) < c.r;
    const bool in2 = std::hypot(c.x2 - c.cx, c.y2 - c.cy) < c.r;
    EXPECT_EQ(got[i], partial(c)) << i;
    if (!in1 && !in2) {
      EXPECT_EQ(got[i], Answer::kNoEndInside) << i;
      ++unanswered;
    } else {
      EXPECT_EQ(got[i], full(c)) << i;
    }
  }
  EXPECT_GT(unanswered, 0);
  EXPECT_LT(unanswered, n);
}

// An answer's values, which the Python module copies as numpy's bool
// (kYes and kNo) and int8.
TEST(LibraryTest, AnswersAreOneByteOfOneZeroOrMinusOne) {
  static_assert(sizeof(Answer) == 1);
  EXPECT_EQ(static_cast<int>(Answer::kYes), 1);
  EXPECT_EQ(static_cast<int>(Answer::kNo), 0);
  EXPECT_EQ(static_cast<int>(Answer::kNoEndInside), -1);
  EXPECT_EQ(full(Case{0, 0, 5, 10, 10, 20, 20}), Answer::kYes);
  EXPECT_EQ(full(Case{0, 0, 5, -10, 0, 10, 0}), Answer::kNo);
  EXPECT_EQ(partial(Case{0, 0, 5, 1, 1, 2, 2}), Answer::kYes);
  EXPECT_EQ(partial(Case{0, 0, 5, 1, 1, 10, 10}), Answer::kNo);
  EXPECT_EQ(partial(Case{0, 0, 5, 10, 10, 20, 20}), Answer::kNoEndInside);
}

// A contiguous range of cases is answered as its pointer and size are:
// a vector, an array, a C array, none at all.
TEST(LibraryTest, RangesOfCasesAnswerAsAPointerAndASize) {
  const std::vector<Case> cases = many_cases(700);
  std::vector<Answer> want_full(cases.size()), want_partial(cases.size());
  full(cases.data(), cases.size(), want_full.data());
  partial(cases.data(), cases.size(), want_partial.data());
  EXPECT_EQ(full(cases), want_full);
  EXPECT_EQ(partial(cases), want_partial);
  const std::array<Case, 3> three{cases[0], cases[1], cases[7]};
  const Case two[] = {cases[1], cases[7]};
  EXPECT_EQ(full(three),
            (std::vector<Answer>{want_full[0], want_full[1], want_full[7]}));
  EXPECT_EQ(partial(two),
            (std::vector<Answer>{want_partial[1], want_partial[7]}));
  EXPECT_TRUE(full(std::vector<Case>{}).empty());
  EXPECT_TRUE(partial(std::array<Case, 0>{}).empty());
}

// ZQ_VERSION_NUMBER is a number for #if, of the header's three.
#if ZQ_VERSION_NUMBER != \
    ZQ_VERSION_MAJOR * 10000 + ZQ_VERSION_MINOR * 100 + ZQ_VERSION_PATCH
#error "ZQ_VERSION_NUMBER is not MAJOR * 10000 + MINOR * 100 + PATCH"
#endif

// What ZQ_VERSION_NUMBER gives other versions: 1.2.3, and 0.99.99 and
// 1.0.0, either side of a carry.
#pragma push_macro("ZQ_VERSION_MAJOR")
#pragma push_macro("ZQ_VERSION_MINOR")
#pragma push_macro("ZQ_VERSION_PATCH")
#undef ZQ_VERSION_MAJOR
#undef ZQ_VERSION_MINOR
#undef ZQ_VERSION_PATCH
#define ZQ_VERSION_MAJOR 1
#define ZQ_VERSION_MINOR 2
#define ZQ_VERSION_PATCH 3
constexpr long kNumberOf1_2_3 = ZQ_VERSION_NUMBER;
#undef ZQ_VERSION_MAJOR
#undef ZQ_VERSION_MINOR
#undef ZQ_VERSION_PATCH
#define ZQ_VERSION_MAJOR 0
#define ZQ_VERSION_MINOR 99
#define ZQ_VERSION_PATCH 99
constexpr long kNumberOf0_99_99 = ZQ_VERSION_NUMBER;
#undef ZQ_VERSION_MAJOR
#undef ZQ_VERSION_MINOR
#undef ZQ_VERSION_PATCH
#define ZQ_VERSION_MAJOR 1
#define ZQ_VERSION_MINOR 0
#define ZQ_VERSION_PATCH 0
constexpr long kNumberOf1_0_0 = ZQ_VERSION_NUMBER;
#pragma pop_macro("ZQ_VERSION_MAJOR")
#pragma pop_macro("ZQ_VERSION_MINOR")
#pragma pop_macro("ZQ_VERSION_PATCH")

TEST(LibraryTest, VersionNumberIsTheVersionsThreeNumbers) {
  // The number read back as MAJOR.MINOR.PATCH is the library's version.
  const long number = ZQ_VERSION_NUMBER;
  EXPECT_EQ(std::to_string(number / 10000) + "." +
                std::to_string(number / 100 % 100) + "." +
                std::to_string(number % 100),
            version());
  EXPECT_STREQ(version(), ZQ_VERSION_STRING);
  EXPECT_EQ(kNumberOf1_2_3, 10203);
  EXPECT_EQ(kNumberOf0_99_99, 9999);
  EXPECT_EQ(kNumberOf1_0_0, 10000);
}

TEST(LibraryTest, SearchEndIsWhatTheAnswerCompares) {
  // Along the tangent y = 1 the thirds tie once |x| is below about 1e-8;
  // a tie moves A, which stops there, at a distance that rounds to 1: "NO".
  double ax = 0, ay = 0;
  search_end({0, 0, 1, -3, 1, 1, 1}, &ax, &ay);
  EXPECT_EQ(ay, 1);
  EXPECT_GT(std::fabs(ax), 1e-9);
  EXPECT_LT(std::fabs(ax), 1e-7);
  EXPECT_EQ(std::sqrt(ax * ax + ay * ay), 1);
  EXPECT_EQ(full({0, 0, 1, -3, 1, 1, 1}), Answer::kNo);
  double px = 0, py = 0;
  nearest_point({0, 0, 1, -3, 1, 1, 1}, &px, &py);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 1);
  nearest_point({0, 0, 1, 2, 0, 5, 0}, &px, &py);  // clamped to the end
  EXPECT_EQ(px, 2);
  nearest_point({0, 0, 1, 3, 3, 3, 3}, &px, &py);  // a point
  EXPECT_EQ(px, 3);
}

// Reads the whole of `text` through a Reader on memory, `piece` cases a
// call; the cases read, and the failure in *error.
std::vector<Case> read_memory(const std::string& text, std::size_t piece,
                              std::string* error) {
  Reader reader(text.data(), text.size(), "zq.in");
  std::vector<Case> cases;
  std::vector<Case> buffer(piece);
  for (;;) {
    const std::size_t got = reader.read_cases(buffer.data(), piece, error);
    cases.insert(cases.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < piece) return cases;
  }
}

TEST(ReaderTest, MemoryAndFileReadAlike) {
  const std::string text =
      "4\n0 0 5 1 1 2 2\n-1.5 2.5e1 3 4 5 6 7\n1 2 3 4 5 6 7\n"
      "0 0 1 2 0 0 2\nnot read";
  std::FILE* file = file_holding(text);
  ASSERT_NE(file, nullptr);
  Reader from_file(file, "zq.in");
  int count = 0;
  std::string error;
  ASSERT_TRUE(from_file.read_count(&count, &error));
  EXPECT_EQ(count, 4);
  std::vector<Case> want(5);
  EXPECT_EQ(from_file.read_cases(want.data(), 5, &error), 4u);
  EXPECT_EQ(error, "");
  std::fclose(file);
  want.resize(4);
  EXPECT_EQ(want[1].cy, 25);
  for (const std::size_t piece : {1, 3, 4, 100}) {
    const std::vector<Case> got = read_memory(text, piece, &error);
    EXPECT_EQ(error, "") << piece;
    ASSERT_EQ(got.size(), 4u) << piece;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].cx, want[i].cx);
      EXPECT_EQ(got[i].y2, want[i].y2);
    }
  }
}

TEST(ReaderTest, FailuresGiveTheProgramsMessages) {
  struct Row {
    std::string text;
    std::size_t cases_before;
    std::string message;
  };
  const Row rows[] = {
      {"", 0, "zq.in: expected the case count, found the end of the file"},
      {"three", 0, "zq.in:1: expected the case count, found \"three\""},
      {"2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n", 1,
       "zq.in:3: case 2: expected a number, found \"five\""},
      {"1\n0 0 1e400 1 1 2 2\n", 0,
       "zq.in:2: case 1: number \"1e400\" is out of range"},
      {"5\n0 0 5 1 1 2 2\n0 0 5 1 1 2 2\n0 0 5\n", 2,
       "zq.in: ended after 2 of 5 cases"},
      {"-4\n", 0, ""},
      {"-1\n0 0 5 1 1 2 2\n", 0, ""},
  };
  for (const Row& row : rows) {
    for (const std::size_t piece : {1, 2, 10}) {
      std::string error;
      const std::vector<Case> got = read_memory(row.text, piece, &error);
      EXPECT_EQ(error, row.message) << row.text << " piece " << piece;
      EXPECT_EQ(got.size(), row.cases_before) << row.text;
    }
  }
}

TEST(ReaderTest, AFailureStays) {
  const std::string text = "3\n0 0 5 1 1 2 2\nx\n0 0 5 1 1 2 2\n";
  Reader reader(text.data(), text.size(), "cases.txt");
  std::vector<Case> cases(3);
  std::string error;
  EXPECT_EQ(reader.read_cases(cases.data(), 3, &error), 1u);
  EXPECT_EQ(error, "cases.txt:3: case 2: expected a number, found \"x\"");
  EXPECT_FALSE(reader.read_error());
  EXPECT_EQ(reader.read_cases(cases.data(), 3, &error), 0u);
  EXPECT_EQ(error, "cases.txt:3: case 2: expected a number, found \"x\"");
}

TEST(ReaderTest, NoFileAndNoBytes) {
  Reader none(static_cast<std::FILE*>(nullptr), "zq.in");
  int count = 0;
  std::string error;
  EXPECT_FALSE(none.read_count(&count, &error));
  EXPECT_EQ(error, "cannot read zq.in: no file");
  EXPECT_TRUE(none.read_error());
  Reader empty(nullptr, 0, "zq.in");
  EXPECT_FALSE(empty.read_count(&count, &error));
  EXPECT_EQ(error, "zq.in: expected the case count, found the end of the file");
  EXPECT_FALSE(empty.read_error());
}

// Misuse is refused with a message: nothing reads past what it was given.
TEST(ReaderMisuseTest, AMovedFromReaderFailsEveryCall) {
  const std::string text = "1\n0 0 5 1 1 2 2\n";
  Reader reader(text.data(), text.size(), "zq.in");
  Reader taken(std::move(reader));
  int count = 0;
  std::string error;
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_FALSE(reader.read_error());
  EXPECT_FALSE(reader.read_count(&count, &error));
  EXPECT_EQ(error, "zq::Reader: used after it was moved from");
  Case c{};
  error.clear();
  EXPECT_EQ(reader.read_cases(&c, 1, &error), 0u);
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(error, "zq::Reader: used after it was moved from");
  EXPECT_EQ(taken.read_cases(&c, 1, &error), 1u);  // the cases went along
  EXPECT_EQ(c.r, 5);
}

TEST(ReaderMisuseTest, NullDataWithASizeIsRefused) {
  Reader reader(nullptr, 200, "zq.in");
  Case c{};
  std::string error;
  EXPECT_EQ(reader.read_cases(&c, 1, &error), 0u);
  EXPECT_EQ(error, "cannot read zq.in: 200 bytes at a null pointer");
  EXPECT_TRUE(reader.read_error());
}

TEST(ReaderMisuseTest, TheCountIsReadOnce) {
  const std::string text = "2\n7 0 5 1 1 2 2\n8 0 5 1 1 2 2\n";
  for (const bool by_cases : {false, true}) {
    Reader reader(text.data(), text.size(), "zq.in");
    int count = 0;
    std::string error;
    Case c{};
    if (by_cases) {
      ASSERT_EQ(reader.read_cases(&c, 1, &error), 1u);
    } else {
      ASSERT_TRUE(reader.read_count(&count, &error));
    }
    count = -5;
    EXPECT_FALSE(reader.read_count(&count, &error));
    EXPECT_EQ(error, "zq::Reader: the case count of zq.in was read already");
    EXPECT_EQ(count, -5);
    // The reading goes on as it was.
    Case rest[3];
    EXPECT_EQ(reader.read_cases(rest, 3, &error), by_cases ? 1u : 2u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(rest[0].cx, by_cases ? 8 : 7);
  }
}

// nearest_point at every magnitude: finite, and the point that the same
// case scaled into the ordinary range gives, scaled back.
TEST(NearestPointExtremesTest, LargeAndTinySpans) {
  struct Row {
    Case c;
    double x, y;
  };
  const Row rows[] = {
      {{0, 0, 1, -1e154, 1, 1e154, 1}, 0, 1},  // the squares overflow
      {{0, 0, 1, -1e308, 3, 1e308, 3}, 0, 3},  // so does the span
      {{0, 0, 1, 1.7e308, -1e308, 1.7e308, 1e308}, 1.7e308, 0},
      {{1e300, 1e300, 1, 1e300, 0, 1e300, 2e300}, 1e300, 1e300},
      {{0, 0, 1, -1e-200, 1e-300, 1e-200, 1e-300}, 0, 1e-300},  // vanish
      {{0, 0, 1, -4e-320, 5e-324, 4e-320, 5e-324}, 0, 5e-324},  // subnormal
      {{0, 0, 1e200, -1, 2, 1, 2}, 0, 2},  // a radius beyond the range
  };
  for (const Row& row : rows) {
    double x = 0, y = 0;
    nearest_point(row.c, &x, &y);
    EXPECT_EQ(x, row.x) << row.c.x1 << " " << row.c.y1;
    EXPECT_EQ(y, row.y) << row.c.x1 << " " << row.c.y1;
  }
}

TEST(NearestPointExtremesTest, ScalingTheCaseScalesThePoint) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> value(-100, 100);
  for (int i = 0; i < 2000; ++i) {
    const Case c{value(rng), value(rng), 5,         value(rng),
                 value(rng), value(rng), value(rng)};
    double want_x = 0, want_y = 0;
    nearest_point(c, &want_x, &want_y);
    for (const int e : {-1000, -700, -400, 400, 700, 1000}) {
      Case s = c;
      for (double* v : {&s.cx, &s.cy, &s.r, &s.x1, &s.y1, &s.x2, &s.y2}) {
        *v = std::ldexp(*v, e);
      }
      double x = 0, y = 0;
      nearest_point(s, &x, &y);
      ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << i << " " << e;
      EXPECT_EQ(x, std::ldexp(want_x, e)) << i << " " << e;
      EXPECT_EQ(y, std::ldexp(want_y, e)) << i << " " << e;
    }
  }
}

// Lock-free: the handler counts, another thread looks.
std::atomic<int> alarms_taken{0};

// Whether thread `tid` of this process waits inside the system call
// `number`, as /proc tells; waits a minute at most for it to, a guard
// against a thread that never does.
bool waits_inside(pid_t tid, long number) {
  const std::string path =
      "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream state(path);
    long now = -1;  // "running" while it runs
    if (state >> now && now == number) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A caller's SIGALRM, its handler installed without SA_RESTART, interrupts
// a read that waits on a pipe: the read is tried again, not reported. The
// signal is sent once the read waits, and the case once it waits again.
TEST(ReaderTest, AReadInterruptedByASignalIsTriedAgain) {
  struct sigaction alarm_action {};
  struct sigaction saved {};
  alarms_taken = 0;
  alarm_action.sa_handler = [](int) { ++alarms_taken; };
  sigemptyset(&alarm_action.sa_mask);
  alarm_action.sa_flags = 0;  // no SA_RESTART: read() fails with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &saved), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* const in = fdopen(ends[0], "r");
  ASSERT_NE(in, nullptr);
  const pid_t reading = static_cast<pid_t>(syscall(SYS_gettid));
  const pthread_t reader_thread = pthread_self();
  bool interrupted = false;
  bool again = false;
  std::thread writer([&] {
    sigset_t alarm_signal;  // for the reading thread alone
    sigemptyset(&alarm_signal);
    sigaddset(&alarm_signal, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_signal, nullptr);
    if (waits_inside(reading, SYS_read)) {
      pthread_kill(reader_thread, SIGALRM);
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (alarms_taken == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      interrupted = alarms_taken == 1;
      again = interrupted && waits_inside(reading, SYS_read);
    }
    const std::string text = "1\n0 0 5 1 1 2 2\n";
    (void)!write(ends[1], text.data(), text.size());
    close(ends[1]);
  });
  Reader reader(in, "zq.in");
  Case c{};
  std::string error;
  EXPECT_EQ(reader.read_cases(&c, 1, &error), 1u);
  EXPECT_EQ(error, "");
  EXPECT_EQ(c.y2, 2);
  writer.join();
  EXPECT_TRUE(interrupted) << "the signal did not come while the read waited";
  EXPECT_TRUE(again) << "the read was not tried again";
  std::fclose(in);
  sigaction(SIGALRM, &saved, nullptr);
}

// A FILE that gives the bytes of one case but its last, and then fails.
std::FILE* failing_file() {
  struct Source {
    std::string text = "1\n0 0 5 1 1 2 2";
    bool given = false;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto* source = static_cast<Source*>(cookie);
    if (source->given) {
      errno = EIO;
      return -1;
    }
    source->given = true;
    const std::size_t n = std::min(size, source->text.size());
    std::copy_n(source->text.data(), n, buffer);
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    delete static_cast<Source*>(cookie);
    return 0;
  };
  return fopencookie(new Source, "r", io);
}

// A read that fails in the middle of a token is a read error, not the end
// of the token: the case is not read.
TEST(ReaderTest, AReadErrorInsideATokenIsAReadError) {
  std::FILE* const in = failing_file();
  ASSERT_NE(in, nullptr);
  Reader reader(in, "zq.in");
  Case c{};
  std::string error;
  EXPECT_EQ(reader.read_cases(&c, 1, &error), 0u);
  EXPECT_EQ(error, "cannot read zq.in: Input/output error");
  EXPECT_TRUE(reader.read_error());
  std::fclose(in);
}

// A Reader on a caller's FILE reads from where the caller's own reading
// stands, and leaves a seekable file just after the last counted case.
// A FILE on a file (read through its descriptor) and one in memory
// (fmemopen: no descriptor, read through stdio): both are left just after
// the last counted case.
TEST(ReaderCallerFileTest, ReadsOnFromTheCallersPositionAndLeavesItAfter) {
  // Small enough to lie whole in stdio's buffer after the fgets, and large
  // enough (over a block of the reader's) that the last case comes from
  // the descriptor.
  for (const int n : {2, 30000}) {
    std::string text = "# a header line\n" + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
      text += std::to_string(i) + " 0 5 1 1 2 2.25\n";
    }
    text.back() = ' ';  // the last number ends at a space, then the rest
    text += "\ttrailer 1 2 3\nlast line\n";
    for (const bool in_memory : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (in_memory ? " in memory" : " a file"));
      std::FILE* const file = in_memory
                                  ? fmemopen(text.data(), text.size(), "r")
                                  : file_holding(text);
      ASSERT_NE(file, nullptr);
      char header[64];
      ASSERT_NE(std::fgets(header, sizeof header, file), nullptr);
      EXPECT_STREQ(header, "# a header line\n");
      Reader reader(file, "cases.txt");
      std::vector<Case> cases(n + 1);
      std::string error;
      ASSERT_EQ(reader.read_cases(cases.data(), n + 1, &error),
                static_cast<std::size_t>(n))
          << error;
      EXPECT_EQ(cases[0].cx, 0);
      EXPECT_EQ(cases[n - 1].cx, n - 1);
      EXPECT_EQ(cases[n - 1].y2, 2.25);
      EXPECT_EQ(rest_of(file), " \ttrailer 1 2 3\nlast line\n");
      std::fclose(file);
    }
  }
}

// A caller's FILE whose reads fail (a directory, which fopen opens): a
// failure to read the file, named as the caller names it.
TEST(ReaderCallerFileTest, AFileWhoseReadsFailIsAReadError) {
  const testing::TempDir dir;
  std::FILE* const file = std::fopen(dir.path().c_str(), "r");
  ASSERT_NE(file, nullptr);
  Reader reader(file, "cases");
  Case c{};
  std::string error;
  EXPECT_EQ(reader.read_cases(&c, 1, &error), 0u);
  EXPECT_EQ(error, "cannot read cases: Is a directory");
  EXPECT_TRUE(reader.read_error());
  int count = 0;
  EXPECT_FALSE(reader.read_count(&count, &error));
  EXPECT_EQ(error, "cannot read cases: Is a directory");
  std::fclose(file);
}

TEST(ReaderCallerFileTest, ACountOfNoCasesLeavesTheFileAfterIt) {
  std::FILE* const file = file_holding("cases: -2 and more\n");
  ASSERT_NE(file, nullptr);
  char word[8];
  ASSERT_EQ(std::fread(word, 1, 6, file), 6u);  // "cases:"
  Reader reader(file, "cases.txt");
  int count = 1;
  std::string error;
  ASSERT_TRUE(reader.read_count(&count, &error)) << error;
  EXPECT_EQ(count, -2);
  EXPECT_EQ(rest_of(file), " and more\n");
  std::fclose(file);
}

// A pipe, its writer kept open until the test ends (or a minute passes,
// so that a read that waits for the writer is seen to, rather than hanging
// the test).
class OpenPipe {
 public:
  explicit OpenPipe(const std::string& text) {
    if (::pipe(ends_) != 0) return;
    if (::write(ends_[1], text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      return;
    }
    closer_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      timed_out_ = !done_.wait_for(lock, std::chrono::seconds(60),
                                   [this] { return finished_; });
      ::close(ends_[1]);
    });
    reading_ = ::fdopen(ends_[0], "r");
  }
  ~OpenPipe() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (closer_.joinable()) closer_.join();
    if (reading_ != nullptr) std::fclose(reading_);
  }
  OpenPipe(const OpenPipe&) = delete;
  OpenPipe& operator=(const OpenPipe&) = delete;

  std::FILE* file() const { return reading_; }
  // Whether the writer was closed by the time limit, not by the test.
  bool timed_out() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return timed_out_;
  }

 private:
  int ends_[2] = {-1, -1};
  std::FILE* reading_ = nullptr;
  std::thread closer_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool timed_out_ = false;
};

TEST(ReaderCallerFileTest, APipeIsReadFromTheCallersPositionWithoutWaiting) {
  OpenPipe pipe("header\n2\n1 0 5 1 1 2 2\n2 0 5 1 1 2 2\nmore ");
  ASSERT_NE(pipe.file(), nullptr);
  char header[16];
  ASSERT_NE(std::fgets(header, sizeof header, pipe.file()), nullptr);
  Reader reader(pipe.file(), "pipe");
  Case cases[3];
  std::string error;
  EXPECT_EQ(reader.read_cases(cases, 3, &error), 2u) << error;
  EXPECT_EQ(cases[1].cx, 2);
  EXPECT_FALSE(pipe.timed_out());  // it did not wait for the writer's end
}

TEST(ReaderCallerFileTest, StopEndsAWaitForBytes) {
  OpenPipe pipe("2\n1 0 5 1 1 2 2\n2 0 5");
  ASSERT_NE(pipe.file(), nullptr);
  int asked = 0;
  Reader reader(pipe.file(), "pipe", [&asked] { return ++asked >= 2; });
  Case cases[2];
  std::string error;
  EXPECT_EQ(reader.read_cases(cases, 2, &error), 1u);
  EXPECT_EQ(error, "cannot read pipe: Interrupted system call");
  EXPECT_TRUE(reader.read_error());
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(pipe.timed_out());
}

}  // namespace
}  // namespace zq
