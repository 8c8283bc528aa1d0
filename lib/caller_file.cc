#include "lib/caller_file.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zq {

CallerFileSource::CallerFileSource(std::FILE* file, std::size_t block_size,
                                   std::function<bool()> stop)
    : file_(file),
      fd_(::fileno(file)),
      stop_(std::move(stop)),
      block_(block_size) {
#ifndef __GLIBC__
  fd_ = -1;  // the buffer's fields are glibc's: read it all through stdio
#endif
}

std::size_t CallerFileSource::buffered() const {
#ifdef __GLIBC__
  // Public fields of glibc's FILE: its get area, read up to _IO_read_ptr.
  return static_cast<std::size_t>(file_->_IO_read_end - file_->_IO_read_ptr);
#else
  return 0;
#endif
}

int CallerFileSource::next(const char** data, std::size_t* size) {
  *data = block_.data();
  *size = 0;
  const std::size_t held = fd_ >= 0 ? buffered() : block_.size();
  if (held > 0 || fd_ < 0) {
    // What stdio holds is read through it, which reads the descriptor no
    // further for it (a FILE without one is read through stdio alone).
    errno = 0;
    *size = std::fread(block_.data(), 1, std::min(held, block_.size()), file_);
    if (*size > 0 || fd_ < 0) {
      return *size > 0 || !std::ferror(file_) ? 0 : (errno ? errno : EIO);
    }
  }
  return read_descriptor(size);
}

int CallerFileSource::read_descriptor(std::size_t* size) {
  return read_waiting(fd_, block_.data(), block_.size(), stop_, size);
}

void CallerFileSource::put_back(std::size_t unread) {
  if (fd_ < 0) {
    ::fseeko(file_, -static_cast<off_t>(unread), SEEK_CUR);
    return;
  }
  // The bytes given were read up to the descriptor's offset, those of the
  // FILE's buffer included.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < 0) return;  // a pipe: what was read stays read
  ::fseeko(file_, end - static_cast<off_t>(unread), SEEK_SET);
}

}  // namespace zq
