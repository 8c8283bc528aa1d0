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
  // The answers go to memory: a failure of a file is one of reading it.
  out->read_failed = !ok && batch.failure_of_a_file();
  return ok;
}

}  // namespace zq
