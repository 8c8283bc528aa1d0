#include "programs/zq/progress_line.h"

#include <sys/ioctl.h>

#include <cmath>

namespace zq {
namespace {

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

ProgressLine::ProgressLine(std::FILE* out)
    : out_(out), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (shown_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }
}

void ProgressLine::show(const Progress& progress) {
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start_;
  std::string text = progress_text(progress, elapsed.count());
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
}

}  // namespace zq
