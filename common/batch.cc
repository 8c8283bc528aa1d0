#include "common/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zq {
namespace {

constexpr char kCaseFile[] = "zq.in";
constexpr char kAnswerFile[] = "zq.out";

std::string reason() { return std::strerror(errno); }

}  // namespace

Batch::Batch(std::string program) : program_(std::move(program)) {}

Batch::~Batch() {
  if (out_ != nullptr) std::fclose(out_);
  if (in_ != nullptr) std::fclose(in_);
}

bool Batch::open() {
  errno = 0;
  in_ = std::fopen(kCaseFile, "r");
  if (in_ == nullptr)
    error_ = "cannot open " + std::string(kCaseFile) + ": " + reason();
  errno = 0;
  out_ = std::fopen(kAnswerFile, "w");
  if (out_ == nullptr && error_.empty()) {
    error_ = "cannot create " + std::string(kAnswerFile) + ": " + reason();
  }
  if (!error_.empty()) return false;
  // Both files are read and written in blocks of their own.
  std::setvbuf(in_, nullptr, _IONBF, 0);
  std::setvbuf(out_, nullptr, _IONBF, 0);
  reader_ = std::make_unique<CaseReader>(in_, kCaseFile);
  writer_ = std::make_unique<AnswerWriter>(out_, kAnswerFile);
  return true;
}

bool Batch::read_count(int* n) { return reader_->read_count(n, &error_); }

bool Batch::answer_cases(int n, Decide decide, int window,
                         std::string_view unanswered) {
  window = std::clamp(window, 1, kMaxWindow);
  cases_.resize(window);
  case_lines_.resize(window);
  answers_.resize(window);
  for (int done = 0; done < n;) {
    const int want = std::min(window, n - done);
    int got = 0;
    bool read_all = true;
    while (got < want && read_all) {
      read_all = reader_->read_case(done + got + 1, n, &cases_[got], &error_);
      if (read_all) case_lines_[got++] = reader_->case_line();
    }
    decide(cases_.data(), got, answers_.data());
    for (int i = 0; i < got; ++i) {
      if (answers_[i] == kUnanswered) {
        error_ = reader_->at_case(case_lines_[i], done + i + 1) +
                 std::string(unanswered);
        return false;
      }
      if (!writer_->write(answers_[i], &error_)) return false;
    }
    if (!read_all) return false;
    done += got;
  }
  return true;
}

bool Batch::print(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
      std::fflush(stdout) == 0) {
    return true;
  }
  error_ = "cannot write to standard output: " + reason();
  return false;
}

bool Batch::close_answers() {
  std::string error;
  bool ok = writer_ == nullptr || writer_->flush(&error);
  if (out_ != nullptr) {
    errno = 0;
    if (std::fclose(out_) != 0 && ok) {
      error = "cannot write " + std::string(kAnswerFile) + ": " + reason();
      ok = false;
    }
    out_ = nullptr;
  }
  if (!ok && error_.empty()) error_ = error;
  return ok;
}

int Batch::fail() {
  close_answers();
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), error_.c_str());
  return 1;
}

int Batch::finish() {
  if (!close_answers()) return fail();
  return 0;
}

}  // namespace zq
