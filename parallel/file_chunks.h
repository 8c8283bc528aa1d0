// The bytes of a regular case file after its count, cut by offset into
// chunks of one size, numbered from 0, each read with pread by the thread
// that answers it. A chunk's phase (the tokens that start before it and the
// line it begins on) comes by looking back, never by waiting: the counts of
// the chunks before it are summed back to the nearest one whose phase is
// known, and one of them that nobody has counted yet is counted by the
// thread that needs it. A chunk is counted and answered from one read of
// it: the read counted first is the chunk's for every phase, and its bytes
// are the ones its owner answers, even where the owner has read the chunk
// too (so that a file rewritten in place while it is read holds, chunk by
// chunk, the cases their counts say).
//
// At most `window` chunks are in hand at once: chunk k may be begun only once
// the phase of every chunk up to k - window is known (a run that writes its
// parts in order, a window of them, keeps to that).
#ifndef ZQ_PARALLEL_FILE_CHUNKS_H_
#define ZQ_PARALLEL_FILE_CHUNKS_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "read/page_block.h"
#include "read/token_count.h"

namespace zq {

// A regular file's bytes by offset: pread(2) on a descriptor, which stays
// the caller's (and, in tests, stand-ins that fail or change).
class FileBytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  virtual ~FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // As pread(2): the bytes read at `offset`, 0 at the end, -1 with errno.
  virtual ssize_t read_at(char* buffer, std::size_t size, off_t offset) const {
    return ::pread(fd_, buffer, size, offset);
  }

 private:
  const int fd_;
};

class FileChunks {
 public:
  // The bytes [start, end) of `file`, which stays the caller's, of which
  // the first is on line `line`; `start` is past the file's first byte. At
  // least one chunk, empty where start == end.
  FileChunks(const FileBytes& file, off_t start, off_t end,
             std::size_t chunk_size, long line, std::size_t window);

  std::uint64_t count() const { return count_; }
  std::size_t chunk_size() const { return chunk_size_; }
  off_t start_of(std::uint64_t k) const {
    return start_ + static_cast<off_t>(k * chunk_size_);
  }
  off_t end_of(std::uint64_t k) const;
  bool is_last(std::uint64_t k) const { return k + 1 == count_; }

  // Reads chunk `k`, after the byte before it, into *bytes, each byte as
  // far past a page's start as it is in the file's page. Returns 0, or
  // the errno of the read that failed after the bytes given (at least the
  // byte before, a space where it could not be read); a file cut short
  // gives fewer bytes.
  int read(std::uint64_t k, PageBlock* bytes) const;

  // Chunk `k`'s bytes, after the byte before it, into *bytes, and their
  // counts into *counts, by its owner, once: read here, or where a thread
  // that needed its counts has read and counted them, those bytes, which
  // take the place of *bytes (whose buffer is kept for another read).
  // Returns what read() returned for them: 0, or the errno of the read that
  // failed after them.
  int take(std::uint64_t k, PageBlock* bytes, TokenCounts* counts);

  struct Phase {
    std::uint64_t tokens = 0;  // token starts before the chunk
    long line = 0;             // the line of its first byte
  };

  // The phase of chunk `k`, once its owner has taken it, reading and
  // counting earlier chunks into *scratch as need be (which may leave
  // *scratch another buffer). Returns 0, or the errno of a failed read of
  // an earlier chunk. A chunk whose own read failed has its phase, but none
  // that follows it has one.
  int phase(std::uint64_t k, PageBlock* scratch, Phase* out);

 private:
  struct Slot {
    std::uint64_t chunk = UINT64_MAX;  // the chunk whose counts these are
    bool counted = false;  // `counts` and `error` are of its one read
    bool known = false;    // `after` is known
    int error = 0;         // the errno of the read that failed after `bytes`
    TokenCounts counts;    // its own
    TokenCounts after;     // the counts from the first chunk to its end
    // The bytes counted, where a thread other than its owner read them,
    // until the owner takes them.
    PageBlock bytes;
  };

  // Under mutex_: chunk k's slot, made its own if it held an older chunk.
  Slot& slot(std::uint64_t k);
  // Under mutex_: *buffer moved to the spare buffers (left empty), and one
  // of them, where there is one, moved into *buffer.
  void keep_spare(PageBlock* buffer);
  void take_spare(PageBlock* buffer);

  const FileBytes& file_;
  const off_t start_;
  const off_t end_;
  const std::size_t chunk_size_;
  const long line_;
  const std::uint64_t count_;

  std::mutex mutex_;
  std::vector<Slot> slots_;  // chunk k in slots_[k % window]
  // Buffers that a read of a chunk by a thread other than its owner freed.
  std::vector<PageBlock> spare_;
  std::uint64_t frontier_ = 0;  // every chunk before it has its phase known
  TokenCounts before_frontier_;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_FILE_CHUNKS_H_
