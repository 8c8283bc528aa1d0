#include "parallel/file_chunks.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zq {
namespace {

TokenCounts counts_of(const PageBlock& bytes) {
  return count_tokens(bytes.data() + 1, bytes.data() + bytes.size(), bytes[0]);
}

}  // namespace

FileChunks::FileChunks(const FileBytes& file, off_t start, off_t end,
                       std::size_t chunk_size, long line, std::size_t window)
    : file_(file),
      start_(start),
      end_(std::max(start, end)),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)),
      line_(line),
      count_(std::max<std::uint64_t>(
          1, (static_cast<std::uint64_t>(end_ - start_) + chunk_size_ - 1) /
                 chunk_size_)),
      slots_(std::max<std::size_t>(window, 1)) {}

off_t FileChunks::end_of(std::uint64_t k) const {
  const std::uint64_t left = static_cast<std::uint64_t>(end_ - start_);
  return start_ + static_cast<off_t>(
                      std::min<std::uint64_t>(left, (k + 1) * chunk_size_));
}

int FileChunks::read(std::uint64_t k, PageBlock* bytes) const {
  const off_t from = start_ + static_cast<off_t>(k * chunk_size_) - 1;
  const std::size_t want = static_cast<std::size_t>(end_of(k) - from);
  bytes->reset(want, PageBlock::skew_of(from));
  std::size_t got = 0;
  int error = 0;
  while (got < want) {
    const ssize_t n = file_.read_at(bytes->data() + got, want - got,
                                    from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Not even the byte before: a file cut short since it was measured, or
  // one that fails there.
  if (got == 0) {
    bytes->reset(1);
    (*bytes)[0] = ' ';
  } else {
    bytes->shrink(got);
  }
  return error;
}

FileChunks::Slot& FileChunks::slot(std::uint64_t k) {
  Slot& s = slots_[k % slots_.size()];
  if (s.chunk != k) {
    if (s.bytes.holds_memory()) keep_spare(&s.bytes);
    s = Slot{};
    s.chunk = k;
  }
  return s;
}

void FileChunks::keep_spare(PageBlock* buffer) {
  if (buffer->holds_memory()) spare_.push_back(std::move(*buffer));
  *buffer = PageBlock();
}

void FileChunks::take_spare(PageBlock* buffer) {
  if (spare_.empty()) return;
  *buffer = std::move(spare_.back());
  spare_.pop_back();
}

int FileChunks::take(std::uint64_t k, PageBlock* bytes, TokenCounts* counts) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!slot(k).counted) {
    lock.unlock();
    const int error = read(k, bytes);
    const TokenCounts own = counts_of(*bytes);
    lock.lock();
    // Chunk k is in hand, so its slot is still its own.
    Slot& s = slot(k);
    if (!s.counted) {
      s.counted = true;
      s.error = error;
      s.counts = own;
      *counts = own;
      return error;
    }
    // Counted meanwhile by a thread that needed it: its read is the one.
  }
  Slot& s = slot(k);
  keep_spare(bytes);
  *bytes = std::move(s.bytes);
  s.bytes = PageBlock();
  *counts = s.counts;
  return s.error;
}

int FileChunks::phase(std::uint64_t k, PageBlock* scratch, Phase* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Back from k to the nearest chunk whose end is known, or to the
    // frontier, summing the counts on the way.
    TokenCounts sum;
    TokenCounts base = before_frontier_;
    std::uint64_t uncounted = UINT64_MAX;
    for (std::uint64_t j = k; j-- > frontier_;) {
      const Slot& s = slot(j);
      if (s.error != 0) return s.error;
      if (s.known) {
        base = s.after;
        break;
      }
      if (!s.counted) {
        uncounted = j;
        break;
      }
      sum += s.counts;
    }
    if (uncounted != UINT64_MAX) {
      // Counted here, outside the lock, rather than waited for; its bytes
      // kept for its owner, whose own read, if it makes one, is not used.
      lock.unlock();
      const int error = read(uncounted, scratch);
      const TokenCounts counts = counts_of(*scratch);
      lock.lock();
      // Unless its phase has come meanwhile, and its slot gone on.
      if (uncounted >= frontier_) {
        Slot& s = slot(uncounted);
        if (!s.counted) {
          s.counted = true;
          s.error = error;
          s.counts = counts;
          s.bytes = std::move(*scratch);
          *scratch = PageBlock();
          take_spare(scratch);
        }
      }
      continue;
    }
    out->tokens = base.tokens + sum.tokens;
    out->line = line_ + static_cast<long>(base.lines + sum.lines);
    Slot& mine = slot(k);
    // After a failed read the chunk's counts fall short: nothing past it
    // has a phase.
    if (mine.error != 0) return 0;
    mine.known = true;
    mine.after = TokenCounts{out->tokens + mine.counts.tokens,
                             base.lines + sum.lines + mine.counts.lines};
    for (;;) {
      Slot& s = slots_[frontier_ % slots_.size()];
      if (s.chunk != frontier_ || !s.known) break;
      before_frontier_ = s.after;
      ++frontier_;
    }
    return 0;
  }
}

}  // namespace zq
