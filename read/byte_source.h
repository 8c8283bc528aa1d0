// Where the case reader's bytes come from. Each call gives the bytes that are
// there, waiting only while there are none, so that a reader of a pipe never
// waits for bytes it does not need.
#ifndef ZQ_READ_BYTE_SOURCE_H_
#define ZQ_READ_BYTE_SOURCE_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "read/failure.h"

namespace zq {

// An allocator of memory that starts on a page (of 4 KiB), for reads to
// fill. Where what the kernel copies starts on a page (a file's pages in the
// page cache, a pipe's), it copies into memory a few bytes past a page's
// start, where malloc puts a large block (16 bytes past), several times
// slower than into memory on a page's start: its stores then fall just
// ahead of its loads in the page (4K aliasing). Throws std::bad_alloc.
template <typename T>
class PageAligned {
 public:
  using value_type = T;
  static constexpr std::size_t kPage = 4096;

  PageAligned() = default;
  template <typename U>
  explicit PageAligned(const PageAligned<U>& /*other*/) {}

  T* allocate(std::size_t n) {
    if (n > (static_cast<std::size_t>(PTRDIFF_MAX) - kPage) / sizeof(T)) {
      throw std::bad_alloc();
    }
    // aligned_alloc takes a multiple of the alignment.
    const std::size_t bytes = (n * sizeof(T) + kPage - 1) / kPage * kPage;
    void* const memory = std::aligned_alloc(kPage, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t /*n*/) { std::free(memory); }

  friend bool operator==(const PageAligned& /*a*/, const PageAligned& /*b*/) {
    return true;
  }
  friend bool operator!=(const PageAligned& /*a*/, const PageAligned& /*b*/) {
    return false;
  }
};

// Bytes for reads to fill, from their first on a page's start.
template <typename T>
using PageAlignedBytes = std::vector<T, PageAligned<T>>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Sets *data and *size to the next bytes, which stay valid until the next
  // call. Returns 0 with *size 0 at the end, or with *size 0 the errno of a
  // failed read or a DecodeFailure.
  virtual int next(const char** data, std::size_t* size) = 0;

  // A descriptor that the next bytes may be read from directly, with
  // read(2), instead of through next(); -1 where there is none.
  virtual int descriptor() const { return -1; }

  // Whether next_into() makes the next bytes in a caller's buffer (a
  // decompressor, which makes them), so that they need not be copied out
  // of the source's own.
  virtual bool makes_into() const { return false; }

  // Of a source that makes_into(): as next(), the bytes made in `buffer`,
  // of `room` bytes (at least one), *size set to how many. Elsewhere
  // ENOTSUP with *size 0.
  virtual int next_into(char* buffer, std::size_t room, std::size_t* size) {
    (void)buffer;
    (void)room;
    *size = 0;
    return ENOTSUP;
  }

  // Of a source that makes_into(): the room in which next_into() makes its
  // bytes fastest (an lz4 frame's block, which liblz4 decodes into less room
  // only through a buffer of its own, then copied); 0 where any room will do.
  virtual std::size_t preferred_block() const { return 0; }

  // Makes a next() that waits for bytes, now or later, return ECANCELED:
  // for a reader that needs no more of them. Safe from any thread.
  virtual void stop_waiting() {}

  // Tells that the counted cases end within the first `bytes` bytes given:
  // from a reader that reads ahead of them, so that a decompressor checks
  // the member they end in rather than the one it has reached. Safe from
  // any thread.
  virtual void cases_end_within(std::uint64_t bytes) { (void)bytes; }
};

// Why a source of decoded bytes (a decompressor) cannot go on: negative, so
// never an errno.
enum DecodeFailure : int {
  kDataEndsEarly = -1,
  kDataCorrupt = -2,
  kDataCheckFails = -3,
  kDataAfterTheEnd = -4,
  kDataNeedsTooMuchMemory = -5,
  kDataUnsupported = -6,
  kDataNeedsADictionary = -7,
};

// The most that a compressed member's window (zstd) or dictionary (xz) may
// take: zstd's own default limit, 128 MiB. Named in kDataNeedsTooMuchMemory's
// message.
constexpr std::size_t kDecodeWindowLimit = std::size_t{1} << 27;

// The failure `failure` (an errno or a DecodeFailure) in reading the file
// `name`: "cannot read NAME: Input/output error" (kRead), or "NAME:
// compressed data ends early" (kCompressedData).
Failure read_failure(const std::string& name, int failure);

// A stdio stream: read(2) on its descriptor, or fread for one without a
// descriptor (fmemopen), up to `block_size` bytes a call. The FILE stays
// the caller's.
std::unique_ptr<ByteSource> file_source(std::FILE* file,
                                        std::size_t block_size);

// One read(2) of `fd` into `buffer`, of at most `size` bytes, *got set to
// what it read. Without `stop`, a read interrupted by a signal is tried
// again. With it, `stop` is asked a few times a second while the read waits
// for bytes, and when a signal interrupts it: true ends the wait with EINTR.
// Returns 0 or the errno of the failed read.
int read_waiting(int fd, char* buffer, std::size_t size,
                 const std::function<bool()>& stop, std::size_t* got);

// Where `fd` is a pipe or a FIFO, raises its size to the most that the
// system lets a process ask for (/proc/sys/fs/pipe-max-size, 1 MiB where it
// cannot be read), so that a writer can run that far ahead of the reader and
// a read takes that much at once. Where the raise is refused (a user past
// the pipes' share the system gives a user), the pipe is left as it is, or
// raised as far as it may be. Returns the pipe's size then; 0 for any other
// file.
std::size_t widen_pipe(int fd);

// Reads descriptor `fd` with read(2), up to `block_size` bytes a call, each
// waiting as read_waiting() does with `stop`. The descriptor stays the
// caller's.
class DescriptorSource : public ByteSource {
 public:
  DescriptorSource(int fd, std::size_t block_size,
                   std::function<bool()> stop = {});
  int next(const char** data, std::size_t* size) override;
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  std::function<bool()> stop_;
  PageAlignedBytes<char> block_;  // on a page's start: read(2) copies fastest
};

}  // namespace zq

#endif  // ZQ_READ_BYTE_SOURCE_H_
