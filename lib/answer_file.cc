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

// Passes the caller's options on unchanged, a thread count of 0 included, so both overloads of
// answer_stream run with the same thread count and stop function.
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
  // The outcome of the steps goes straight into batch.finish, and the run counts as good only when
  // the list that comes back is empty.
  const std::vector<std::string> failures =
      batch.finish(take_steps(batch, steps));
  // Set before the success test, so that a good run leaves *all empty instead of holding what an
  // earlier call put there.
  if (all != nullptr) *all = failures;
  if (failures.empty()) return true;
  // Only the first failure reaches *failure; a caller that wants the rest has to pass `all`.
  failure->message = failures.front();
  failure->of_a_file = batch.file_failed();
  return false;
}

// The bytes of the case file `cases`: where it has a descriptor, plain or
// compressed as its first bytes show (*compressed then set, for its check);
// through stdio where it has none. Null, with *failure set, when its first
// bytes cannot be read or are of a format this build does not read.
std::unique_ptr<ByteSource> case_bytes(std::FILE* cases,
                                       const std::string& cases_name,
                                       const FileOptions& options,
                                       CaseSource** compressed,
                                       FileFailure* failure) {
  *compressed = nullptr;
  const int fd = ::fileno(cases);
  // fileno gives -1 for a stream with no descriptor behind it, such as one from fmemopen, which
  // can be read only through stdio.
  if (fd < 0) {
    return std::make_unique<CallerFileSource>(cases, CaseReader::kBlockSize,
                                              options.stop);
  }
  std::string error;
  std::unique_ptr<CaseSource> source = open_case_source(
      fd, cases_name, CaseReader::kBlockSize, &error, options.stop);
  if (source == nullptr) {
    failure->message = error;
    failure->of_a_file = true;
    return nullptr;
  }
  *compressed = source.get();
  // Ownership goes to the caller, while *compressed still points at the same object, so it is
  // valid only as long as the returned pointer is kept.
  return source;
}

}  // namespace

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name, int answers,
                   const std::string& answers_name, FileFailure* failure,
                   std::string* reply, const FileOptions& options,
                   std::vector<std::string>* failures) {
  // Declared first and so destroyed last: everything below, the teardown of the batch included,
  // runs before the caller's environment comes back.
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  CaseSource* compressed = nullptr;
  const std::unique_ptr<ByteSource> source =
      case_bytes(cases, cases_name, options, &compressed, failure);
  if (source == nullptr) {
    // finish() is not reached on this path, so the list of failures is filled here.
    if (failures != nullptr) *failures = {failure->message};
    return false;
  }
  char* reply_text = nullptr;
  std::size_t reply_size = 0;
  // Collects the replies in a buffer that stdio allocates and grows; reply_text and reply_size can
  // be relied on only after a flush or close.
  std::FILE* const replies = open_memstream(&reply_text, &reply_size);
  if (replies == nullptr) throw std::bad_alloc();
  bool ok = false;
  {
    // The inner scope destroys the batch, which was given `replies`, before that stream is closed
    // below.
    Batch batch(program == Program::kFull ? "zq_full" : "zq_partial",
                Streams{cases, cases_name, answers, answers_name, replies,
                        stderr, source.get()});
    const ParallelOptions parallel = parallel_options(options);
    const bool partial = program == Program::kPartial;
    ok = finish(
        batch,
        [&](Batch& b) {
          if (compressed != nullptr) {
            return checked_steps(b, *compressed,
                                 partial ? kPartialSolver : kFullSolver,
                                 partial, parallel, options.stop);
          }
          return partial ? partial_steps_in_parallel(b, parallel)
                         : full_steps_in_parallel(b, parallel);
        },
        failure, failures);
  }
  // Closing flushes the stream and settles reply_text and reply_size, so it has to come before the
  // assign. The buffer outlives the stream and is freed separately.
  std::fclose(replies);
  // Done whatever `ok` is: once the run has started, *reply is replaced even if the run then
  // fails.
  if (reply != nullptr) reply->assign(reply_text, reply_size);
  std::free(reply_text);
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
  // close_answers stands first in the condition so that it runs after a failed run too. Its error
  // is reported only when the run was good: after a bad number in case 3, say, that message stays
  // and the close error is dropped.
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
  CaseSource* compressed = nullptr;
  const std::unique_ptr<ByteSource> source =
      case_bytes(cases, cases_name, options, &compressed, failure);
  if (source == nullptr) return false;
  CaseReader reader(source.get(), cases_name, 1);
  AnswerList list;
  Batch batch(&reader, &list);
  // The marking solver lets a case with no end inside take its place in the list as
  // kNoEndInsideMark, so the run goes on past it and indexes still match cases.
  const Solver& solver =
      program == Program::kFull ? kFullSolver : kPartialMarkingSolver;
  const ParallelOptions parallel = parallel_options(options);
  const bool ok = finish(
      batch,
      [&](Batch& b) {
        if (compressed != nullptr) {
          return checked_steps(b, *compressed, solver, false, parallel,
                               options.stop);
        }
        int n = 0;
        // The count has to be read first, as it sets n; if that fails, && skips the answering and
        // the step returns false.
        return b.read_count(&n) && answer_in_parallel(b, n, solver, parallel);
      },
      failure);
  // Not conditional on `ok`, so that a failed run still hands over the answers it reached.
  answers->reserve(list.answers().size());
  for (const unsigned char a : list.answers()) {
    // The list holds unsigned bytes, which cannot be -1, hence the separate mark: entries 1, 0,
    // kNoEndInsideMark come out as 1, 0, -1.
    answers->push_back(a == kNoEndInsideMark ? kNoEndInside
                                             : static_cast<signed char>(a));
  }
  return ok;
}

bool answer_file(Program program, const std::string& input,
                 std::vector<signed char>* answers, FileFailure* failure,
                 const FileOptions& options) {
  *failure = FileFailure{};
  // Cleared here as well as in answer_stream, because a failed open returns before that call and
  // would leave old answers in place.
  answers->clear();
  RunFiles files;
  std::vector<std::string> errors;
  if (!files.open_cases(input, &errors)) {
    failure->message = errors.front();
    failure->of_a_file = true;
    return false;
  }
  // `files` lives until this call has returned, which keeps the case stream open throughout. No
  // answer file was opened, so there is no close to check.
  return answer_stream(program, files.cases(), files.cases_name(), answers,
                       failure, options);
}

}  // namespace zq
