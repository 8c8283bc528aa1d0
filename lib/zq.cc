// The library's calls, each a thin loop over what the programs use.
#include "zq/zq.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "lib/caller_file.h"
#include "lib/finite_calls.h"
#include "read/case_reader.h"
#include "run/process_state.h"
#include "run/solver_run.h"
#include "solve/answer_words.h"
#include "solve/closed_form.h"
#include "solve/endpoint_rule.h"
#include "solve/fast_search.h"
#include "solve/full_answers.h"
#include "solve/search.h"

namespace zq {
namespace {

constexpr std::size_t kWindow = SolverRun::kMaxWindow;

}  // namespace

// Every call below runs in the default floating-point environment: a
// caller's flush-to-zero or rounding mode would change the answers.

namespace {

// The answers as each caller takes them: an Answer for <zq/zq.h>'s calls;
// for finite_calls.h's, which write into the Python module's numpy arrays,
// the same as bool (true for kYes) and as signed char (the Answer's value).
void put_full(int answer, Answer* out) {
  *out = answer == 1 ? Answer::kYes : Answer::kNo;
}
void put_full(int answer, bool* out) {
  Answer a;
  put_full(answer, &a);
  *out = a == Answer::kYes;
}
void put_partial(int answer, Answer* out) {
  *out = answer == kUnanswered ? Answer::kNoEndInside
                               : static_cast<Answer>(answer);
}
void put_partial(int answer, signed char* out) {
  Answer a;
  put_partial(answer, &a);
  *out = static_cast<signed char>(a);
}

// full() over the cases, and unless `finite` is null, whether
// endpoint_answers_finite found every window finite.
template <class Out>
void answer_full(const Case* cases, std::size_t count, Out* out, bool* finite) {
  const DefaultFloatingPoint environment;
  const SearchCases search = widest_search_variant().search;
  int answers[kWindow];
  for (std::size_t done = 0; done < count; done += kWindow) {
    const int n = static_cast<int>(std::min(kWindow, count - done));
    bool window_finite = true;
    full_answers_by(search, cases + done, n, answers, nullptr,
                    finite != nullptr ? &window_finite : nullptr);
    if (!window_finite) *finite = false;
    for (int i = 0; i < n; ++i) put_full(answers[i], &out[done + i]);
  }
}

// partial() over the cases, watched as answer_full watches them.
template <class Out>
void answer_partial(const Case* cases, std::size_t count, Out* out,
                    bool* finite) {
  const DefaultFloatingPoint environment;
  int found[kWindow];
  for (std::size_t done = 0; done < count; done += kWindow) {
    const int n = static_cast<int>(std::min(kWindow, count - done));
    if (finite == nullptr) {
      endpoint_answers(cases + done, n, found);
    } else if (!endpoint_answers_finite(cases + done, n, found)) {
      *finite = false;
    }
    for (int i = 0; i < n; ++i) put_partial(found[i], &out[done + i]);
  }
}

}  // namespace

Answer full(const Case& c) {
  const DefaultFloatingPoint environment;
  Answer answer;
  put_full(full_answer(c), &answer);
  return answer;
}

void full(const Case* cases, std::size_t count, Answer* answers) {
  answer_full(cases, count, answers, nullptr);
}

bool full_finite(const Case* cases, std::size_t count, bool* yes) {
  // True before the first window, so an empty array counts as finite.
  bool finite = true;
  answer_full(cases, count, yes, &finite);
  return finite;
}

Answer partial(const Case& c) {
  const DefaultFloatingPoint environment;
  const std::optional<int> answer = endpoint_rule(c);
  Answer out;
  put_partial(answer ? *answer : kUnanswered, &out);
  return out;
}

void partial(const Case* cases, std::size_t count, Answer* answers) {
  answer_partial(cases, count, answers, nullptr);
}

bool partial_finite(const Case* cases, std::size_t count,
                    signed char* answers) {
  bool finite = true;
  answer_partial(cases, count, answers, &finite);
  return finite;
}

void search_end(const Case& c, double* ax, double* ay) {
  const DefaultFloatingPoint environment;
  search_end_point(c, ax, ay);
}

void nearest_point(const Case& c, double* x, double* y) {
  const DefaultFloatingPoint environment;
  closest_point(c, x, y);
}

struct Reader::State {
  State(std::FILE* f, bool own, const std::string& file_name,
        std::function<bool()> stop = {})
      : file(f),
        owned(own),
        name(file_name),
        source(f != nullptr ? std::make_unique<CallerFileSource>(
                                  f, CaseReader::kBlockSize, std::move(stop))
                            : nullptr),
        reader(source.get(), file_name, 1) {}
  ~State() {
    // Only a FILE opened here over the caller's memory is owned; one the caller passed in stays
    // open.
    if (owned && file != nullptr) std::fclose(file);
  }
  // A copy would close an owned file twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::FILE* file;
  bool owned;
  std::string name;
  // Declared before reader, which is constructed from its pointer and destroyed first.
  std::unique_ptr<CallerFileSource> source;  // null without a file
  CaseReader reader;
  bool finished = false;  // the counted cases all read, the file set back

  // Once the counted cases are all read: the file set just after them.
  void finish() {
    if (finished || source == nullptr) return;
    finished = true;
    source->put_back(reader.unread().size());
  }
  int count = -1;  // -1 until the count is read
  int done = 0;
  Failure failure;  // the failure that stopped the reading, if any
  bool read_error = false;
};

Reader::Reader(std::FILE* file, const std::string& name)
    : Reader(file, name, nullptr) {}

Reader::Reader(std::FILE* file, const std::string& name,
               std::function<bool()> stop)
    : state_(std::make_unique<State>(file, false, name, std::move(stop))) {
  if (file == nullptr) {
    state_->failure =
        Failure::of_file(FailureKind::kRead, name, EBADF, "no file");
    state_->read_error = true;
  }
}

Reader::Reader(const void* data, std::size_t size, const std::string& name) {
  if (data == nullptr && size > 0) {
    state_ = std::make_unique<State>(nullptr, false, name);
    state_->failure =
        Failure::of_file(FailureKind::kRead, name, EFAULT,
                         std::to_string(size) + " bytes at a null pointer");
    state_->read_error = true;
    return;
  }
  // fmemopen only reads through the pointer in mode "r"; it wants one even
  // for no bytes.
  static char nothing;
  void* const bytes = data != nullptr ? const_cast<void*>(data) : &nothing;
  errno = 0;
  std::FILE* const file = fmemopen(bytes, size, "r");
  const int reason = errno;
  state_ = std::make_unique<State>(file, true, name);
  if (file == nullptr) {
    state_->failure = Failure::of_file(FailureKind::kRead, name, reason);
    state_->read_error = true;
  }
}

Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
// The state held before is destroyed, which closes its file if owned.
Reader& Reader::operator=(Reader&&) noexcept = default;

namespace {

constexpr const char* kMovedFrom = "zq::Reader: used after it was moved from";

}  // namespace

bool Reader::read_count(int* count, std::string* error) {
  const DefaultFloatingPoint environment;
  if (state_ == nullptr) {
    *error = kMovedFrom;
    return false;
  }
  State& s = *state_;
  if (!s.failure.failed() && s.count >= 0) {
    *error = "zq::Reader: the case count of " + s.name + " was read already";
    return false;
  }
  if (!s.failure.failed() && !s.reader.read_count(count, &s.failure)) {
    s.read_error = s.reader.read_failed();
  }
  if (s.failure.failed()) {
    *error = s.failure.message();
    return false;
  }
  s.count = std::max(*count, 0);
  s.done = 0;
  if (s.count == 0) s.finish();
  return true;
}

std::size_t Reader::read_cases(Case* cases, std::size_t max,
                               std::string* error) {
  const DefaultFloatingPoint environment;
  error->clear();
  if (state_ == nullptr) {
    *error = kMovedFrom;
    return 0;
  }
  State& s = *state_;
  int n = 0;
  if (s.count < 0 && !read_count(&n, error)) return 0;
  if (s.failure.failed()) {
    *error = s.failure.message();
    return 0;
  }
  std::size_t got = 0;
  while (got < max && s.done < s.count) {
    if (!s.reader.read_case(s.done + 1, s.count, &cases[got], &s.failure)) {
      s.read_error = s.reader.read_failed();
      *error = s.failure.message();
      return got;
    }
    ++got;
    ++s.done;
  }
  if (s.done == s.count) s.finish();
  return got;
}

bool Reader::read_error() const {
  return state_ != nullptr && state_->read_error;
}

}  // namespace zq
