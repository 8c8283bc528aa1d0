/*
 * Turns descriptors and stdio streams into blocks of bytes, puts read failures into words, and
 * widens pipes. file_source() picks the way: a stream with a descriptor is read by read_waiting(),
 * past the stream's own buffer, and one without by fread. Either source fills a single buffer of
 * its own and hands out a pointer into it, so a call overwrites the bytes of the last. Failures
 * travel as ints, an errno or a negative DecodeFailure, until read_failure() makes a Failure of
 * them.
 */
#include "read/byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace zq {
namespace {

// How long a read waits for bytes between two questions to its stop.
constexpr int kWaitMilliseconds = 100;

// A stream without a descriptor, read with fread.
class StdioSource : public ByteSource {
 public:
  StdioSource(std::FILE* file, std::size_t block_size)
      : file_(file), block_(block_size) {}

  int next(const char** data, std::size_t* size) override {
    // fread need not set errno, so a stale value would otherwise be reported as this read's
    // failure.
    errno = 0;
    *data = block_.data();
    *size = std::fread(block_.data(), 1, block_.size(), file_);
    // Bytes that came before an error are given first, as a success.
    if (*size > 0 || !std::ferror(file_)) return 0;
    return errno != 0 ? errno : EIO;
  }

 private:
  std::FILE* file_;
  std::vector<char> block_;
};

}  // namespace

Failure read_failure(const std::string& name, int failure) {
  const char* what = nullptr;
  switch (failure) {
    case kDataEndsEarly:
      what = "compressed data ends early";
      break;
    case kDataCorrupt:
      what = "compressed data is corrupt";
      break;
    case kDataCheckFails:
      what = "compressed data does not match its checksum";
      break;
    case kDataAfterTheEnd:
      what = "bytes after the compressed data are not compressed data";
      break;
    case kDataNeedsTooMuchMemory:
      return Failure::of_file(
          FailureKind::kCompressedData, name, 0,
          "compressed data needs more memory than zq allows (" +
              std::to_string(kDecodeWindowLimit >> 20) + " MiB)");
    case kDataUnsupported:
      what = "compressed with options that zq cannot read";
      break;
    case kDataNeedsADictionary:
      what = "compressed with a dictionary, which zq does not have";
      break;
    default:
      return Failure::of_file(FailureKind::kRead, name, failure);
  }
  return Failure::of_file(FailureKind::kCompressedData, name, 0, what);
}

namespace {

// The most that an unprivileged process may make a pipe hold, where the
// system says: Linux's default of 1 MiB elsewhere.
int most_pipe_size() {
  constexpr int kDefault = 1 << 20;
  const int fd = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kDefault;
  char text[32] = {};
  // One byte is held back, so that the text stays zero-terminated for strtol.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return kDefault;
  const long most = std::strtol(text, nullptr, 10);
  // The upper bound keeps the cast within int; text that is no number gives 0 and so the default.
  return most > 0 && most <= (1L << 30) ? static_cast<int>(most) : kDefault;
}

}  // namespace

std::size_t widen_pipe(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  if (size < 0) return 0;
  // Refused, it is asked for half as much, as long as that is more.
  for (int asked = most_pipe_size(); asked > size; asked /= 2) {
    // From 64 KiB with a most of 1 MiB: 1 MiB, 512, 256 and 128 KiB are tried, then the loop ends.
    const int got = fcntl(fd, F_SETPIPE_SZ, asked);
    if (got >= 0) return static_cast<std::size_t>(got);
  }
  return static_cast<std::size_t>(size);
}

int read_waiting(int fd, char* buffer, std::size_t size,
                 const std::function<bool()>& stop, std::size_t* got) {
  *got = 0;
  for (;;) {
    if (stop) {
      // Polling first keeps read() from blocking where `stop` could not be asked. A hangup also
      // counts as ready, and read() then tells the end.
      pollfd polled{fd, POLLIN, 0};
      const int ready = ::poll(&polled, 1, kWaitMilliseconds);
      if (ready <= 0) {
        if (ready < 0 && errno != EINTR) return errno;
        if (stop()) return EINTR;
        continue;
      }
    }
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
    if (stop && stop()) return EINTR;
  }
}

DescriptorSource::DescriptorSource(int fd, std::size_t block_size,
                                   std::function<bool()> stop)
    : fd_(fd), stop_(std::move(stop)), block_(block_size) {}

int DescriptorSource::next(const char** data, std::size_t* size) {
  *data = block_.data();
  return read_waiting(fd_, block_.data(), block_.size(), stop_, size);
}

std::unique_ptr<ByteSource> file_source(std::FILE* file,
                                        std::size_t block_size) {
  const int fd = file != nullptr ? ::fileno(file) : -1;
  // Reading starts at the descriptor's offset: bytes that stdio has already buffered would be
  // missed.
  if (fd >= 0) return std::make_unique<DescriptorSource>(fd, block_size);
  return std::make_unique<StdioSource>(file, block_size);
}

}  // namespace zq
