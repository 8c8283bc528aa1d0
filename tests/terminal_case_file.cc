/*
 * Gives a test a child process whose controlling terminal is a raw pseudo-terminal, and moves that
 * child to the background on request. start() forks the child, which forks a second process in the
 * same session; that one waits on the pipe cue_, takes the foreground and answers on ack_. Text
 * typed on the master is held by the slave, whose FIONREAD count tells held_until() when it has
 * arrived or been read.
 */
#include "tests/terminal_case_file.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zq::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);

void close_both(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) close(ends[i]);
    // Marked closed, so that the destructor may call this again after wait() has.
    ends[i] = -1;
  }
}

// The next byte from `fd`, or -1 at its end.
int read_byte(int fd) {
  char byte = 0;
  ssize_t n = 0;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // An error counts as the end too; the bytes sent here are 0 and 1, so neither is mistaken for
  // -1.
  return n == 1 ? byte : -1;
}

pid_t wait_for(pid_t child, int* status, int options) {
  pid_t waited = 0;
  do {
    waited = waitpid(child, status, options);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

// In the second child: a process group of the session, which takes the
// terminal's foreground when told, then ends.
[[noreturn]] void take_the_foreground(int terminal, int cue, int ack) {
  if (setpgid(0, 0) != 0) _exit(1);
  signal(SIGTTOU, SIG_IGN);  // tcsetpgrp from the background
  if (read_byte(cue) < 0) _exit(0);
  const char done = tcsetpgrp(terminal, getpgrp()) == 0 ? 1 : 0;
  (void)!write(ack, &done, 1);
  _exit(0);
}

}  // namespace

TerminalCaseFile::TerminalCaseFile() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  termios raw{};
  if (tcgetattr(slave_, &raw) == 0) {
    // Without raw mode, a read would wait for a whole line and the text would be echoed to the
    // master.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  const char* const name = ttyname(slave_);
  if (name != nullptr) name_ = name;
}

TerminalCaseFile::~TerminalCaseFile() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    wait();
  }
  close_both(cue_);
  close_both(ack_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool TerminalCaseFile::start(const std::function<void()>& body) {
  if (!opened() || name_.empty() || pipe2(cue_, O_CLOEXEC) != 0 ||
      pipe2(ack_, O_CLOEXEC) != 0) {
    return false;
  }
  child_ = fork();
  if (child_ < 0) return false;
  if (child_ == 0) {
    // Its own session, the terminal its controlling one, in the foreground.
    if (setsid() < 0) _exit(126);
    const int terminal = open(name_.c_str(), O_RDWR | O_CLOEXEC);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    // Forked once the terminal is the session's: tcsetpgrp needs it to be the caller's controlling
    // terminal.
    const pid_t other = fork();
    if (other < 0) _exit(126);
    if (other == 0) {
      close(cue_[1]);
      close(ack_[0]);
      take_the_foreground(terminal, cue_[0], ack_[1]);
    }
    // Should the other group end, the parent reads the end of `ack_`.
    close(cue_[0]);
    close(ack_[1]);
    close(terminal);
    // An ignored signal stays ignored across exec, so a program that `body` execs keeps this.
    signal(SIGTTIN, SIG_IGN);
    body();
    _exit(126);
  }
  close(cue_[0]);
  close(ack_[1]);
  cue_[0] = ack_[1] = -1;
  return true;
}

bool TerminalCaseFile::type(const std::string& text) {
  return write(master_, text.data(), text.size()) ==
         static_cast<ssize_t>(text.size());
}

// Expects an empty terminal, as the count held must equal this text's size: 4 bytes typed after 3
// unread ones settle at 7, not 4.
bool TerminalCaseFile::type_ahead(const std::string& text) {
  // What is written reaches the terminal's input a moment later.
  return child_ < 0 && type(text) && held_until([&text](int held) {
           return held == static_cast<int>(text.size());
         });
}

bool TerminalCaseFile::wait_until_read() {
  return held_until([](int held) { return held == 0; });
}

bool TerminalCaseFile::held_until(const std::function<bool(int)>& done) {
  const auto give_up = Clock::now() + kPatience;
  int held = 0;
  while (ioctl(slave_, FIONREAD, &held) == 0 && !done(held)) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done(held);
}

bool TerminalCaseFile::send_to_background() {
  if (child_ <= 0 || kill(child_, SIGSTOP) != 0) return false;
  int status = 0;
  // Waits for the stop itself, so that the child reads nothing while the foreground changes hands.
  if (wait_for(child_, &status, WUNTRACED) != child_) return false;
  if (!WIFSTOPPED(status)) {  // it ended first
    ended_ = status;
    // Already reaped, so its pid must not be signalled again; wait() returns the status kept.
    child_ = -1;
    return false;
  }
  const char cue = 1;
  const bool moved = write(cue_[1], &cue, 1) == 1 && read_byte(ack_[0]) == 1;
  // SIGCONT comes first, so that the child resumes even when the move failed.
  return kill(child_, SIGCONT) == 0 && moved;
}

int TerminalCaseFile::wait() {
  if (child_ > 0) {
    // Killed past the time it may take, rather than waited on for ever.
    const auto give_up = Clock::now() + kPatience;
    int status = 0;
    pid_t waited = 0;
    while ((waited = wait_for(child_, &status, WNOHANG)) == 0 &&
           Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (waited == 0) {
      kill(child_, SIGKILL);
      waited = wait_for(child_, &status, 0);
    }
    ended_ = waited == child_ ? status : -1;
    child_ = -1;
  }
  // The second process is a grandchild, which waitpid cannot reach; the cue pipe's end makes it
  // leave.
  close_both(cue_);
  return ended_;
}

}  // namespace zq::testing
