#include "parallel/file_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "parallel/case_tokens.h"
#include "read/byte_source.h"
#include "run/process_state.h"

namespace zq {
namespace {

// A part's bytes: from its start to its chunk's end, and then on through
// the file with pread into *tail, for as long as its reader asks (the tail
// of its last case, mostly a few bytes), until the run ends; or, where the
// chunk's read failed after its bytes, that failure. The reads past the
// chunk start small and double up to the chunk's size, so that a part's
// tail costs about what it holds.
class ChunkSource : public ByteSource {
 public:
  static constexpr std::size_t kFirstTail = 4096;

  ChunkSource(const FileBytes& file, const char* first, const char* last,
              off_t after, int failed_after, std::size_t most, PageBlock* tail,
              const OrderedAnswers& answers)
      : file_(file),
        first_(first),
        last_(last),
        at_(after),
        failed_after_(failed_after),
        most_(most),
        tail_(tail),
        answers_(answers) {}

  int next(const char** data, std::size_t* size) override {
    *size = 0;
    if (first_ != last_) {
      *data = first_;
      *size = static_cast<std::size_t>(last_ - first_);
      first_ = last_;
      return 0;
    }
    if (failed_after_ != 0) return failed_after_;
    if (answers_.ended()) return ECANCELED;
    tail_->reset(want_, PageBlock::skew_of(at_));
    ssize_t got = 0;
    do {
      got = file_.read_at(tail_->data(), want_, at_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno;
    at_ += got;
    want_ = std::min(2 * want_, std::max(most_, kFirstTail));
    *data = tail_->data();
    *size = static_cast<std::size_t>(got);
    return 0;
  }

  // The offset just after the bytes given.
  off_t offset() const { return at_; }

 private:
  const FileBytes& file_;
  const char* first_;
  const char* const last_;
  off_t at_;
  const int failed_after_;
  const std::size_t most_;
  std::size_t want_ = kFirstTail;
  PageBlock* tail_;
  const OrderedAnswers& answers_;
};

}  // namespace

FileRun::FileRun(const FileBytes& file, std::string name, off_t start,
                 off_t end, long line, int n, const Solver& solver,
                 std::size_t chunk_size, OrderedAnswers& answers)
    : file_(file),
      name_(std::move(name)),
      start_(start),
      n_(static_cast<std::uint64_t>(n)),
      solver_(solver),
      answers_(answers),
      chunks_(file, start, end, chunk_size, line, answers.window()) {}

bool FileRun::start(WorkerThreads& workers, int* error) {
  const std::uint64_t wanted =
      std::min<std::uint64_t>(chunks_.count(), workers.most());
  for (std::uint64_t i = 0; i < wanted; ++i) {
    if (!workers.add([this] { work(); }, error)) return i > 0;
  }
  return true;
}

void FileRun::work() {
  use_default_floating_point();
  try {
    PageBlock bytes;
    PageBlock scratch;
    for (;;) {
      const std::uint64_t k = next_chunk_++;
      if (k >= chunks_.count() || k > last_needed_) return;
      if (!answers_.wait_for_room(k)) return;
      answer_chunk(k, &bytes, &scratch);
    }
  } catch (const std::bad_alloc&) {
    answers_.halt(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    answers_.halt(Failure::of_kind(FailureKind::kOther, e.what()));
  }
}

void FileRun::answer_chunk(std::uint64_t k, PageBlock* bytes,
                           PageBlock* scratch) {
  PartAnswers result;
  const auto fail_reading = [&](int error) {
    result.failure = Failure::of_file(FailureKind::kRead, name_, error);
    answers_.put(k, false, std::move(result), false);
  };
  // The chunk's bytes, and its counts, of the one read that every phase
  // uses; where that read failed after them, `failed` its errno.
  TokenCounts own;
  const int failed = chunks_.take(k, bytes, &own);
  bytes_read_ += bytes->size() - 1;
  const char* const chunk_first = bytes->data() + 1;
  const char* const chunk_last = bytes->data() + bytes->size();
  FileChunks::Phase phase;
  if (const int error = chunks_.phase(k, scratch, &phase)) {
    return fail_reading(error);
  }
  // The cases whose first token starts here; in the last chunk, all that
  // are left, so that a file short of cases ends in it.
  const std::uint64_t begin = std::min(n_, cases_begun_in(phase.tokens));
  const std::uint64_t end =
      chunks_.is_last(k)
          ? n_
          : std::min(n_, cases_begun_in(phase.tokens + own.tokens));
  const bool last = end == n_;
  if (last) {
    std::uint64_t seen = last_needed_;
    while (k < seen && !last_needed_.compare_exchange_weak(seen, k)) {
    }
  }
  if (begin == end) {
    // After a failed read, the cases that follow are not known: the run
    // stops here, unless they have all been answered.
    if (failed != 0 && !last) return fail_reading(failed);
    answers_.put(k, true, std::move(result), last);
    return;
  }
  TokenCounts before;
  const char* start =
      find_token(chunk_first, chunk_last, (*bytes)[0],
                 tokens_of_cases(begin) - phase.tokens, &before);
  // None in the last chunk: the part starts at the file's end.
  if (start == nullptr) start = chunk_last;
  const off_t after_bytes =
      chunks_.start_of(k) + static_cast<off_t>(bytes->size() - 1);
  ChunkSource source(file_, start, chunk_last, after_bytes, failed,
                     chunks_.chunk_size(), scratch, answers_);
  const CaseRange range{static_cast<int>(begin + 1),
                        static_cast<int>(end - begin), static_cast<int>(n_)};
  bool ok = answer_part(&source, name_, range,
                        phase.line + static_cast<long>(before.lines), solver_,
                        &result);
  // Every case that starts before the failure answered, the next (not
  // among them) cannot be read.
  if (ok && failed != 0 && !last) {
    ok = false;
    result.failure = Failure::of_file(FailureKind::kRead, name_, failed);
  }
  if (ok && last) {
    end_of_cases_ = source.offset() - static_cast<off_t>(result.unread);
  }
  answers_.put(k, ok, std::move(result), last);
}

}  // namespace zq
