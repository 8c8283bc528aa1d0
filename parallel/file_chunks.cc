/*
 * Lets several threads read chunks of one file and learn how many tokens and lines come before
 * each. A worker calls read, counts its own bytes, then passes those counts to phase, which
 * publishes them in a ring of slots and adds up the slots before it. Reading uses only const
 * members and pread, so it takes no lock, while mutex_ guards the slots and the frontier.
 */
#include "parallel/file_chunks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zq {

// The division rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3. Clamping end_ to start
// keeps the unsigned difference from wrapping.
FileChunks::FileChunks(int fd, off_t start, off_t end, std::size_t chunk_size,
                       long line, std::size_t window)
    : fd_(fd),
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

int FileChunks::read(std::uint64_t k, std::vector<char>* bytes) const {
  // Starts one byte early so that the counter knows what precedes the chunk: with start_ 1 and
  // chunks of 4, chunk 1 reads from offset 4, not 5.
  const off_t from = start_ + static_cast<off_t>(k * chunk_size_) - 1;
  const std::size_t want = static_cast<std::size_t>(end_of(k) - from);
  bytes->resize(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd_, bytes->data() + got, want - got,
                              from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Not even the byte before: a file cut short since it was measured.
  if (got == 0)
    bytes->assign(1, ' ');
  else
    bytes->resize(got);
  return 0;
}

FileChunks::Slot& FileChunks::slot(std::uint64_t k) {
  Slot& s = slots_[k % slots_.size()];
  if (s.chunk != k) {
    s = Slot{};
    s.chunk = k;
  }
  return s;
}

int FileChunks::phase(std::uint64_t k, const TokenCounts& own,
                      std::vector<char>* scratch, Phase* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  {
    Slot& mine = slot(k);
    mine.counted = true;
    mine.counts = own;
  }
  for (;;) {
    // Back from k to the nearest chunk whose end is known, or to the
    // frontier, summing the counts on the way.
    TokenCounts sum;
    TokenCounts base = before_frontier_;
    std::uint64_t uncounted = UINT64_MAX;
    // Tests j before lowering it: with frontier_ 2 and k 5 it visits 4, 3, 2, and with k at the
    // frontier it visits none.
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
      // Counted here, outside the lock, rather than waited for.
      lock.unlock();
      const int error = read(uncounted, scratch);
      const TokenCounts counts =
          error != 0
              ? TokenCounts{}
              : count_tokens(scratch->data() + 1,
                             scratch->data() + scratch->size(), (*scratch)[0]);
      lock.lock();
      // Unless its phase has come meanwhile, and its slot gone on.
      if (uncounted >= frontier_) {
        Slot& s = slot(uncounted);
        // Another thread may have counted the same chunk while the lock was released; the first
        // result stays.
        if (!s.counted && s.error == 0) {
          s.error = error;
          s.counted = error == 0;
          s.counts = counts;
        }
      }
      // Starts the sum afresh, since slots and frontier may have changed while unlocked.
      continue;
    }
    out->tokens = base.tokens + sum.tokens;
    out->line = line_ + static_cast<long>(base.lines + sum.lines);
    Slot& mine = slot(k);
    mine.known = true;
    mine.after = TokenCounts{out->tokens + own.tokens,
                             base.lines + sum.lines + own.lines};
    for (;;) {
      Slot& s = slots_[frontier_ % slots_.size()];
      // Chunks finish out of order: if 1 and 2 are known when 0 completes, the frontier moves from
      // 0 to 3.
      if (s.chunk != frontier_ || !s.known) break;
      before_frontier_ = s.after;
      ++frontier_;
    }
    return 0;
  }
}

}  // namespace zq
