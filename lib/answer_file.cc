// Whole case files on many threads: the zq command's run, with its failure
// returned instead of printed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/answer_words.h"
#include "common/answer_writer.h"
#include "common/batch.h"
#include "common/case_reader.h"
#include "common/directory_run.h"
#include "common/endpoint_rule.h"
#include "common/process_state.h"
#include "common/run_files.h"
#include "decompress/case_source.h"
#include "decompress/checked_steps.h"
#include "parallel/parallel_run.h"
#include "zq/zq.h"

namespace zq {
namespace {

ParallelOptions parallel_options(const FileOptions& options) {
  ParallelOptions parallel;
  parallel.threads = options.threads;
  parallel.stop = options.stop;
  return parallel;
}

// Reads the case file of `files` as its first bytes show, plain or
// compressed; false with *failure set when it cannot be read.
bool read_cases(RunFiles& files, FileFailure* failure, CaseSource** made) {
  std::string error;
  std::unique_ptr<CaseSource> source =
      open_case_source(fileno(files.cases()), files.cases_name(),
                       ParallelOptions{}.block_size, &error);
  if (source == nullptr) {
    failure->message = error;
    failure->of_a_file = true;
    return false;
  }
  *made = source.get();
  files.read_cases_from(std::move(source));
  return true;
}

// Takes `steps` on `batch`; false with *failure set when the run failed.
bool finish(Batch& batch, const RunSteps& steps, FileFailure* failure) {
  const std::vector<std::string> failures =
      batch.finish(take_steps(batch, steps));
  if (failures.empty()) return true;
  failure->message = failures.front();
  failure->of_a_file = batch.file_failed();
  return false;
}

}  // namespace

bool answer_file(Program program, const std::string& input,
                 const std::string& output, FileFailure* failure,
                 std::string* reply, const FileOptions& options) {
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  RunFiles files;
  std::vector<std::string> errors;
  if (!files.open(RunFiles::Names{input, output}, &errors)) {
    failure->message = errors.front();
    failure->of_a_file = true;
    return false;
  }
  CaseSource* source = nullptr;
  if (!read_cases(files, failure, &source)) return false;
  char* reply_text = nullptr;
  std::size_t reply_size = 0;
  std::FILE* const replies = open_memstream(&reply_text, &reply_size);
  if (replies == nullptr) throw std::bad_alloc();
  bool ok = false;
  {
    Batch batch(
        program == Program::kFull ? "zq_full" : "zq_partial",
        Streams{files.cases(), files.cases_name(), files.answers(),
                files.answers_name(), replies, stderr, files.case_bytes()});
    const ParallelOptions parallel = parallel_options(options);
    ok = finish(
        batch,
        [&](Batch& b) {
          const bool partial = program == Program::kPartial;
          return checked_steps(b, *source,
                               partial ? kPartialSolver : kFullSolver, partial,
                               parallel, options.stop);
        },
        failure);
  }
  std::fclose(replies);
  if (reply != nullptr) reply->assign(reply_text, reply_size);
  std::free(reply_text);
  std::string error;
  if (!files.close_answers(&error) && ok) {
    failure->message = error;
    failure->of_a_file = true;
    ok = false;
  }
  return ok;
}

bool answer_file(Program program, const std::string& input,
                 std::vector<signed char>* answers, FileFailure* failure,
                 const FileOptions& options) {
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  answers->clear();
  RunFiles files;
  std::vector<std::string> errors;
  if (!files.open_cases(input, &errors)) {
    failure->message = errors.front();
    failure->of_a_file = true;
    return false;
  }
  CaseSource* source = nullptr;
  if (!read_cases(files, failure, &source)) return false;
  CaseReader reader(files.case_bytes(), files.cases_name(), 1);
  AnswerList list;
  Batch batch(&reader, &list);
  const Solver& solver =
      program == Program::kFull ? kFullSolver : kPartialMarkingSolver;
  const ParallelOptions parallel = parallel_options(options);
  const bool ok = finish(
      batch,
      [&](Batch& b) {
        return checked_steps(b, *source, solver, false, parallel, options.stop);
      },
      failure);
  answers->reserve(list.answers().size());
  for (const unsigned char a : list.answers()) {
    answers->push_back(a == kNoEndInsideMark ? kNoEndInside
                                             : static_cast<signed char>(a));
  }
  return ok;
}

}  // namespace zq
