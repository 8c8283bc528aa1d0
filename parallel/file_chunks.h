// The bytes of a regular case file after its count, cut by offset into
// chunks of one size, numbered from 0, each read with pread by the thread
// that answers it. A chunk's phase (the tokens that start before it and the
// line it begins on) comes by looking back, never by waiting: the counts of
// the chunks before it are summed back to the nearest one whose phase is
// known, and one of them that nobody has counted yet is counted by the
// thread that needs it.
//
// At most `window` chunks are in hand at once: chunk k may be begun only once
// the phase of every chunk up to k - window is known (a run that writes its
// parts in order, a window of them, keeps to that).
#ifndef ZQ_PARALLEL_FILE_CHUNKS_H_
#define ZQ_PARALLEL_FILE_CHUNKS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "parallel/token_count.h"

namespace zq {

class FileChunks {
 public:
  // The bytes [start, end) of descriptor `fd`, which stays the caller's, of
  // which the first is on line `line`; `start` is past the file's first
  // byte. At least one chunk, empty where start == end.
  FileChunks(int fd, off_t start, off_t end, std::size_t chunk_size, long line,
             std::size_t window);

  std::uint64_t count() const { return count_; }
  std::size_t chunk_size() const { return chunk_size_; }
  off_t end_of(std::uint64_t k) const;
  bool is_last(std::uint64_t k) const { return k + 1 == count_; }

  // Reads chunk `k`, after the byte before it, into *bytes. Returns 0 or
  // the errno of a failed read; a file cut short gives fewer bytes.
  int read(std::uint64_t k, std::vector<char>* bytes) const;

  struct Phase {
    std::uint64_t tokens = 0;  // token starts before the chunk
    long line = 0;             // the line of its first byte
  };

  // The phase of chunk `k`, whose own counts are `own`, reading and counting
  // earlier chunks into *scratch as need be. Returns 0 or the errno of a
  // failed read of an earlier chunk.
  int phase(std::uint64_t k, const TokenCounts& own, std::vector<char>* scratch,
            Phase* out);

 private:
  struct Slot {
    std::uint64_t chunk = UINT64_MAX;  // the chunk whose counts these are
    bool counted = false;
    bool known = false;  // `after` is known
    int error = 0;       // the errno of a failed read of it
    TokenCounts counts;  // its own
    TokenCounts after;   // the counts from the first chunk to its end
  };

  // Under mutex_: chunk k's slot, made its own if it held an older chunk.
  Slot& slot(std::uint64_t k);

  const int fd_;
  const off_t start_;
  const off_t end_;
  const std::size_t chunk_size_;
  const long line_;
  const std::uint64_t count_;

  std::mutex mutex_;
  std::vector<Slot> slots_;     // chunk k in slots_[k % window]
  std::uint64_t frontier_ = 0;  // every chunk before it has its phase known
  TokenCounts before_frontier_;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_FILE_CHUNKS_H_
