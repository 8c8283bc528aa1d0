#include "parallel/case_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "read/whitespace.h"

namespace zq {
namespace {

// What a splitter made of a text: its parts, as they were opened, given
// bytes and closed, and what it told of the cases' end.
struct Cut {
  struct Part {
    std::uint64_t index;
    CaseRange range;
    long line;
    std::string bytes;
    bool closed = false;
    int read_errno = 0;
  };
  std::vector<Part> parts;
  std::vector<std::uint64_t> ends;  // each cases_end told
  bool done = false;
  bool stopped = false;  // take returned false
};

// Keeps what it is given, checking the order of the calls: one part open
// at a time, bytes only to an open one. Refuses to open part `refuse`.
class Recorder : public CaseSplitter::Parts {
 public:
  Recorder(Cut* cut, std::uint64_t refuse) : cut_(cut), refuse_(refuse) {}

  bool open_part(std::uint64_t index, const CaseRange& range,
                 long line) override {
    EXPECT_FALSE(open_) << "part " << index << " opened with one open";
    EXPECT_TRUE(cut_->ends.empty()) << "a part opened after the cases' end";
    if (index == refuse_) return false;
    cut_->parts.push_back(Cut::Part{index, range, line, {}});
    open_ = true;
    return true;
  }
  void add_bytes(const char* data, std::size_t size) override {
    EXPECT_TRUE(open_) << "bytes with no part open";
    EXPECT_GT(size, 0u);
    if (open_) cut_->parts.back().bytes.append(data, size);
  }
  void close_part(int read_errno) override {
    EXPECT_TRUE(open_) << "closed with no part open";
    if (!open_) return;
    cut_->parts.back().closed = true;
    cut_->parts.back().read_errno = read_errno;
    open_ = false;
  }
  void cases_end(std::uint64_t bytes) override { cut_->ends.push_back(bytes); }

 private:
  Cut* cut_;
  const std::uint64_t refuse_;
  bool open_ = false;
};

// `text`, the bytes after a count of `n` that ends on `line`, given in
// blocks of `block` bytes, each in a buffer of its own as the reader's
// are, until the splitter is done; else the end of the file, for
// `eof_errno`.
Cut cut_in_blocks(const std::string& text, int n, long line, std::size_t block,
                  int eof_errno = 0, std::uint64_t refuse = UINT64_MAX) {
  Cut cut;
  Recorder parts(&cut, refuse);
  CaseSplitter splitter(n, line, block, parts);
  for (std::size_t at = 0; at < text.size() && !cut.done; at += block) {
    const std::size_t size = std::min(block, text.size() - at);
    const std::vector<char> bytes(text.begin() + static_cast<long>(at),
                                  text.begin() + static_cast<long>(at + size));
    if (!splitter.take(bytes.data(), bytes.size(), &cut.done)) {
      cut.stopped = true;
      return cut;
    }
  }
  if (!cut.done) splitter.end_of_file(eof_errno);
  return cut;
}

// Where the tokens of `text` start and end, as the case reader takes them:
// runs of bytes that are not whitespace, the first not one when it goes on
// from the count (the byte before the text).
struct Tokens {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
};

Tokens tokens_of(const std::string& text) {
  Tokens t;
  bool in_token = true;  // the count's
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool space = is_space(text[i]);
    if (!space && !in_token) t.starts.push_back(i);
    if (space && in_token && !t.starts.empty() &&
        t.ends.size() < t.starts.size()) {
      t.ends.push_back(i);
    }
    in_token = !space;
  }
  if (t.ends.size() < t.starts.size()) t.ends.push_back(text.size());
  return t;
}

// The line that byte `at` of `text` is on, the text's first on `line`: a
// line ends at LF, at CR LF (once) and at a CR alone.
long line_at(const std::string& text, std::size_t at, long line) {
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')))
      ++line;
  }
  return line;
}

struct Text {
  const char* what;
  int n;
  std::string text;  // after the count
  long line = 1;     // the count's last line
};

std::vector<Text> texts() {
  std::vector<Text> rows = {
      {"three cases a line", 3,
       "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n"},
      {"CR LF line ends", 3,
       "\r\n0 0 5 1 1 2 2\r\n0 0 5 1 1 10 10\r\n0 0 1 2 0 0 2\r\n"},
      {"CR line ends", 2, "\r0 0 5 1 1 2 2\r0 0 5 1 1 10 10\r"},
      {"a token a line", 2, "\n0\n0\n5\n1\n1\n2\n2\n0\n0\n5\n1\n1\n10\n10\n"},
      {"cases across lines", 2, "\n0 0 5\n1 1 2 2 0\n0 5 1\r\n1 10 10\n"},
      {"blank lines and whitespace first, the count on line 3", 2,
       "  \n\r\n \t\v\f 0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n", 3},
      {"more lines after the counted cases", 2,
       "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\nnot a case\n1 2 3\n"},
      {"the next token just after the last case's line end", 1,
       "\n0 0 5 1 1 2 2\nx"},
      {"trailing whitespace", 2,
       "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10 \t \r\n\n  \n"},
      {"no final line end", 2, "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10"},
      {"fewer cases than counted, the last cut short", 3,
       "\n0 0 5 1 1 2 2\n0 0 5"},
      {"fewer cases than counted, whole", 4,
       "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n"},
      {"nothing after the count", 2, ""},
      {"whitespace alone after the count", 2, " \n\r\n\t"},
      {"tokens that are no numbers, and long ones", 2,
       "\nx y z 0.000000000000000000000000000000000001 -1e-300 +. ?\n"
       "1111111111111111111111111111111111111111 2 3 4 5 6 7\n"},
  };
  // Many cases, of numbers of many lengths and lines of many ends, so that
  // parts hold several cases.
  Text many{"sixty cases", 60, "\n"};
  unsigned seed = 12345;
  for (int i = 0; i < 60 * 7; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned v = (seed >> 16) % 1000;
    many.text += std::to_string(static_cast<int>(v) - 500);
    if (v % 3 == 0) many.text += ".25";
    const char* const gaps[] = {" ", "\t", "  ", "\n", "\r\n", " \r\n\n"};
    many.text += i % 7 == 6 ? gaps[3 + v % 3] : gaps[v % 3];
  }
  rows.push_back(many);
  return rows;
}

// Every text cut in blocks of every size from 1 to past its length: the
// parts, in order, begin at their first case's first token, with its
// number and line, take the cases on from the part before, and joined give
// the text from the first case's first token to the cases' end, which is
// past the last counted token's end and not past the next token's start,
// where the text shows it; else at the end of the file, of which the part
// open then and the one that takes the cases left are told.
TEST(CaseSplitterTest, EveryBlockSizeCutsAtWholeCases) {
  bool parts_of_several_cases = false;
  for (const Text& row : texts()) {
    const Tokens tokens = tokens_of(row.text);
    const std::size_t need = 7 * static_cast<std::size_t>(row.n);
    const std::size_t have = tokens.starts.size();
    // Whether the text shows where the counted cases end: the token after
    // them, or whitespace after their last.
    const bool shows_end =
        have > need ||
        (have == need && tokens.ends[need - 1] < row.text.size());
    for (std::size_t block = 1; block <= row.text.size() + 2; ++block) {
      for (const int eof_errno : {0, EIO}) {
        SCOPED_TRACE(std::string(row.what) + ", blocks of " +
                     std::to_string(block) + ", ended by errno " +
                     std::to_string(eof_errno));
        const Cut cut =
            cut_in_blocks(row.text, row.n, row.line, block, eof_errno);
        ASSERT_FALSE(cut.stopped);
        ASSERT_FALSE(cut.parts.empty());
        EXPECT_EQ(cut.done, shows_end);
        std::size_t end = row.text.size();
        if (shows_end) {
          ASSERT_EQ(cut.ends.size(), 1u);
          end = cut.ends[0];
          EXPECT_GT(end, tokens.ends[need - 1]);
          EXPECT_LE(end, have > need ? tokens.starts[need] : row.text.size());
        } else {
          EXPECT_TRUE(cut.ends.empty());
        }
        std::string joined;
        for (std::size_t i = 0; i < cut.parts.size(); ++i) {
          const Cut::Part& part = cut.parts[i];
          const bool last = i + 1 == cut.parts.size();
          SCOPED_TRACE("part " + std::to_string(i));
          EXPECT_EQ(part.index, i);
          EXPECT_TRUE(part.closed);
          EXPECT_EQ(part.range.total, row.n);
          EXPECT_GE(part.range.count, 1);
          EXPECT_LE(part.range.first + part.range.count - 1, row.n);
          EXPECT_EQ(part.range.first, i == 0
                                          ? 1
                                          : cut.parts[i - 1].range.first +
                                                cut.parts[i - 1].range.count);
          parts_of_several_cases =
              parts_of_several_cases || part.range.count > 1;
          const std::size_t first =
              7 * static_cast<std::size_t>(part.range.first - 1);
          if (first >= have) {
            // The cases left at the end of the file: no bytes.
            EXPECT_TRUE(last);
            EXPECT_FALSE(cut.done);
            EXPECT_EQ(part.bytes, "");
            EXPECT_EQ(part.line, line_at(row.text, row.text.size(), row.line));
            EXPECT_EQ(part.read_errno, eof_errno);
            continue;
          }
          // From its first token to the next part's, or to the end.
          const std::size_t from = tokens.starts[first];
          const std::size_t next_first =
              last ? have
                   : 7 * static_cast<std::size_t>(cut.parts[i + 1].range.first -
                                                  1);
          const std::size_t to =
              next_first < have ? tokens.starts[next_first] : end;
          EXPECT_EQ(part.bytes, row.text.substr(from, to - from));
          EXPECT_EQ(part.line, line_at(row.text, from, row.line));
          // Open at the end of the file: the last, or the one before the
          // cases left.
          const bool open_at_end = !cut.done && next_first >= have;
          EXPECT_EQ(part.read_errno, open_at_end ? eof_errno : 0);
          joined += part.bytes;
        }
        if (have > 0) {
          EXPECT_EQ(joined,
                    row.text.substr(tokens.starts[0], end - tokens.starts[0]));
        }
        // Every counted case in a part, where the text holds them all.
        if (have >= need) {
          const CaseRange& r = cut.parts.back().range;
          EXPECT_EQ(r.first + r.count - 1, row.n);
        }
      }
    }
  }
  EXPECT_TRUE(parts_of_several_cases);
}

// A part that cannot open (the run has ended) stops the cut at once: no
// bytes go anywhere after it.
TEST(CaseSplitterTest, APartThatCannotOpenStopsTheCut) {
  const std::string text = "\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";
  for (const std::size_t block :
       {std::size_t{1}, std::size_t{16}, text.size()}) {
    const Cut cut = cut_in_blocks(text, 3, 1, block, 0, 1);
    EXPECT_TRUE(cut.stopped) << block;
    ASSERT_EQ(cut.parts.size(), 1u) << block;
    EXPECT_TRUE(cut.parts[0].closed) << block;
    EXPECT_EQ(cut.parts[0].bytes, "0 0 5 1 1 2 2\n") << block;
    EXPECT_TRUE(cut.ends.empty()) << block;
  }
}

}  // namespace
}  // namespace zq
