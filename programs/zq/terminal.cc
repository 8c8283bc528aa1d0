#include "programs/zq/terminal.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zq {
namespace {

// /dev/tty: no terminal of its own, but whichever controls the process.
const dev_t kControllingTerminal = makedev(5, 0);

// The process's controlling terminal (field 7 of /proc/self/stat, after
// the name in parentheses); false when it cannot be told.
bool controlling_terminal(dev_t* device) {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(text.substr(name_end + 1));
  std::string state;
  long parent = 0, group = 0, session = 0;
  unsigned long tty = 0;
  if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0) {
    return false;
  }
  // The kernel's encoding: the minor in bits 0-7 and 20-31, the major in
  // bits 8-19.
  *device =
      makedev((tty >> 8) & 0xfffU, (tty & 0xffU) | ((tty >> 12) & 0xfff00U));
  return true;
}

// The terminal device that `fd` is, with /dev/tty resolved; false when it
// is no terminal. *unknown when it is /dev/tty and that cannot be told.
bool terminal_device(int fd, dev_t* device, bool* unknown) {
  struct stat st {};
  if (isatty(fd) != 1 || fstat(fd, &st) != 0) return false;
  *device = st.st_rdev;
  if (*device == kControllingTerminal) {
    *unknown = !controlling_terminal(device);
  }
  return true;
}

}  // namespace

bool same_terminal(int a, int b) {
  dev_t device_a = 0, device_b = 0;
  bool unknown = false;
  if (!terminal_device(a, &device_a, &unknown) ||
      !terminal_device(b, &device_b, &unknown)) {
    return false;
  }
  return unknown || device_a == device_b;
}

}  // namespace zq
