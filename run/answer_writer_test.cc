#include "run/answer_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zq {
namespace {

constexpr int kLines = 100000;  // far more than a pipe or socket holds

// Writes kLines answers, alternating, through a writer on `fd`.
// On a failure returns false and sets *error to its message.
bool write_all(AnswerWriter& writer, std::string* error) {
  Failure failure;
  for (int i = 0; i < kLines; ++i) {
    if (!writer.write(i % 2, &failure)) {
      *error = failure.message();
      return false;
    }
  }
  if (writer.flush(&failure)) return true;
  *error = failure.message();
  return false;
}

std::string expected() {
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    text += OUT[i % 2];
    text += '\n';
  }
  return text;
}

// Everything from `fd`, read in small pieces, slowly at first, so that the
// writer waits for room, inside lines too.
std::string read_slowly(int fd) {
  std::string text;
  char piece[1000];
  for (int i = 0;; ++i) {
    if (i < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const ssize_t n = read(fd, piece, 1 + (i * 37) % sizeof piece);
    if (n <= 0) return text;
    text.append(piece, static_cast<std::size_t>(n));
  }
}

// Into a pipe or a socket that a slow reader empties, every line arrives,
// whole and in order, with the writes told not to wait or asking for room.
TEST(AnswerWriterTest, ASlowReaderGetsEveryLine) {
  for (const bool socket : {false, true}) {
    for (const bool ask : {false, true}) {
      SCOPED_TRACE(std::string(socket ? "socket" : "pipe") +
                   (ask ? ", room asked for" : ", told not to wait"));
      int ends[2];
      ASSERT_EQ(socket
                    ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                    : pipe2(ends, O_CLOEXEC),
                0);
      std::string got;
      std::thread reader([&] { got = read_slowly(ends[0]); });
      std::string error;
      {
        AnswerWriter writer(ends[1], "out", 1 << 12);
        if (ask) writer.ask_for_room();
        EXPECT_TRUE(write_all(writer, &error)) << error;
      }
      if (socket) shutdown(ends[1], SHUT_WR);
      close(ends[1]);
      reader.join();
      close(ends[0]);
      EXPECT_TRUE(got == expected()) << got.size();
    }
  }
}

// A writer waiting for room that nobody makes stops when told to: the
// write fails (EINTR), what the output took whole lines.
TEST(AnswerWriterTest, AStalledWriteStopsWhenToldTo) {
  for (const bool ask : {false, true}) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    AnswerWriter writer(ends[1], "out");
    if (ask) writer.ask_for_room();
    std::thread stopping([&writer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      writer.stop_waiting();
    });
    std::string error;
    EXPECT_FALSE(write_all(writer, &error));
    stopping.join();
    EXPECT_EQ(error.rfind("cannot write out: Interrupted system call", 0), 0)
        << error;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::string got;
    char piece[1 << 16];
    ssize_t n = 0;
    while ((n = read(ends[0], piece, sizeof piece)) > 0) got.append(piece, n);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(got, expected().substr(0, got.size()));
    close(ends[0]);
    close(ends[1]);
  }
}

}  // namespace
}  // namespace zq
