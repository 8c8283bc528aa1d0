// Whole case files on many threads: the zq command's run, with its failure
// returned instead of printed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "decompress/case_source.h"
#include "lib/answer_stream.h"
#include "lib/caller_file.h"
#include "parallel/parallel_run.h"
#include "parallel/source_run.h"
#include "read/case_reader.h"
#include "run/answer_writer.h"
#include "run/directory_run.h"
#include "run/process_state.h"
#include "run/run_files.h"
#include "run/solver_run.h"
#include "solve/answer_words.h"
#include "solve/endpoint_rule.h"
#include "zq/zq.h"

namespace zq {
namespace {

// Carries over the thread count and the stop callback alone, so the block size keeps the default
// of ParallelOptions. A thread count of 0 is passed on as it is.
ParallelOptions parallel_options(const FileOptions& options) {
  ParallelOptions parallel;
  parallel.threads = options.threads;
  parallel.stop = options.stop;
  return parallel;
}

// Takes `steps` on `run`; false with *failure set when the run failed,
// and every failure in *all (when not null).
bool finish(SolverRun& run, const RunSteps& steps, FileFailure* failure,
            std::vector<Failure>* all = nullptr) {
  // The steps run first and their result is handed to run.finish, whose list of failures, not that
  // result, decides success: an empty list is a run that succeeded.
  const std::vector<Failure> failures = run.finish(take_steps(run, steps));
  if (all != nullptr) *all = failures;
  if (failures.empty()) return true;
  // The caller gets the first failure's parts, but file_failed() is asked of the run as a whole,
  // so the flag can be true while the message is about what the case file holds.
  set_file_failure(failures.front(), run.file_failed(), failure);
  return false;
}

}  // namespace

// Whether a file failed comes as its own argument because it may concern a later failure than this
// one, so it can't be worked out from failure.kind.
void set_file_failure(const Failure& failure, bool of_a_file,
                      FileFailure* out) {
  out->message = failure.message();
  out->of_a_file = of_a_file;
  out->kind = failure.kind;
  out->error_number = failure.error_number;
  out->file = failure.file;
  out->line = failure.line;
  out->case_number = failure.case_number;
}

std::unique_ptr<CaseSource> caller_case_source(
    std::FILE* cases, const std::string& cases_name,
    const std::function<bool()>& stop, Failure* error, int threads) {
  // fileno gives -1 for a stream with no descriptor behind it, such as one from fmemopen. Its
  // bytes can then be had only through stdio, which is what the CallerFileSource below is for.
  const int fd = ::fileno(cases);
  if (fd >= 0) {
    return open_case_source(fd, cases_name, CaseReader::kBlockSize, error, stop,
                            threads);
  }
  return open_case_source(
      std::make_unique<CallerFileSource>(cases, CaseReader::kBlockSize, stop),
      cases_name, CaseReader::kBlockSize, error, threads);
}

namespace {

// caller_case_source(), its failure as the run's, and as the one of
// *failures where not null.
std::unique_ptr<CaseSource> case_bytes(std::FILE* cases,
                                       const std::string& cases_name,
                                       const FileOptions& options,
                                       FileFailure* failure,
                                       std::vector<Failure>* failures) {
  Failure error;
  std::unique_ptr<CaseSource> source =
      caller_case_source(cases, cases_name, options.stop, &error,
                         run_threads(parallel_options(options)));
  // The source is opened before there is a SolverRun to record failures, so this one is put in
  // both of the caller's outputs here, always as a failure of a file.
  if (source == nullptr) {
    set_file_failure(error, true, failure);
    if (failures != nullptr) *failures = {error};
  }
  return source;
}

// What zq_partial replies, written to memory; closed, and its bytes freed,
// however the call ends.
class ReplyStream {
 public:
  // open_memstream keeps the addresses of text_ and size_ and updates them on each flush and on
  // close, so the object must stay where it is, hence no copying. file_ is declared last so that
  // the initializers of the other two run before this call rather than over what it stores.
  ReplyStream() : file_(open_memstream(&text_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  ~ReplyStream() {
    // Closing comes before the free, since fclose still flushes into the buffer and may move it.
    close();
    std::free(text_);
  }
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  std::FILE* file() const { return file_; }
  // Once closed: the bytes written.
  void close() {
    // The null check lets close() be called twice: answer_stream calls it to read the text, and
    // the destructor calls it again.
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
                   std::vector<Failure>* failures) {
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  const std::unique_ptr<CaseSource> source =
      case_bytes(cases, cases_name, options, failure, failures);
  if (source == nullptr) return false;
  ReplyStream replies;
  // The result is declared outside the block so that the run, which holds replies' stream, is
  // destroyed before that stream is closed.
  bool ok = false;
  {
    SolverRun run(program == Program::kFull ? "zq_full" : "zq_partial",
                  Streams{cases, cases_name, answers, answers_name,
                          replies.file(), stderr, source.get()});
    const ParallelOptions parallel = parallel_options(options);
    const bool partial = program == Program::kPartial;
    ok = finish(
        run,
        [&](SolverRun& b) {
          // The flag after the solver is true for zq_partial here, where a count of 3 gets a
          // reply. The overload that fills a vector passes false, as such a count is no different
          // there.
          return answer_case_source(b, *source,
                                    partial ? kPartialSolver : kFullSolver,
                                    partial, parallel, options.stop);
        },
        failure, failures);
  }
  replies.close();
  // The reply is set even when the run failed, but is left untouched when the source could not be
  // opened, since that returns earlier.
  if (reply != nullptr) reply->assign(replies.text(), replies.size());
  return ok;
}

bool answer_file(Program program, const std::string& input,
                 const std::string& output, FileFailure* failure,
                 std::string* reply, const FileOptions& options) {
  *failure = FileFailure{};
  RunFiles files;
  std::vector<Failure> errors;
  if (!files.open(RunFiles::Names{input, output}, &errors)) {
    set_file_failure(errors.front(), true, failure);
    return false;
  }
  bool ok =
      answer_stream(program, files.cases(), files.cases_name(), files.answers(),
                    files.answers_name(), failure, reply, options);
  Failure error;
  // close_answers stands first in the condition so that it is called after a failed run too. Its
  // own failure is reported only if the run succeeded, which keeps an earlier failure from being
  // overwritten.
  if (!files.close_answers(&error) && ok) {
    set_file_failure(error, true, failure);
    ok = false;
  }
  return ok;
}

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name, std::vector<Answer>* answers,
                   FileFailure* failure, const FileOptions& options,
                   std::vector<Failure>* failures) {
  const DefaultFloatingPoint environment;
  *failure = FileFailure{};
  answers->clear();
  const std::unique_ptr<CaseSource> source =
      case_bytes(cases, cases_name, options, failure, failures);
  if (source == nullptr) return false;
  CaseReader reader(source.get(), cases_name, 1);
  // The reader and the list are declared before the run, which is given pointers to them, so they
  // outlive it.
  AnswerList list;
  SolverRun run(&reader, &list);
  // With the marking solver, a case with no end inside puts a mark in the list and the run goes
  // on, instead of failing there.
  const Solver& solver =
      program == Program::kFull ? kFullSolver : kPartialMarkingSolver;
  const ParallelOptions parallel = parallel_options(options);
  const bool ok = finish(
      run,
      [&](SolverRun& b) {
        return answer_case_source(b, *source, solver, false, parallel,
                                  options.stop);
      },
      failure, failures);
  // Filled by index: push_back's emplace_back<Answer>, a member template,
  // is named with its return type zq::Answer&, which the version script's
  // zq::* would export from libzq.so where it is not inlined.
  answers->resize(list.answers().size());
  std::size_t i = 0;
  // This runs whether or not the run succeeded, so the answers before a failure reach the caller.
  // The list holds unsigned bytes, which can't hold the -1 of kNoEndInside, so the mark is
  // translated by hand; other bytes are cast as they are, 1 to kYes and 0 to kNo.
  for (const unsigned char a : list.answers()) {
    (*answers)[i++] =
        a == kNoEndInsideMark ? Answer::kNoEndInside : static_cast<Answer>(a);
  }
  return ok;
}

bool answer_file(Program program, const std::string& input,
                 std::vector<Answer>* answers, FileFailure* failure,
                 const FileOptions& options) {
  *failure = FileFailure{};
  // Cleared here as well as in answer_stream, because a case file that can't be opened returns
  // before that call and must not leave old answers behind.
  answers->clear();
  RunFiles files;
  std::vector<Failure> errors;
  if (!files.open_cases(input, &errors)) {
    set_file_failure(errors.front(), true, failure);
    return false;
  }
  return answer_stream(program, files.cases(), files.cases_name(), answers,
                       failure, options);
}

}  // namespace zq
