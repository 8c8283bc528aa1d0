// Preloaded (LD_PRELOAD) into a program under test: the reads of one file
// fail with EIO from one byte on, as a disk's bad block makes them fail. A
// read that reaches the byte gives the bytes before it; a read from it
// fails, and so does one past it, up to ZQ_READ_FAULT_END where that is set
// (the bad bytes' end: reads from there on succeed). The file is
// ZQ_READ_FAULT_FILE (a path, told by its device and inode, however it is
// opened) and the byte ZQ_READ_FAULT_AT; every other file is read as it
// is.
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

struct Fault {
  bool set = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t at = 0;
  off_t end = -1;  // -1: the bad bytes go on to the file's end
};

const Fault& fault() {
  static const Fault made = [] {
    Fault f;
    const char* path = std::getenv("ZQ_READ_FAULT_FILE");
    const char* at = std::getenv("ZQ_READ_FAULT_AT");
    struct stat st {};
    if (path != nullptr && at != nullptr && ::stat(path, &st) == 0) {
      f.set = true;
      f.dev = st.st_dev;
      f.ino = st.st_ino;
      f.at = static_cast<off_t>(std::strtoll(at, nullptr, 10));
      if (const char* end = std::getenv("ZQ_READ_FAULT_END")) {
        f.end = static_cast<off_t>(std::strtoll(end, nullptr, 10));
      }
    }
    return f;
  }();
  return made;
}

// What a read of `size` bytes of `fd` at `offset` (-1: at its offset) may
// take: the size cut short before the fault, or -1 where it fails.
ssize_t allowed(int fd, std::size_t size, off_t offset) {
  const Fault& f = fault();
  struct stat st {};
  if (!f.set || ::fstat(fd, &st) != 0 || st.st_dev != f.dev ||
      st.st_ino != f.ino) {
    return static_cast<ssize_t>(size);
  }
  if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return static_cast<ssize_t>(size);
  if (f.end >= 0 && offset >= f.end) return static_cast<ssize_t>(size);
  if (offset >= f.at) {
    errno = EIO;
    return -1;
  }
  const auto left = static_cast<std::uint64_t>(f.at - offset);
  return static_cast<ssize_t>(size < left ? size : left);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Read = ssize_t (*)(int, void*, size_t);
using Pread = ssize_t (*)(int, void*, size_t, off_t);

}  // namespace

// The C library's own names and declarations, taken over.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static const Read real = next<Read>("read");
  const ssize_t take = allowed(fd, size, -1);
  if (take < 0) return -1;
  return real(fd, buffer, static_cast<size_t>(take));
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t /*room*/) {
  return read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const Pread real = next<Pread>("pread");
  const ssize_t take = allowed(fd, size, offset);
  if (take < 0) return -1;
  return real(fd, buffer, static_cast<size_t>(take), offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  return pread(fd, buffer, size, offset);
}

ssize_t __pread_chk(int fd, void* buffer, size_t size, off_t offset,
                    size_t /*room*/) {
  return pread(fd, buffer, size, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t size, off_t offset,
                      size_t /*room*/) {
  return pread(fd, buffer, size, offset);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
