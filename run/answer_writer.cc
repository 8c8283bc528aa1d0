#include "run/answer_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "run/held_signals.h"

namespace zq {

AnswerWriter::AnswerWriter(int fd, std::string name, std::size_t block_size)
    : fd_(fd),
      name_(std::move(name)),
      block_(std::max(block_size, kLongestLine)) {
  // One that the caller made non-blocking fails as it did (EAGAIN).
  struct stat st {};
  const int flags = fcntl(fd_, F_GETFL);
  waits_ = fstat(fd_, &st) == 0 &&
           (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && flags >= 0 &&
           (flags & O_NONBLOCK) == 0;
  nowait_ = waits_;
}

bool AnswerList::put(const int* answers, int count, Failure* /*error*/) {
  answers_.insert(answers_.end(), answers, answers + count);
  return true;
}

bool put_answer_bytes(AnswerSink& sink, const unsigned char* answers,
                      std::size_t count, Failure* error) {
  constexpr std::size_t kWindow = 1024;
  int window[kWindow];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kWindow, count - done);
    std::copy_n(answers + done, n, window);
    if (!sink.put(window, static_cast<int>(n), error)) return false;
    done += n;
  }
  return true;
}

bool AnswerWriter::flush(Failure* error) {
  if (failure_.failed()) {
    *error = failure_;
    return false;
  }
  // No signal ends the process between a write and its cut back.
  const HeldSignals held;
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = waits_ ? write_some(block_.data() + done, used_ - done)
                             : ::write(fd_, block_.data() + done, used_ - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if ((n < 0 && errno == EINTR) ||
               (n < 0 && errno == EAGAIN && waits_ &&
                wait_for_room(fd_, done > 0 && block_[done - 1] != '\n',
                              stop_waiting_, !watched_))) {
      continue;
    } else {
      // errno the write's, or EINTR where a wait for room was ended.
      failure_ = fail_after(done, n < 0 ? errno : ENOSPC);
      *error = failure_;
      return false;
    }
  }
  used_ = 0;
  return true;
}

ssize_t AnswerWriter::write_some(const char* data, std::size_t size) {
  if (nowait_) {
    iovec piece{const_cast<char*>(data), size};
    const ssize_t n = pwritev2(fd_, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0 || errno != EOPNOTSUPP) return n;
    nowait_ = false;  // a kernel whose pipes wait: see below
  }
  // Where room is known, a write of at most PIPE_BUF bytes takes it
  // without waiting, into a pipe; but room is asked for first.
  pollfd room{fd_, POLLOUT, 0};
  if (poll(&room, 1, 0) == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ::write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
}

Failure AnswerWriter::fail_after(std::size_t reached, int write_errno) {
  Failure failure = Failure::of_file(FailureKind::kWrite, name_, write_errno);
  // The whole lines among the bytes that reached the file.
  const std::size_t last_line_feed =
      std::string_view(block_.data(), reached).rfind('\n');
  const std::size_t whole =
      last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  if (whole == reached) return failure;  // no torn line to cut
  // The file's offset is just after the bytes that reached it, wherever
  // they went (on a descriptor opened to append, at the file's end).
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  const off_t torn = static_cast<off_t>(reached - whole);
  errno = ESPIPE;
  if (end < torn || ftruncate(fd_, end - torn) != 0) {
    failure.detail = failure.reason() +
                     "; its last line is torn and cannot be cut off: " +
                     std::strerror(errno);
  }
  return failure;
}

}  // namespace zq
