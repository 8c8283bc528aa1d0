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
#include "lib/answer_stream.h"
#include "lib/caller_file.h"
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

// Takes `steps` on `batch`; false with *failure set when the run failed,
// and every failure in *all (when not null).
bool finish(Batch& batch, const RunSteps& steps, FileFailure* failure,
            std::vector<std::string>* all = nullptr) {
  const std::vector<std::string> failures =
      batch.finish(take_steps(batch, steps));
  if (all != nullptr) *all = failures;
  if (failures.empty()) return true;
  failure->message = failures.front();
  failure->of_a_file = batch.file_failed();
  return false;
}

}  // namespace

std::unique_ptr<CaseSource> caller_case_source(
    std::FILE* cases, const std::string& cases_name,
    const std::function<bool()>& stop, std::string* error) {
  const int fd = ::fileno(cases);
  if (fd >= 0) {
    return open_case_source(fd, cases_name, CaseReader::kBlockSize, error,
                            stop);
  }
  return open_case_source(
      std::make_unique<CallerFileSource>(cases, CaseReader::kBlockSize, stop),
      cases_name, CaseReader::kBlockSize, error);
}

namespace {

// caller_case_source(), its failure as the run's.
std::unique_ptr<CaseSource> case_bytes(std::FILE* cases,
                                       const std::string& cases_name,
                                       const FileOptions& options,
                                       FileFailure* failure) {
  std::string error;
  std::unique_ptr<CaseSource> source =
      caller_case_source(cases, cases_name, options.stop, &error);
  if (source == nullptr) {
    failure->message = error;
    failure->of_a_file = true;
  }
  return source;
}

// What zq_partial replies, written to memory; closed, and its bytes freed,
// however the call ends.
class ReplyStream {
 public:
  ReplyStream() : file_(open_memstream(&text_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  ~ReplyStream() {
    close();
    std::free(text_);
  }
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  std::FILE* file() const { return file_; }
  // Once closed: the bytes written.
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  const char* text() const { return text_; }
  std::size_t size() const { return size_; }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name, int answers,
                   const std::string& answers_name, FileFailure* failure,
                   std::string* reply, const FileOptions& options,
                   std::vector<std::string>* failures) {
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  const std::unique_ptr<CaseSource> source =
      case_bytes(cases, cases_name, options, failure);
  if (source == nullptr) {
    if (failures != nullptr) *failures = {failure->message};
    return false;
  }
  ReplyStream replies;
  bool ok = false;
  {
    Batch batch(program == Program::kFull ? "zq_full" : "zq_partial",
                Streams{cases, cases_name, answers, answers_name,
                        replies.file(), stderr, source.get()});
    const ParallelOptions parallel = parallel_options(options);
    const bool partial = program == Program::kPartial;
    ok = finish(
        batch,
        [&](Batch& b) {
          return checked_steps(b, *source,
                               partial ? kPartialSolver : kFullSolver, partial,
                               parallel, options.stop);
        },
        failure, failures);
  }
  replies.close();
  if (reply != nullptr) reply->assign(replies.text(), replies.size());
  return ok;
}

bool answer_file(Program program, const std::string& input,
                 const std::string& output, FileFailure* failure,
                 std::string* reply, const FileOptions& options) {
  *failure = FileFailure{};
  RunFiles files;
  std::vector<std::string> errors;
  if (!files.open(RunFiles::Names{input, output}, &errors)) {
    failure->message = errors.front();
    failure->of_a_file = true;
    return false;
  }
  bool ok =
      answer_stream(program, files.cases(), files.cases_name(), files.answers(),
                    files.answers_name(), failure, reply, options);
  std::string error;
  if (!files.close_answers(&error) && ok) {
    failure->message = error;
    failure->of_a_file = true;
    ok = false;
  }
  return ok;
}

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name,
                   std::vector<signed char>* answers, FileFailure* failure,
                   const FileOptions& options) {
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  answers->clear();
  const std::unique_ptr<CaseSource> source =
      case_bytes(cases, cases_name, options, failure);
  if (source == nullptr) return false;
  CaseReader reader(source.get(), cases_name, 1);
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

bool answer_file(Program program, const std::string& input,
                 std::vector<signed char>* answers, FileFailure* failure,
                 const FileOptions& options) {
  *failure = FileFailure{};
  answers->clear();
  RunFiles files;
  std::vector<std::string> errors;
  if (!files.open_cases(input, &errors)) {
    failure->message = errors.front();
    failure->of_a_file = true;
    return false;
  }
  return answer_stream(program, files.cases(), files.cases_name(), answers,
                       failure, options);
}

}  // namespace zq
