#include "parallel/part.h"

#include "common/answer_writer.h"
#include "common/batch.h"

namespace zq {

bool answer_part(ByteSource* source, const std::string& name,
                 const CaseRange& range, long line, const Solver& solver,
                 PartAnswers* out) {
  CaseReader reader(source, name, line);
  return answer_part(reader, range, solver, out);
}

bool answer_part(CaseReader& reader, const CaseRange& range,
                 const Solver& solver, PartAnswers* out) {
  AnswerList answers;
  Batch batch(&reader, &answers);
  const bool ok =
      batch.answer_cases(range.first, range.count, range.total, solver.decide,
                         Batch::kMaxWindow, solver.unanswered);
  out->answers = std::move(answers.answers());
  out->failure = ok ? std::string() : batch.failure();
  // The answers go to memory: a failure of a file is one of reading it.
  out->read_failed = !ok && batch.failure_of_a_file();
  out->unread = reader.unread().size();
  return ok;
}

}  // namespace zq
