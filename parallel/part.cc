#include "parallel/part.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "parallel/case_tokens.h"
#include "run/answer_writer.h"
#include "run/solver_run.h"

namespace zq {
namespace {

// A source's bytes as they are, counting those of its first `limit` bytes
// as they pass.
class CountingSource : public ByteSource {
 public:
  CountingSource(ByteSource* source, std::uint64_t limit)
      : source_(source), limit_(limit) {}

  int next(const char** data, std::size_t* size) override {
    const int failure = source_->next(data, size);
    if (*size == 0) {
      if (failure != 0 && !counted()) failure_ = failure;
      ended_ = true;
      return failure;
    }
    if (seen_ < limit_) {
      const auto take = static_cast<std::size_t>(
          std::min<std::uint64_t>(*size, limit_ - seen_));
      counts_ += count_tokens(*data, *data + take, before_);
      before_ = (*data)[take - 1];
    }
    seen_ += *size;
    return 0;
  }

  // Whether every counted byte has passed (or the source has ended).
  bool counted() const { return seen_ >= limit_ || ended_; }
  // Reads the bytes left to count; 0, or the errno of a failed read.
  int count_rest() {
    while (!counted()) {
      const char* data = nullptr;
      std::size_t size = 0;
      next(&data, &size);
    }
    return failure_;
  }
  const TokenCounts& counts() const { return counts_; }

 private:
  ByteSource* source_;
  std::uint64_t limit_;
  std::uint64_t seen_ = 0;
  bool ended_ = false;
  int failure_ = 0;
  char before_ = ' ';  // the source starts at a token's start
  TokenCounts counts_;
};

// The answers of `run`, which `answers` took, and its failure, in *out.
void take_answers(const SolverRun& run, AnswerList& answers, bool ok,
                  PartAnswers* out) {
  out->answers = std::move(answers.answers());
  out->failure = ok ? Failure{} : run.failure();
}

}  // namespace

bool answer_part(ByteSource* source, const std::string& name,
                 const CaseRange& range, long line, const Solver& solver,
                 PartAnswers* out) {
  CaseReader reader(source, name, line);
  return answer_part(reader, range, solver, out);
}

bool answer_part(CaseReader& reader, const CaseRange& range,
                 const Solver& solver, PartAnswers* out) {
  AnswerList answers;
  SolverRun run(&reader, &answers);
  const bool ok =
      run.answer_cases(range.first, range.count, range.total, solver.decide,
                       SolverRun::kMaxWindow, solver.unanswered);
  take_answers(run, answers, ok, out);
  out->unread = reader.unread().size();
  return ok;
}

bool answer_counted_part(ByteSource* source, std::uint64_t size,
                         const std::string& name, long line,
                         const Solver& solver, PartAnswers* out,
                         TokenCounts* counts, int* count_errno) {
  CountingSource counted(source, size);
  CaseReader reader(&counted, name, line);
  AnswerList answers;
  SolverRun run(&reader, &answers);
  std::uint64_t answered = 0;
  bool ok = true;
  // Reads and answers the next `want` cases.
  const auto answer = [&](std::uint64_t want) {
    return run.answer_cases(static_cast<int>(answered + 1),
                            static_cast<int>(want), INT_MAX, solver.decide,
                            SolverRun::kMaxWindow, solver.unanswered);
  };
  // The cases whose first token has been counted are answered as the
  // reader brings their bytes in, a few thousand at a time.
  while (ok) {
    const std::uint64_t known = cases_begun_in(counted.counts().tokens);
    if (known > answered) {
      const std::uint64_t want =
          std::min<std::uint64_t>(known - answered, 1 << 20);
      ok = answer(want);
      answered += want;
      continue;
    }
    if (counted.counted()) break;
    // Every token counted so far is used, and the bytes read end in
    // whitespace: the next case is read to bring more in, and kept only
    // if it starts in the counted bytes (a failure of one that does not
    // is the next part's).
    ok = answer(1);
    if (cases_begun_in(counted.counts().tokens) <= answered) {
      if (ok) answers.answers().pop_back();
      ok = true;
      break;
    }
    ++answered;
  }
  take_answers(run, answers, ok, out);
  *count_errno = counted.count_rest();
  *counts = counted.counts();
  return ok;
}

}  // namespace zq
