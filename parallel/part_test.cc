#include "parallel/part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "read/token_count.h"
#include "solve/solver.h"

namespace zq {
namespace {

// A text handed out `piece` bytes at a time.
class PieceSource : public ByteSource {
 public:
  PieceSource(const std::string& text, std::size_t piece)
      : text_(text), piece_(piece) {}
  int next(const char** data, std::size_t* size) override {
    *data = text_.data() + at_;
    *size = std::min(piece_, text_.size() - at_);
    at_ += *size;
    return 0;
  }

 private:
  const std::string& text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Cases numbered from 0, of which every seventh token a new one starts,
// laid out `per_line` tokens a line with line end `eol`.
std::string cases_text(int cases, int per_line, const std::string& eol) {
  std::string text;
  for (int t = 0; t < 7 * cases; ++t) {
    const int c = t / 7;
    const int values[7] = {c % 5, -c % 3, 4, c % 7, 1, 1, 2 + c % 3};
    text += std::to_string(values[t % 7]);
    text += (t + 1) % per_line == 0 ? eol : (t % 3 == 0 ? "\t " : " ");
  }
  return text;
}

// Every cut of each text, read in pieces of several sizes: the cases
// answered are those whose first token starts before the cut, with the
// answers and the failure of reading exactly that many from the text's
// start; and the counts are those of the bytes before the cut, after a
// failure too. Reading ahead to see whether another case starts there
// must neither keep that case nor its failure.
TEST(AnswerCountedPartTest, AnswersTheCasesStartingInTheCountedBytes) {
  std::string bad_token = cases_text(6, 7, "\n");
  bad_token.replace(bad_token.find('4', 30), 1, "four");
  const std::string texts[] = {
      cases_text(8, 7, "\n"),              // a case a line
      cases_text(8, 10, "\n\n"),           // ten tokens a line, blank lines
      cases_text(6, 1, "\r\n"),            // a number a line
      cases_text(7, 1000, "") + "  ",      // all on one line, then whitespace
      bad_token,                           // a fault in a case between others
      cases_text(5, 7, "\n") + "1 2 3 4",  // ends within a case
  };
  for (const std::string& text : texts) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{4096}}) {
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE("piece " + std::to_string(piece) + ", cut " +
                     std::to_string(cut) + " of:\n" + text);
        const TokenCounts want_counts =
            count_tokens(text.data(), text.data() + cut, ' ');
        const int cases = static_cast<int>((want_counts.tokens + 6) / 7);
        PieceSource whole(text, 4096);
        PartAnswers want;
        const bool want_ok = answer_part(&whole, "zq.in", {1, cases, cases}, 1,
                                         kFullSolver, &want);

        PieceSource source(text, piece);
        PartAnswers got;
        TokenCounts counts;
        int count_errno = -1;
        const bool ok = answer_counted_part(
            &source, cut, "zq.in", 1, kFullSolver, &got, &counts, &count_errno);
        EXPECT_EQ(ok, want_ok);
        EXPECT_EQ(got.answers, want.answers);
        EXPECT_EQ(!got.failure.failed(), ok);
        EXPECT_EQ(counts.tokens, want_counts.tokens);
        EXPECT_EQ(counts.lines, want_counts.lines);
        EXPECT_EQ(count_errno, 0);
      }
    }
  }
}

// A source whose reads fail after `good` bytes.
class FailingSource : public ByteSource {
 public:
  FailingSource(const std::string& text, std::size_t good)
      : text_(text), good_(good) {}
  int next(const char** data, std::size_t* size) override {
    *data = text_.data() + at_;
    *size = std::min<std::size_t>(8, good_ - at_);
    at_ += *size;
    return *size == 0 ? 5 : 0;  // EIO
  }

 private:
  const std::string& text_;
  std::size_t good_;
  std::size_t at_ = 0;
};

// A read that fails before the counted bytes end leaves the counts short:
// its errno says so. One that fails after them is only the answers'.
TEST(AnswerCountedPartTest, AFailedReadOfTheCountedBytesIsReported) {
  const std::string text = cases_text(4, 7, "\n");
  for (const std::size_t good : {std::size_t{20}, text.size() - 3}) {
    FailingSource source(text, good);
    PartAnswers got;
    TokenCounts counts;
    int count_errno = 0;
    const std::uint64_t counted = good < 30 ? text.size() : good - 5;
    EXPECT_FALSE(answer_counted_part(&source, counted, "zq.in", 1, kFullSolver,
                                     &got, &counts, &count_errno));
    EXPECT_TRUE(got.failure.of_a_file());
    EXPECT_EQ(count_errno, good < 30 ? 5 : 0);
  }
}

}  // namespace
}  // namespace zq
