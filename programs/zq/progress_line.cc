#include "programs/zq/progress_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace zq {
namespace {

constexpr char kErase[] = "\r\033[K";

// The terminal's descriptor while a line stands on it, -1 when none: what
// a signal that ends the process erases first.
std::atomic<int> drawn_on{-1};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction ending_before[3];
bool ending_taken[3] = {false, false, false};

// Erases the line, then ends the process by the signal, as its default
// action would have.
void erase_and_end(int signal) {
  const int fd = drawn_on.exchange(-1);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t ignored =
        write(fd, kErase, sizeof kErase - 1);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // Acts once the handler returns, the signal no longer blocked.
  raise(signal);
}

// While a line is drawn, the ending signals whose action is the default
// (neither ignored nor handled by someone else) erase it first.
void take_ending_signals() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction current {};
    if (sigaction(kEndingSignals[i], nullptr, &current) != 0 ||
        current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = erase_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    ending_taken[i] =
        sigaction(kEndingSignals[i], &action, &ending_before[i]) == 0;
  }
}

void give_back_ending_signals() {
  for (int i = 0; i < 3; ++i) {
    if (ending_taken[i])
      sigaction(kEndingSignals[i], &ending_before[i], nullptr);
    ending_taken[i] = false;
  }
}

std::string bytes(double n) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  while (n >= 1000 && unit < 5) {
    n /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", n,
                kUnits[unit]);
  return text;
}

std::string duration(double seconds) {
  const long long s = std::llround(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600,
                  s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string progress_text(const Progress& progress, double seconds) {
  const auto read = static_cast<double>(progress.bytes_read);
  std::string text = "zq: " + bytes(read);
  const bool sized = progress.bytes_total > 0;
  if (sized) {
    const auto total = static_cast<double>(progress.bytes_total);
    char share[16];
    // Whole percent, rounded down: 100% once all is read.
    std::snprintf(share, sizeof share, " (%.0f%%)",
                  std::floor(100 * read / total));
    text += " of " + bytes(total) + share;
  }
  text += ", " + std::to_string(progress.cases_answered) +
          (progress.cases_answered == 1 ? " case" : " cases");
  if (seconds > 0) {
    const double rate = read / seconds;
    text += ", " + bytes(rate) + "/s";
    if (sized && rate > 0 && read < static_cast<double>(progress.bytes_total)) {
      text +=
          ", " +
          duration((static_cast<double>(progress.bytes_total) - read) / rate) +
          " left";
    }
  }
  return text;
}

ProgressLine::ProgressLine(std::FILE* out,
                           std::chrono::steady_clock::duration every)
    : out_(out),
      terminal_(isatty(fileno(out)) == 1),
      every_(every),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {
  if (terminal_) take_ending_signals();
}

ProgressLine::~ProgressLine() {
  if (!terminal_) return;
  drawn_on.store(-1);
  if (shown_) {
    std::fputs(kErase, out_);
    std::fflush(out_);
  }
  give_back_ending_signals();
}

void ProgressLine::show(const Progress& progress) {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> elapsed = now - start_;
  std::string text = progress_text(progress, elapsed.count());
  if (!terminal_) {
    // A line at each tenth of the file read (of the cases answered, where
    // its size is unknown), or once a while has passed.
    long long tenth = 0;
    if (progress.bytes_total > 0) {
      tenth =
          static_cast<long long>(static_cast<double>(progress.bytes_read) * 10 /
                                 static_cast<double>(progress.bytes_total));
    } else if (progress.cases_total > 0) {
      tenth = progress.cases_answered * 10 / progress.cases_total;
    }
    if (tenth <= tenth_ && now - last_ < every_) return;
    tenth_ = std::max(tenth, tenth_);
    last_ = now;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    return;
  }
  // Cut to the terminal's width, so that it never wraps onto a line that the
  // carriage return would not take back.
  winsize size{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
      text.size() >= size.ws_col) {
    text.resize(size.ws_col - 1U);
  }
  std::fprintf(out_, "\r%s\033[K", text.c_str());
  std::fflush(out_);
  shown_ = true;
  drawn_on.store(fileno(out_));
}

}  // namespace zq
