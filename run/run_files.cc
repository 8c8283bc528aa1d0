#include "run/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "run/process_state.h"

namespace zq {
namespace {

Failure failed(FailureKind kind, const std::string& file) {
  return Failure::of_file(kind, file, errno);
}

constexpr char kStandard[] = "-";

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Failure same_file_failure(const std::string& answers_name,
                          const std::string& cases_name) {
  return Failure::of_file(FailureKind::kSameFile, answers_name, 0, cases_name);
}

RunFiles::~RunFiles() {
  case_bytes_ = nullptr;
  if (answers_ >= 0) close(answers_);
  if (cases_ != nullptr) std::fclose(cases_);
}

std::string RunFiles::cases_shown_name(const std::string& name) {
  return name == kStandard ? "standard input" : name;
}

std::string RunFiles::answers_shown_name(const std::string& name) {
  return name == kStandard ? "standard output" : name;
}

bool RunFiles::open(std::vector<Failure>* errors) {
  return open(Names{}, errors);
}

bool RunFiles::open_cases(const std::string& name,
                          std::vector<Failure>* errors) {
  const bool standard_in = name == kStandard;
  cases_name_ = cases_shown_name(name);
  // Started closed, it holds /dev/null for writing, which cannot be read.
  if (standard_in && standard_descriptor_was_closed(0)) {
    errors->push_back(Failure::of_file(FailureKind::kClosed, cases_name_, 0));
    return false;
  }
  const int in_fd = standard_in
                        ? fcntl(0, F_DUPFD_CLOEXEC, 3)
                        : ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in_fd < 0) {
    errors->push_back(failed(FailureKind::kOpen, cases_name_));
    identity_known_ = !standard_in && stat(name.c_str(), &cases_identity_) == 0;
    return false;
  }
  identity_known_ = fstat(in_fd, &cases_identity_) == 0;
  cases_ = fdopen(in_fd, "r");
  if (cases_ == nullptr) {
    errors->push_back(failed(FailureKind::kOpen, cases_name_));
    close(in_fd);
    return false;
  }
  // The reader reads in blocks of its own; from a pipe, as much as it may
  // hold.
  std::setvbuf(cases_, nullptr, _IONBF, 0);
  widen_pipe(in_fd);
  return true;
}

bool RunFiles::open_answers(const std::string& name,
                            std::vector<Failure>* errors) {
  const bool standard_out = name == kStandard;
  answers_name_ = answers_shown_name(name);
  // Opened without O_TRUNC, and emptied only once it is known to be
  // another file than the case file; standard output is the caller's.
  answers_ = standard_out
                 ? fcntl(1, F_DUPFD_CLOEXEC, 3)
                 : ::open(name.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat out {};
  if (answers_ < 0 || fstat(answers_, &out) != 0) {
    errors->push_back(failed(FailureKind::kCreate, answers_name_));
    return false;
  }
  if (identity_known_ && same_file(cases_identity_, out)) {
    errors->push_back(same_file_failure(answers_name_, cases_name_));
    close(answers_);
    answers_ = -1;
    return false;
  }
  // An empty one is left as it is: emptying it again costs the kernel, and
  // marks it modified.
  if (!standard_out && S_ISREG(out.st_mode) && out.st_size > 0 &&
      ftruncate(answers_, 0) != 0) {
    errors->push_back(failed(FailureKind::kEmpty, answers_name_));
    return false;
  }
  return true;
}

bool RunFiles::open(const Names& names, std::vector<Failure>* errors) {
  // The answer file is emptied even when the case file cannot be opened.
  const bool cases_opened = open_cases(names.cases, errors);
  return open_answers(names.answers, errors) && cases_opened;
}

bool RunFiles::close_answers(Failure* error) {
  if (answers_ < 0) return true;
  const int fd = answers_;
  answers_ = -1;
  if (close(fd) == 0) return true;
  *error = failed(FailureKind::kWrite, answers_name_);
  return false;
}

}  // namespace zq
