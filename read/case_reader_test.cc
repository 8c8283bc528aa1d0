/*
 * Feeds case files as text to the reader and checks the cases, the failure and the reader's own
 * state that come out. Most tests go through read_all, which reads the count and then the cases in
 * order until one fails, and repeat that at several block sizes, since the result must not depend
 * on where the reads cut the bytes. Tests that need a source that fails, a pipe, or the reader's
 * state build a CaseReader directly, with the count read before any case.
 */
#include "read/case_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/number_samples.h"
#include "tests/test_files.h"

namespace zq {
namespace {

// The reader at each of these block sizes, down to one byte, so that every
// token and line end straddles a block boundary somewhere.
const std::size_t kBlockSizes[] = {1, 2, 3, 7, 64, CaseReader::kBlockSize};

// A case file's text in a temporary file.
class TextFile {
 public:
  explicit TextFile(const std::string& text)
      : file_(testing::file_holding(text)) {}
  // The reader leaves the stream open, as it stays the caller's, so it is closed here. The tests
  // declare the TextFile before the reader, which makes it the last of the two to be destroyed.
  ~TextFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// Reads `text` as a whole case file: the count and the counted cases. On a
// failure returns the cases read before it and sets *error.
std::vector<Case> read_all(const std::string& text, std::size_t block_size,
                           std::string* error) {
  TextFile file(text);
  CaseReader reader(file.get(), "zq.in", block_size);
  std::vector<Case> cases;
  int n = 0;
  Failure failure;
  // Emptied first, so that an empty string tells the caller that the count and every counted case
  // were read.
  error->clear();
  if (!reader.read_count(&n, &failure)) {
    *error = failure.message();
    return cases;
  }
  for (int i = 0; i < n; ++i) {
    // A new Case each round, kept only after a successful read: a read that fails leaves it partly
    // overwritten.
    Case c;
    if (!reader.read_case(i + 1, n, &c, &failure)) {
      *error = failure.message();
      return cases;
    }
    cases.push_back(c);
  }
  return cases;
}

// Compares values, not bits, so 0 and -0 count as the same here; EveryFormAcrossBlocks is the test
// that tells them apart.
bool same(const Case& a, const Case& b) {
  return a.cx == b.cx && a.cy == b.cy && a.r == b.r && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// The same two cases in seven layouts. The sixth also spells numbers differently (+25 for 2.5e1,
// "3." for 3, 7e0 for 7), and the last has words after the second case, which must cause no
// failure because the count says to stop before them.
TEST(CaseReaderTest, EveryLayoutReadsTheSame) {
  const Case want[] = {{0, 0, 5, 1, 1, 2, 2}, {-1.5, 2.5e1, 3, 4, 5, 6, 7}};
  const std::string layouts[] = {
      "2\n0 0 5 1 1 2 2\n-1.5 2.5e1 3 4 5 6 7\n",
      "2 0 0 5 1 1 2 2 -1.5 2.5e1 3 4 5 6 7",
      "2\n0\n0\n5\n1\n1\n2\n2\n-1.5\n2.5e1\n3\n4\n5\n6\n7\n",
      "2\r\n0 0 5 1 1 2 2\r\n-1.5 2.5e1 3 4 5 6 7\r\n",
      "2\r0 0 5 1 1 2 2\r-1.5 2.5e1 3 4 5 6 7\r",
      "  \t2\v\f0\t0 5   1 1 2 2\n\n\n-1.5 +25 3. 4 5 6 7e0   \n\n",
      "2\n0 0 5 1 1 2 2\n-1.5 2.5e1 3 4 5 6 7\nthe rest is never read",
  };
  for (const std::string& text : layouts) {
    for (const std::size_t block : kBlockSizes) {
      std::string error;
      const std::vector<Case> cases = read_all(text, block, &error);
      EXPECT_EQ(error, "") << text << " block " << block;
      // Stops the test on a wrong size, since the next lines index both cases.
      ASSERT_EQ(cases.size(), 2u) << text << " block " << block;
      EXPECT_TRUE(same(cases[0], want[0])) << text << " block " << block;
      EXPECT_TRUE(same(cases[1], want[1])) << text << " block " << block;
    }
  }
}

// Each run of zeros is 100000 long. The 1 at the end of the first long number is too far down to
// move the double from 1. The last one is 0.1 after 100000 zeros of the fraction, so with e100005
// it is 0.1e5, that is 1e4. The final 0 is an eighth number, past the one case counted.
TEST(CaseReaderTest, LongNumberAcrossBlocks) {
  const std::string digits(100000, '0');
  const std::string text = "1\n0 0 1." + digits + "1 " + digits + "1 -" +
                           digits + "2.5 0 0." + digits + "1e100005 0";
  for (const std::size_t block : kBlockSizes) {
    std::string error;
    const std::vector<Case> cases = read_all(text, block, &error);
    ASSERT_EQ(error, "") << block;
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_TRUE(same(cases[0], Case{0, 0, 1, 1, -2.5, 0, 1e4})) << block;
  }
}

TEST(CaseReaderTest, Failures) {
  struct Row {
    std::string text;
    std::size_t cases_before;
    std::string message;
  };
  // These digits are a good number until the x that follows them in the row, so the refusal comes
  // late; the message then shows the first 32 bytes and dots.
  const std::string long_token(100, '7');
  const Row rows[] = {
      {"", 0, "zq.in: expected the case count, found the end of the file"},
      {" \n\t\r\n", 0,
       "zq.in: expected the case count, found the end of the file"},
      {"three", 0, "zq.in:1: expected the case count, found \"three\""},
      {"\n\n3.5\n", 0, "zq.in:3: expected the case count, found \"3.5\""},
      {"\xef\xbb\xbf"
       "1\n0 0 1 2 2 3 3\n",
       0, "zq.in:1: expected the case count, found \"\\xef\\xbb\\xbf1\""},
      {"2147483648 0 0 1", 0,
       "zq.in:1: case count \"2147483648\" is out of range"},
      {"2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n", 1,
       "zq.in:3: case 2: expected a number, found \"five\""},
      {"2\n0 0 5 1 1 2 2\n0 0\n5 1 1 2,5 2\n", 1,
       "zq.in:4: case 2: expected a number, found \"2,5\""},
      {"1\r\n\r\n0 0 1e400 1 1 2 2\r\n", 0,
       "zq.in:3: case 1: number \"1e400\" is out of range"},
      {"1\n0 0 1 " + long_token + "x 0 0 0", 0,
       "zq.in:2: case 1: expected a number, found \"" +
           long_token.substr(0, 32) + "\"..."},
      {std::string("1\n0 0 1\0 1 1 2 2", 16), 0,
       "zq.in:2: case 1: expected a number, found \"1\\x00\""},
      // A line ends at LF, CR LF or a CR alone.
      {"1\r\r\n\n\r0 0 1 2 2 3 x", 0,
       "zq.in:5: case 1: expected a number, found \"x\""},
      {"1\r0\r0\r1\r2\r\n2\n\r3 3e", 0,
       "zq.in:8: case 1: expected a number, found \"3e\""},
      {std::string(100, ' ') + "\r\r" + std::string(100, '\t') + "+x", 0,
       "zq.in:3: expected the case count, found \"+x\""},
      {"1\n0 0 1 2 2 3 " + std::string(100000, '0') + "1e-99999-", 0,
       "zq.in:2: case 1: expected a number, found \"" + std::string(32, '0') +
           "\"..."},
      {"0x3", 0, "zq.in:1: expected the case count, found \"0x3\""},
      {"1 0 0 inf 1 1 2 2", 0,
       "zq.in:1: case 1: expected a number, found \"inf\""},
      {"1 0 0 1 1 1 2 -1e309", 0,
       "zq.in:1: case 1: number \"-1e309\" is out of range"},
      {"5\n0 0 5 1 1 2 2\n0 0 5 1 1 2 2\n0 0 5\n", 2,
       "zq.in: ended after 2 of 5 cases"},
      {"1", 0, "zq.in: ended after 0 of 1 cases"},
  };
  for (const Row& row : rows) {
    for (const std::size_t block : kBlockSizes) {
      std::string error;
      const std::vector<Case> cases = read_all(row.text, block, &error);
      EXPECT_EQ(error, row.message) << row.text << " block " << block;
      EXPECT_EQ(cases.size(), row.cases_before) << row.text;
    }
  }
}

// A failure is a value: its kind, file, line and case are its own fields,
// never read back from its message, whatever the file's name holds.
TEST(CaseReaderTest, AFailureNamesItsLineAndCaseAsFields) {
  const struct {
    std::string text;
    long line;
    int case_number;
    const char* detail;
  } kRows[] = {
      {"2\n0 0 5 1 1 2 2\n\n0 0 x 1 1 2 2\n", 4, 2,
       "expected a number, found \"x\""},
      {"\n\nthree", 3, 0, "expected the case count, found \"three\""},
      {"2 0 0 5 1 1 2 2", 0, 0, "ended after 1 of 2 cases"},
      {"", 0, 0, "expected the case count, found the end of the file"},
  };
  // Shaped like the start of a message, so a line of 9 or a case of 8 in the result would show
  // that the fields had been parsed out of the words.
  const std::string name = "cases:9: case 8: .in";
  for (const auto& row : kRows) {
    TextFile file(row.text);
    CaseReader reader(file.get(), name, 3);
    Failure failure;
    int n = 0;
    Case c;
    bool ok = reader.read_count(&n, &failure);
    // Stops at the first call that fails, so that `failure` still holds what that call set.
    for (int i = 1; ok && i <= n; ++i)
      ok = reader.read_case(i, n, &c, &failure);
    ASSERT_FALSE(ok) << row.text;
    EXPECT_EQ(failure.kind, FailureKind::kCaseFile) << row.text;
    EXPECT_EQ(failure.file, name);
    EXPECT_EQ(failure.line, row.line) << row.text;
    EXPECT_EQ(failure.case_number, row.case_number) << row.text;
    EXPECT_EQ(failure.detail, row.detail);
    // The file itself was read without trouble; what it holds is wrong.
    EXPECT_FALSE(reader.read_failed());
  }
}

// Bytes, then a read that fails with `error`.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string bytes, int error)
      : bytes_(std::move(bytes)), error_(error) {}
  // The first call hands out all the bytes and returns 0; later calls give no bytes and return the
  // errno. *data points into bytes_, so the source has to outlive the reader's use of it.
  int next(const char** data, std::size_t* size) override {
    *data = bytes_.data();
    *size = given_ ? 0 : bytes_.size();
    // Taken before given_ is set, or the first call would fail too.
    const bool failed = given_;
    given_ = true;
    return failed ? error_ : 0;
  }

 private:
  std::string bytes_;
  int error_;
  bool given_ = false;
};

TEST(CaseReaderTest, AReadThatFailsIsAFailureOfTheFileWithItsErrno) {
  FailingSource source("2\n0 0 5 1 1 2 2\n0 0", EIO);
  CaseReader reader(&source, "cases.in", 1);
  Failure failure;
  int n = 0;
  Case c;
  ASSERT_TRUE(reader.read_count(&n, &failure));
  ASSERT_TRUE(reader.read_case(1, n, &c, &failure));
  // The second "0" of case 2 touches the end of the bytes, so the reader must ask for more to know
  // whether it has ended, and meets the error. That has to come out as a failed read, not as a
  // file that ended after 1 of 2 cases.
  ASSERT_FALSE(reader.read_case(2, n, &c, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kRead);
  EXPECT_EQ(failure.error_number, EIO);
  EXPECT_EQ(failure.file, "cases.in");
  EXPECT_TRUE(failure.of_a_file());
  EXPECT_EQ(failure.message(), "cannot read cases.in: Input/output error");
}

TEST(CaseReaderTest, CaseLineIsWhereTheCaseBegins) {
  TextFile file("2\n\r\n0 0 5\n1 1 2 2\n  \r\r7 0 5 1 1 2 2");
  CaseReader reader(file.get(), "zq.in", 3);
  Failure error;
  int n = 0;
  Case c;
  ASSERT_TRUE(reader.read_count(&n, &error));
  ASSERT_TRUE(reader.read_case(1, n, &c, &error));
  EXPECT_EQ(reader.case_line(), 3);
  ASSERT_TRUE(reader.read_case(2, n, &c, &error));
  EXPECT_EQ(reader.case_line(), 7);
}

// Numbers of every form, whose ends fall everywhere against the blocks,
// read to strtod's bits.
TEST(CaseReaderTest, EveryFormAcrossBlocks) {
  std::vector<std::string> tokens;
  for (const std::string& t : testing::number_samples(7, 300)) {
    // Samples that overflow to infinity are left out, because the reader refuses them as out of
    // range.
    if (!std::isinf(std::strtod(t.c_str(), nullptr))) tokens.push_back(t);
  }
  while (tokens.size() % 7 != 0) tokens.emplace_back("0");
  const char* const gaps[] = {" ", "\n", "\r\n", "\t ", "\r", "\v", "\f"};
  std::string text = std::to_string(tokens.size() / 7) + "\n";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Adding i / 7 moves the gaps on by one with each case: field 0 is followed by a space in case
    // 0 (i = 0) and by LF in case 1 (i = 7, 8 % 7 = 1). With i % 7 alone a field would meet the
    // same gap in every case.
    text += tokens[i] + gaps[(i + i / 7) % 7];  // each gap after each field
  }
  for (const std::size_t block : {1, 2, 3, 7, 64, 4093, 65536}) {
    std::string error;
    const std::vector<Case> cases = read_all(text, block, &error);
    ASSERT_EQ(error, "") << block;
    ASSERT_EQ(cases.size(), tokens.size() / 7) << block;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Case& c = cases[i / 7];
      const double fields[] = {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2};
      const double want = std::strtod(tokens[i].c_str(), nullptr);
      // Compared as bits, so that a wrong last bit or a lost sign of zero shows.
      std::uint64_t got_bits = 0, want_bits = 0;
      std::memcpy(&got_bits, &fields[i % 7], sizeof got_bits);
      std::memcpy(&want_bits, &want, sizeof want_bits);
      ASSERT_EQ(got_bits, want_bits)
          << tokens[i].substr(0, 60) << " block " << block;
    }
  }
}

// A token is refused at the first byte that rules out a number, without
// reading on to its end: a file of a million NULs is read no further than
// the first block.
TEST(CaseReaderTest, RefusesAtTheFirstImpossibleByte) {
  // The empty head puts the NULs where the count is expected, the other one at the third number of
  // case 1.
  for (const std::string& head : {std::string(), std::string("1\n0 0 ")}) {
    TextFile file(head + std::string(1000000, '\0'));
    CaseReader reader(file.get(), "zq.in", 4096);
    Failure failure;
    int n = 0;
    Case c;
    // Whichever of the two calls fails sets `failure`; the case is tried only once the count has
    // been read.
    if (reader.read_count(&n, &failure)) reader.read_case(1, n, &c, &failure);
    const std::string error = failure.message();
    EXPECT_EQ(error.substr(0, 8), head.empty() ? "zq.in:1:" : "zq.in:2:");
    EXPECT_NE(error.find("found \"\\x00\\x00"), std::string::npos) << error;
    // The reader uses read(2) on this descriptor, so its offset tells how much was taken. The
    // bound is two blocks of 4096, against a million bytes in the file.
    EXPECT_LE(lseek(fileno(file.get()), 0, SEEK_CUR), 8192);
  }
}

// On a pipe the reader takes what has arrived: the count and a case that
// have ended are read although the writer keeps the pipe open.
TEST(CaseReaderTest, DoesNotWaitForMoreThanItNeeds) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The last LF matters: without it the final 2 would not have ended, and the reader would wait on
  // the open pipe.
  const std::string text = "1\n0 0 5 1 1 2 2\n";
  ASSERT_EQ(write(ends[1], text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  std::FILE* in = fdopen(ends[0], "r");
  // The default block is far larger than the 16 bytes written, so a reader that tried to fill it
  // would hang here.
  CaseReader reader(in, "zq.in");
  Failure error;
  int n = 0;
  Case c;
  ASSERT_TRUE(reader.read_count(&n, &error)) << error.message();
  ASSERT_TRUE(reader.read_case(1, n, &c, &error)) << error.message();
  EXPECT_TRUE(same(c, Case{0, 0, 5, 1, 1, 2, 2}));
  // Closed only now, so both reads above ran with the writer still there.
  close(ends[1]);
  std::fclose(in);
}

// A quote and a backslash are escaped like bytes that do not print, so a quoted token has no bare
// quote inside. The limit lies between 40 bytes, shown whole, and 41, cut to 32 with dots after
// the closing quote.
TEST(QuoteTokenTest, CutsAndEscapes) {
  EXPECT_EQ(quote_token("five"), "\"five\"");
  EXPECT_EQ(quote_token("a\"b\\c\td"), "\"a\\x22b\\x5cc\\x09d\"");
  EXPECT_EQ(quote_token(std::string(40, 'x')),
            '"' + std::string(40, 'x') + '"');
  EXPECT_EQ(quote_token(std::string(41, 'x')),
            '"' + std::string(32, 'x') + "\"...");
}

}  // namespace
}  // namespace zq
