/*
 * Checks the reader on texts held in temporary files, mostly through read_all, which reads a whole
 * case file as a run would. The layout, long number and failure tests repeat each text at every
 * size in kBlockSizes, so a result or message that depended on where a block ends would show up.
 * The last two tests pin down the line given for a case and the way a bad token is quoted.
 */
#include "common/case_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zq {
namespace {

// The reader at each of these block sizes, down to one byte, so that every
// token and line end straddles a block boundary somewhere.
const std::size_t kBlockSizes[] = {1, 2, 3, 7, 64, CaseReader::kBlockSize};

// A case file's text in a temporary file.
class TextFile {
 public:
  explicit TextFile(const std::string& text) : file_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    // Back to the first byte for the reader; a stream also needs a reposition or flush between
    // writing and reading.
    std::rewind(file_);
  }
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
  error->clear();
  if (!reader.read_count(&n, error)) return cases;
  for (int i = 0; i < n; ++i) {
    Case c;
    // A case that fails part way is not added, so the size of the result counts whole cases only.
    if (!reader.read_case(i + 1, n, &c, error)) return cases;
    cases.push_back(c);
  }
  return cases;
}

// Exact comparison is meant: the expected values are doubles that the texts should convert to
// without any tolerance.
bool same(const Case& a, const Case& b) {
  return a.cx == b.cx && a.cy == b.cy && a.r == b.r && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

TEST(CaseReaderTest, EveryLayoutReadsTheSame) {
  const Case want[] = {{0, 0, 5, 1, 1, 2, 2}, {-1.5, 2.5e1, 3, 4, 5, 6, 7}};
  // The same two cases on separate lines, on one line without a final line feed, one number a
  // line, with CRLF ends, with mixed whitespace and other spellings (+25 for 2.5e1, 3. for 3, 7e0
  // for 7), and with text after the last counted case, which must be left alone.
  const std::string layouts[] = {
      "2\n0 0 5 1 1 2 2\n-1.5 2.5e1 3 4 5 6 7\n",
      "2 0 0 5 1 1 2 2 -1.5 2.5e1 3 4 5 6 7",
      "2\n0\n0\n5\n1\n1\n2\n2\n-1.5\n2.5e1\n3\n4\n5\n6\n7\n",
      "2\r\n0 0 5 1 1 2 2\r\n-1.5 2.5e1 3 4 5 6 7\r\n",
      "  \t2\v\f0\t0 5   1 1 2 2\n\n\n-1.5 +25 3. 4 5 6 7e0   \n\n",
      "2\n0 0 5 1 1 2 2\n-1.5 2.5e1 3 4 5 6 7\nthe rest is never read",
  };
  for (const std::string& text : layouts) {
    for (const std::size_t block : kBlockSizes) {
      std::string error;
      const std::vector<Case> cases = read_all(text, block, &error);
      EXPECT_EQ(error, "") << text << " block " << block;
      ASSERT_EQ(cases.size(), 2u) << text << " block " << block;
      EXPECT_TRUE(same(cases[0], want[0])) << text << " block " << block;
      EXPECT_TRUE(same(cases[1], want[1])) << text << " block " << block;
    }
  }
}

// Numbers of over 100000 characters outgrow every block size here but must still convert
// correctly. In the last long one the digit 1 stands 100001 places after the point, so with the
// exponent 100005 its value is 1e4.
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
  // With the x added below this makes 101 bytes, past the 40 that quote_token shows whole.
  const std::string long_token(100, '7');
  // The byte order mark is a literal of its own because a hex escape would take the 1 after it as
  // another digit. The row with a zero byte passes its length, 16, since the text would otherwise
  // end at that byte.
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

TEST(CaseReaderTest, CaseLineIsWhereTheCaseBegins) {
  TextFile file("2\n\n0 0 5\n1 1 2 2\n  \n\n7 0 5 1 1 2 2");
  CaseReader reader(file.get(), "zq.in", 3);
  std::string error;
  int n = 0;
  Case c;
  ASSERT_TRUE(reader.read_count(&n, &error));
  ASSERT_TRUE(reader.read_case(1, n, &c, &error));
  EXPECT_EQ(reader.case_line(), 3);
  ASSERT_TRUE(reader.read_case(2, n, &c, &error));
  EXPECT_EQ(reader.case_line(), 7);
}

TEST(QuoteTokenTest, CutsAndEscapes) {
  EXPECT_EQ(quote_token("five"), "\"five\"");
  EXPECT_EQ(quote_token("a\"b\\c\td"), "\"a\\x22b\\x5cc\\x09d\"");
  // 40 bytes is the longest token shown whole; one more and only 32 are kept.
  EXPECT_EQ(quote_token(std::string(40, 'x')),
            '"' + std::string(40, 'x') + '"');
  EXPECT_EQ(quote_token(std::string(41, 'x')),
            '"' + std::string(32, 'x') + "\"...");
}

}  // namespace
}  // namespace zq
