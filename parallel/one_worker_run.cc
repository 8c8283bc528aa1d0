/*
 * Answers a file's cases in sequence on a single worker thread. The source hands out the bytes
 * left over from reading the count, then blocks read from the descriptor. One case reader pulls
 * from it across all parts, so a case cut by a block or part boundary needs no rereading. The work
 * loop waits for room, answers a part, updates the progress figures and puts the answers, in that
 * order.
 */
#include "parallel/one_worker_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "parallel/part.h"
#include "read/byte_source.h"
#include "run/process_state.h"

namespace zq {
namespace {

// Cases a part: enough that a part's own cost is lost in its cases', few
// enough that a stop is heeded at once.
constexpr std::int64_t kPartCases = 32768;

}  // namespace

OneWorkerRun::Source::Source(int fd, std::string_view unread,
                             std::size_t block_size,
                             const OrderedAnswers& answers)
    : fd_(fd),
      block_size_(std::max<std::size_t>(block_size, 1)),
      block_(unread.size()),
      unread_(unread.size()),
      offset_(::lseek(fd, 0, SEEK_CUR)),
      answers_(answers) {
  // Copied, so the first block does not depend on the count reader's buffer.
  std::copy(unread.begin(), unread.end(), block_.data());
}

int OneWorkerRun::Source::next(const char** data, std::size_t* size) {
  *size = 0;
  if (unread_ > 0) {
    *data = block_.data();
    *size = unread_;
    unread_ = 0;
    return 0;
  }
  // Checked before each read of the descriptor, so a run that has ended fails the part under way
  // instead of reading on.
  if (answers_.ended()) return ECANCELED;
  // Placed as the bytes to come lie in the file's pages.
  block_.reset(block_size_, PageBlock::skew_of(offset_));
  std::size_t got = 0;
  if (const int error =
          read_waiting(fd_, block_.data(), block_.size(), {}, &got)) {
    return error;
  }
  offset_ += static_cast<off_t>(got);
  *data = block_.data();
  *size = got;
  return 0;
}

// The new reader is given the leftover bytes again, so they are taken off the base: with 100 bytes
// read and 94 unread, it starts from 6.
OneWorkerRun::OneWorkerRun(CaseReader& count_reader, int n,
                           const Solver& solver, std::size_t block_size,
                           OrderedAnswers& answers)
    : n_(n),
      solver_(solver),
      answers_(answers),
      source_(count_reader.source()->descriptor(), count_reader.unread(),
              block_size, answers),
      reader_(&source_, count_reader.name(), count_reader.line()),
      bytes_read_(count_reader.bytes_read()),
      bytes_before_(count_reader.bytes_read() - count_reader.unread().size()) {}

bool OneWorkerRun::start(WorkerThreads& workers, int* error) {
  return workers.add([this] { work(); }, error);
}

void OneWorkerRun::work() {
  use_default_floating_point();
  try {
    std::int64_t first = 1;
    for (std::uint64_t k = 0; first <= n_; ++k) {
      if (!answers_.wait_for_room(k)) return;
      // With 70000 cases the parts hold 32768, 32768 and 4464.
      const std::int64_t count = std::min(kPartCases, n_ - first + 1);
      PartAnswers result;
      const CaseRange range{static_cast<int>(first), static_cast<int>(count),
                            n_};
      const bool ok = answer_part(reader_, range, solver_, &result);
      bytes_read_ = bytes_before_ + reader_.bytes_read();
      first += count;
      const bool last = first > n_;
      if (ok && last) {
        // The source's offset counts bytes the reader holds but has not used, so they are
        // subtracted. Set before put(), which may end the run and wake the thread that waits for
        // it.
        end_of_cases_ = source_.offset() - static_cast<off_t>(result.unread);
      }
      answers_.put(k, ok, std::move(result), last);
      if (!ok) return;
    }
  } catch (const std::bad_alloc&) {
    // An exception leaving the thread would terminate the process; halting ends the run with a
    // failure instead.
    answers_.halt(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    answers_.halt(Failure::of_kind(FailureKind::kOther, e.what()));
  }
}

}  // namespace zq
