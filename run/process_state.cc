#include "run/process_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <csignal>

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace zq {
namespace {

// Set at start-up, before any other thread runs.
bool closed_at_start[3] = {};

}  // namespace

void open_standard_descriptors() {
  // In order, so that open() takes the lowest closed number: the one wanted.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool standard_descriptor_was_closed(int fd) {
  return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

void use_default_floating_point() {
  std::fesetenv(FE_DFL_ENV);
#ifdef __SSE__
  // SSE keeps its own control word; glibc's FE_DFL_ENV resets it, but other
  // C libraries may leave its flush-to-zero (bit 15) and denormals-are-zero
  // (bit 6) modes set.
  constexpr unsigned int kFlushToZero = 1u << 15, kDenormalsAreZero = 1u << 6;
  _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
}

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace zq
