/*
 * Moves cases in windows from a reader through a decide function to an answer sink. A step that
 * fails returns false and leaves its cause in error_, which finish() moves into failures_ when it
 * is told ok is false. The count has to be read before cases are answered when the answer file is
 * opened late, since only then does the sink exist.
 */
#include "run/solver_run.h"

#include <algorithm>
#include <cerrno>

namespace zq {

int report_failures(std::FILE* messages, const std::string& program,
                    const std::vector<Failure>& failures) {
  for (const Failure& failure : failures) {
    std::fprintf(messages, "%s: %s\n", program.c_str(),
                 failure.message().c_str());
  }
  std::fflush(messages);
  return 1;
}

SolverRun::SolverRun(std::string program, Streams streams)
    : program_(std::move(program)),
      streams_(std::move(streams)),
      reader_(nullptr),
      answers_to_(nullptr) {
  if (!streams_.open_answers) {
    writer_.emplace(streams_.answers, streams_.answers_name);
    answers_to_ = &*writer_;
  }
  if (streams_.case_bytes != nullptr) {
    own_reader_.emplace(streams_.case_bytes, streams_.cases_name, 1);
  } else {
    own_reader_.emplace(streams_.cases, streams_.cases_name);
  }
  reader_ = &*own_reader_;
}

// With writer_ left empty, finish() flushes nothing here: writing out what the sink holds is up to
// its owner.
SolverRun::SolverRun(CaseReader* reader, AnswerSink* answers)
    : reader_(reader), answers_to_(answers) {}

bool SolverRun::read_count(int* n) {
  if (!reader_->read_count(n, &error_)) return false;
  // Null only until the first valid count, so a later call does not open the answer file again.
  if (answers_to_ == nullptr) {
    const int fd = streams_.open_answers(&error_);
    if (fd < 0) return false;
    writer_.emplace(fd, streams_.answers_name);
    answers_to_ = &*writer_;
  }
  return true;
}

bool SolverRun::answer_cases(int n, Decide decide, int window,
                             std::string_view unanswered) {
  return answer_cases(1, n, n, decide, window, unanswered);
}

bool SolverRun::answer_cases(int first, int count, int total, Decide decide,
                             int window, std::string_view unanswered) {
  window = std::clamp(window, 1, kMaxWindow);
  cases_.resize(window);
  case_lines_.resize(window);
  answers_.resize(window);
  // With first 1, count 10 and window 4, the windows start at cases 1, 5 and 9 and hold 4, 4 and
  // 2.
  for (int done = 0; done < count;) {
    const int want = std::min(window, count - done);
    const int number = first + done;  // of the window's first case
    int got = 0;
    bool read_all = true;
    while (got < want && read_all) {
      read_all = reader_->read_case(number + got, total, &cases_[got], &error_);
      if (read_all) case_lines_[got++] = reader_->case_line();
    }
    // Runs even after a failed read, with the got cases read whole (perhaps 0), so that their
    // answers are written before the run stops.
    decide(cases_.data(), got, answers_.data());
    int answered = 0;
    while (answered < got && answers_[answered] != kUnanswered) ++answered;
    // The answer file's writer called as itself, so that its lines are
    // written inline.
    if (!(writer_ ? writer_->put(answers_.data(), answered, &error_)
                  : answers_to_->put(answers_.data(), answered, &error_))) {
      return false;
    }
    // Comes before the read_all check because the unanswered case precedes the unreadable one; its
    // failure replaces that in error_. If number is 5 and answers_[1] is unanswered, one answer is
    // written and case 6 is named.
    if (answered < got) {
      error_ = reader_->case_failure(case_lines_[answered], number + answered,
                                     std::string(unanswered));
      return false;
    }
    if (!read_all) return false;
    done += got;
  }
  return true;
}

bool SolverRun::print(std::string_view text) {
  // Keeps an older errno out of the failure reported below.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), streams_.reply) == text.size() &&
      std::fflush(streams_.reply) == 0) {
    return true;
  }
  // Standard output as a stream: no file name.
  error_ = Failure::of_file(FailureKind::kWrite, "", errno);
  return false;
}

void SolverRun::add_failure(Failure failure) {
  file_failed_ = file_failed_ || failure.of_a_file();
  failures_.push_back(std::move(failure));
}

void SolverRun::replace_failures(Failure failure) {
  // Otherwise finish(false) would add the replaced failure again.
  error_ = Failure{};
  failures_.clear();
  file_failed_ = false;
  add_failure(std::move(failure));
}

std::vector<Failure> SolverRun::finish(bool ok) {
  if (!ok && error_.failed()) add_failure(error_);
  // After a failed write the writer gives that failure again: it is named
  // once.
  Failure error;
  if (writer_ && !writer_->flush(&error)) {
    if (std::find(failures_.begin(), failures_.end(), error) ==
        failures_.end()) {
      add_failure(error);
    }
    file_failed_ = true;
  }
  // Leaves failures_ empty, so first_failure() falls back to error_ from here on.
  return std::move(failures_);
}

int SolverRun::end(bool ok) {
  const std::vector<Failure> failures = finish(ok);
  if (failures.empty()) return 0;
  return report_failures(streams_.messages, program_, failures);
}

}  // namespace zq
