// Preloaded (LD_PRELOAD) into a program under test, it makes calls fail as
// a failing disk or a full memory makes them fail, in one of two ways.
//
// A bad block: the reads of one file fail with EIO from one byte on. A read
// that reaches the byte gives the bytes before it; a read from it fails,
// and so does one past it, up to ZQ_READ_FAULT_END where that is set (the
// bad bytes' end: reads from there on succeed). The file is
// ZQ_READ_FAULT_FILE (a path, told by its device and inode, however it is
// opened) and the byte ZQ_READ_FAULT_AT; every other file is read as it
// is.
//
// The Nth call: once the file ZQ_FAULT_AFTER has been opened (told as
// above), the ZQ_FAULT_AT-th call of the kind ZQ_FAULT_KIND fails, once:
//   read   read, pread (on descriptors from 3 on), with EIO;
//   write  write, pwrite, pwritev2 (on descriptors from 3 on), with EIO;
//   open   open, openat, fopen, with EIO;
//   alloc  malloc, calloc, realloc, aligned_alloc, posix_memalign, with
//          ENOMEM (operator new throws std::bad_alloc as it then does).
// The calls are counted over every thread. Where the fault is met, the
// file ZQ_FAULT_MET is created, so that a caller knows whether a run met
// it. A process may set the countdown itself instead (zq_fault_arm()). A
// program whose allocator is not the C library's (a sanitizer's) asks
// zq_fault_allocation() from its own operator new instead.
//
// Apart from the faults, with ZQ_PREAD_PLACED_FILE (a path, told as above)
// and ZQ_PREAD_MISPLACED set, a pread of that file of a page or more whose
// buffer is not as far past a page's start as its offset is past one (where
// the kernel's copy out of the page cache runs slowly) creates the file
// ZQ_PREAD_MISPLACED, and is made as it is.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The file whose preads are watched for where they land.
struct Placed {
  bool set = false;
  dev_t dev = 0;
  ino_t ino = 0;
  const char* misplaced = nullptr;
};

const Placed& placed() {
  static const Placed made = [] {
    Placed p;
    const char* path = std::getenv("ZQ_PREAD_PLACED_FILE");
    p.misplaced = std::getenv("ZQ_PREAD_MISPLACED");
    struct stat st {};
    if (path != nullptr && p.misplaced != nullptr && ::stat(path, &st) == 0) {
      p.set = true;
      p.dev = st.st_dev;
      p.ino = st.st_ino;
    }
    return p;
  }();
  return made;
}

void check_placed(int fd, const void* buffer, size_t size, off_t offset) {
  constexpr std::uintptr_t kPage = 4096;
  const Placed& p = placed();
  struct stat st {};
  if (!p.set || size < kPage ||
      (reinterpret_cast<std::uintptr_t>(buffer) -
       static_cast<std::uintptr_t>(offset)) %
              kPage ==
          0 ||
      ::fstat(fd, &st) != 0 || st.st_dev != p.dev || st.st_ino != p.ino) {
    return;
  }
  const long made = ::syscall(SYS_openat, AT_FDCWD, p.misplaced,
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) ::syscall(SYS_close, made);
}

// The Nth call's fault, set up before main() from the environment.
enum class Kind { kNone, kRead, kWrite, kOpen, kAlloc };

struct Countdown {
  Kind kind = Kind::kNone;
  std::uint64_t at = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  const char* met = nullptr;
};

Countdown countdown;
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> calls{0};

std::atomic<bool> reached{false};  // the call that fails

// The countdown of `kind`'s `at`-th call after `after`'s open; none where
// one of them is missing.
void set_countdown(const char* kind, const char* at, const char* after,
                   const char* met_file) {
  armed = false;
  countdown = Countdown{};
  calls = 0;
  reached = false;
  struct stat st {};
  if (kind == nullptr || at == nullptr || after == nullptr ||
      ::stat(after, &st) != 0) {
    return;
  }
  Countdown c;
  if (std::strcmp(kind, "read") == 0) c.kind = Kind::kRead;
  if (std::strcmp(kind, "write") == 0) c.kind = Kind::kWrite;
  if (std::strcmp(kind, "open") == 0) c.kind = Kind::kOpen;
  if (std::strcmp(kind, "alloc") == 0) c.kind = Kind::kAlloc;
  c.at = std::strtoull(at, nullptr, 10);
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.met = met_file;
  countdown = c;
}

__attribute__((constructor)) void set_up_countdown() {
  set_countdown(std::getenv("ZQ_FAULT_KIND"), std::getenv("ZQ_FAULT_AT"),
                std::getenv("ZQ_FAULT_AFTER"), std::getenv("ZQ_FAULT_MET"));
}

// Whether this call, of `kind`, is the one to fail.
bool fails(Kind kind) {
  if (countdown.kind != kind || !armed.load(std::memory_order_relaxed)) {
    return false;
  }
  if (calls.fetch_add(1) + 1 != countdown.at) return false;
  reached = true;
  if (countdown.met != nullptr) {
    // Not through open(), which counts.
    const long fd = ::syscall(SYS_openat, AT_FDCWD, countdown.met,
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::syscall(SYS_close, fd);
  }
  return true;
}

// After an open that gave `fd`: counting starts once it is the file.
void opened(int fd) {
  if (countdown.kind == Kind::kNone || fd < 0 || armed) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_dev == countdown.dev &&
      st.st_ino == countdown.ino) {
    armed = true;
  }
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Read = ssize_t (*)(int, void*, size_t);
using Pread = ssize_t (*)(int, void*, size_t, off_t);
using Write = ssize_t (*)(int, const void*, size_t);
using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Pwritev2 = ssize_t (*)(int, const iovec*, int, off_t, int);
using Open = int (*)(const char*, int, ...);
using Openat = int (*)(int, const char*, int, ...);
using Fopen = FILE* (*)(const char*, const char*);

bool io_fails(Kind kind, int fd) {
  if (fd < 3 || !fails(kind)) return false;
  errno = EIO;
  return true;
}

bool open_fails() {
  if (!fails(Kind::kOpen)) return false;
  errno = EIO;
  return true;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

// The C library's allocator, as glibc exports it under these names too:
// no dlsym, which may itself allocate, on the way to it.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
// NOLINTEND(bugprone-reserved-identifier)

bool allocation_fails() {
  if (!fails(Kind::kAlloc)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

// The C library's own names and declarations, taken over.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static const Read real = next<Read>("read");
  if (io_fails(Kind::kRead, fd)) return -1;
  const ssize_t take = allowed(fd, size, -1);
  if (take < 0) return -1;
  return real(fd, buffer, static_cast<size_t>(take));
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t /*room*/) {
  return read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const Pread real = next<Pread>("pread");
  if (io_fails(Kind::kRead, fd)) return -1;
  const ssize_t take = allowed(fd, size, offset);
  if (take < 0) return -1;
  check_placed(fd, buffer, size, offset);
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

ssize_t write(int fd, const void* buffer, size_t size) {
  static const Write real = next<Write>("write");
  if (io_fails(Kind::kWrite, fd)) return -1;
  return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static const Pwrite real = next<Pwrite>("pwrite");
  if (io_fails(Kind::kWrite, fd)) return -1;
  return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  return pwrite(fd, buffer, size, offset);
}

ssize_t pwritev2(int fd, const iovec* pieces, int count, off_t offset,
                 int flags) {
  static const Pwritev2 real = next<Pwritev2>("pwritev2");
  if (io_fails(Kind::kWrite, fd)) return -1;
  return real(fd, pieces, count, offset, flags);
}

ssize_t pwritev64v2(int fd, const iovec* pieces, int count, off_t offset,
                    int flags) {
  return pwritev2(fd, pieces, count, offset, flags);
}

int open(const char* path, int flags, ...) {
  static const Open real = next<Open>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (open_fails()) return -1;
  const int fd = real(path, flags, mode);
  opened(fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static const Openat real = next<Openat>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (open_fails()) return -1;
  const int fd = real(dir, path, flags, mode);
  opened(fd);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return openat(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* how) {
  static const Fopen real = next<Fopen>("fopen");
  if (open_fails()) return nullptr;
  FILE* const file = real(path, how);
  if (file != nullptr) opened(fileno(file));
  return file;
}

FILE* fopen64(const char* path, const char* how) { return fopen(path, how); }

void* malloc(size_t size) {
  if (allocation_fails()) return nullptr;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (allocation_fails()) return nullptr;
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  if (allocation_fails()) return nullptr;
  return __libc_realloc(old, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (allocation_fails()) return nullptr;
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  return aligned_alloc(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  if (allocation_fails()) return ENOMEM;
  void* const got = __libc_memalign(alignment, size);
  if (got == nullptr) return ENOMEM;
  *out = got;
  return 0;
}

// For a program whose operator new is its own (tests/fault_new.cc): whether
// this allocation is the one to fail.
bool zq_fault_allocation() { return fails(Kind::kAlloc); }

// For a process that sets the countdown itself (a forked child of a
// Python interpreter, by ctypes), as the environment would: `kind`'s
// `at`-th call after `after`'s open.
void zq_fault_arm(const char* kind, const char* at, const char* after) {
  set_countdown(kind, at, after, nullptr);
}

// Ends the countdown: whether its call was met.
bool zq_fault_disarm() {
  countdown.kind = Kind::kNone;
  armed = false;
  return reached;
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
