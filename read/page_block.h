// A buffer for pread(2) and read(2) of a file by offset, whose bytes start
// as far past a page's start as the file's bytes to be read into it are
// past theirs, as the page cache holds them. Where the buffer sits a few
// bytes further into its page than the bytes do into theirs (16 bytes past
// a page's start, where a large allocation puts it, for bytes that start
// on one), the kernel's copy stores just ahead of its loads within a page,
// and runs at a half to a third of its speed.
#ifndef ZQ_READ_PAGE_BLOCK_H_
#define ZQ_READ_PAGE_BLOCK_H_

#include <sys/types.h>

#include <cstddef>
#include <utility>

#include "read/byte_source.h"

namespace zq {

class PageBlock {
 public:
  static constexpr std::size_t kPage = PageAligned<char>::kPage;

  // The place in its page of the bytes at `offset` in a file.
  static std::size_t skew_of(off_t offset) {
    return static_cast<std::size_t>(offset) & (kPage - 1);
  }

  PageBlock() = default;
  // `size` bytes from a page's start.
  explicit PageBlock(std::size_t size) { reset(size); }
  PageBlock(PageBlock&& other) noexcept { *this = std::move(other); }
  PageBlock& operator=(PageBlock&& other) noexcept {
    storage_ = std::move(other.storage_);
    other.storage_.clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char& operator[](std::size_t i) { return data_[i]; }
  char operator[](std::size_t i) const { return data_[i]; }
  // Whether the block holds memory, empty or not.
  bool holds_memory() const { return storage_.capacity() > 0; }

  // Room for `size` bytes, the first `skew` (below kPage) bytes past a
  // page's start, in the memory held where it is large enough. The bytes
  // held before are not kept.
  void reset(std::size_t size, std::size_t skew = 0) {
    if (storage_.size() < skew + size) storage_.resize(skew + size);
    data_ = storage_.data() + skew;
    size_ = size;
  }

  // The first `size` (at most size()) bytes kept, the rest let go.
  void shrink(std::size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  PageAlignedBytes<char> storage_;  // from a page's start
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zq

#endif  // ZQ_READ_PAGE_BLOCK_H_
