#include "parallel/part.h"

#include "common/answer_writer.h"
#include "common/case_reader.h"

namespace zq {

bool answer_part(ByteSource* source, const std::string& name,
                 const CaseRange& range, long line, const Solver& solver,
                 PartAnswers* out) {
  CaseReader reader(source, name, line);
  AnswerList answers;
  Batch batch(&reader, &answers);
  const bool ok =
      batch.answer_cases(range.first, range.count, range.total, solver.decide,
                         Batch::kMaxWindow, solver.unanswered);
  out->answers = std::move(answers.answers());
  out->failure = ok ? std::string() : batch.failure();
  out->read_failed = !ok && batch.read_failed();
  return ok;
}

}  // namespace zq
