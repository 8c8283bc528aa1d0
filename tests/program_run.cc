#include "tests/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zq::testing {

namespace {

// Whether user "nobody", whom a child of root becomes, may pass through the
// directory `path`; true where this process is not root, or no child can
// become that user.
bool nobody_may_pass(const std::string& path) {
  if (geteuid() != 0) return true;
  const std::optional<std::string> passed = in_child(
      [&path] {
        return std::string(access(path.c_str(), X_OK) == 0 ? "y" : "n");
      },
      true);
  return !passed || *passed == "y";
}

}  // namespace

TempDir::TempDir(Reach reach) {
  std::string in = std::filesystem::temp_directory_path().string();
  if (reach == Reach::kNobody && !nobody_may_pass(in)) {
    nobody_may_reach_ = false;
    for (const char* other : {"/tmp", "/var/tmp", "/dev/shm"}) {
      if (nobody_may_pass(other)) {
        in = other;
        nobody_may_reach_ = true;
        break;
      }
    }
  }
  std::string pattern = (std::filesystem::path(in) / "zq-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form, since an exception leaving a destructor would end the test process.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  // The unnamed stream is closed at the end of the statement, so a program started next finds the
  // text in the file.
  std::ofstream(file(name), std::ios::binary) << text;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  // An empty file gives "" instead, so a test can tell an empty answer file from an absent one.
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

using Clock = std::chrono::steady_clock;

// An output of the program, read to its end.
struct Output {
  // -1 once closed, or from the start when there is nothing to read; both exchange and close_all
  // skip it then.
  int fd;
  // Not owned: points into the Outcome that run_in fills.
  std::string* text;
};

void close_all(int in, Output outputs[2]) {
  if (in >= 0) close(in);
  for (int i = 0; i < 2; ++i) {
    if (outputs[i].fd >= 0) close(outputs[i].fd);
  }
}

// Writes `input` to `in` (then closes it) while it reads both outputs to
// their ends, together, so that no pipe fills; until `deadline`, when set.
// Each time the second has more, `more_of_second` is told all of it, when
// set. Returns false at the deadline, with every descriptor closed.
bool exchange(int in, const std::string& input, Output outputs[2],
              const std::optional<Clock::time_point>& deadline,
              const std::function<void(const std::string&)>& more_of_second) {
  std::size_t written = 0;
  char buffer[4096];
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    for (int i = 0; i < 2; ++i) {
      if (outputs[i].fd >= 0) fds[n++] = {outputs[i].fd, POLLIN, 0};
    }
    if (n == 0) return true;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - Clock::now());
      if (left.count() <= 0) {
        close_all(in, outputs);
        return false;
      }
      timeout = static_cast<int>(left.count()) + 1;
    }
    const int ready = poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in) {
        const ssize_t w =
            write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // All written, or the program will read no more (EPIPE).
        if (written == input.size() ||
            (w < 0 && errno != EINTR && errno != EAGAIN)) {
          close(in);
          in = -1;
        }
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[k].fd != outputs[i].fd) continue;
        const ssize_t r = read(outputs[i].fd, buffer, sizeof buffer);
        if (r > 0) {
          outputs[i].text->append(buffer, static_cast<std::size_t>(r));
          if (i == 1 && more_of_second) more_of_second(*outputs[i].text);
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The end of a pipe; EIO on a terminal whose other side is shut.
          close(outputs[i].fd);
          outputs[i].fd = -1;
        }
      }
    }
  }
}

// A pseudo-terminal that passes bytes as they are written, of `columns`
// columns when not 0: its two sides, close on exec.
void open_terminal(int columns, int* master, int* slave) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(master, slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty");
  }
  termios raw{};
  if (tcgetattr(*slave, &raw) != 0) throw std::runtime_error("tcgetattr");
  // Without raw mode the terminal would turn each "\n" written into "\r\n" and echo typed input
  // into the captured text.
  cfmakeraw(&raw);
  if (tcsetattr(*slave, TCSANOW, &raw) != 0) {
    throw std::runtime_error("tcsetattr");
  }
  // The copies that dup2 makes in the child lose this flag, so the program keeps only its standard
  // descriptors and never the master side.
  fcntl(*master, F_SETFD, FD_CLOEXEC);
  fcntl(*slave, F_SETFD, FD_CLOEXEC);
}

// In a child run as root: becomes user and group "nobody"; false when it
// cannot.
bool become_nobody() {
  // The user goes last: once it is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 &&
         setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// In the child: tells the parent through `failed` that the program could not
// be started.
[[noreturn]] void fail_start(int failed) {
  // Its value does not matter; run_in takes the arrival of a byte as the failure.
  const char byte = 1;
  (void)!write(failed, &byte, 1);
  // Not exit, which would run the exit handlers and flush the buffers copied from the test
  // process.
  _exit(127);
}

// In the child: its state as `start` asks, then the program with `argv`;
// never returns. A failure before the program runs is told through
// `failed`, which exec closes. An unprivileged program is opened first and
// run from its descriptor: the user it runs as need not reach its path.
[[noreturn]] void start_program(const std::string& program,
                                const std::vector<char*>& argv,
                                const TempDir& dir, const Start& start, int in,
                                int out, int err, int failed,
                                const sigset_t& signals) {
  const auto fail = [failed] { fail_start(failed); };
  // Its own process group, to be killed whole at the deadline; or a session
  // of its own, which leads a group too.
  if (start.controlling_terminal) {
    if (setsid() < 0) fail();
  } else if (start.deadline > 0 && setpgid(0, 0) != 0) {
    fail();
  }
  const int null = in < 0 ? open("/dev/null", O_RDONLY) : in;
  if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    fail();
  }
  if (in < 0) close(null);
  if (start.default_signals) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  }
  if (start.controlling_terminal && ioctl(2, TIOCSCTTY, 0) != 0) fail();
  if (start.file_size_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(start.file_size_limit),
                       static_cast<rlim_t>(start.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
  }
  if (start.address_space_limit >= 0) {
    const rlimit stack{rlim_t{8} << 20, rlim_t{8} << 20};
    const rlimit limit{static_cast<rlim_t>(start.address_space_limit),
                       static_cast<rlim_t>(start.address_space_limit)};
    if (setrlimit(RLIMIT_STACK, &stack) != 0) fail();
    if (setrlimit(RLIMIT_AS, &limit) != 0) fail();
  }
  if (start.ignore_broken_pipe) signal(SIGPIPE, SIG_IGN);
  if (!start.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : start.cpus) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) fail();
  }
  const bool drop = start.unprivileged && geteuid() == 0;
  const int image = drop ? open(program.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (drop && (image < 0 || !become_nobody())) fail();
  if (chdir(dir.path().c_str()) != 0 ||
      (!drop && access(program.c_str(), X_OK) != 0)) {
    fail();
  }
  if (!start.stdin_file.empty()) {
    const int fd = open(start.stdin_file.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) fail();
    close(fd);
  }
  if (!start.stdout_file.empty()) {
    const int fd = open(
        start.stdout_file.c_str(),
        O_WRONLY | O_CREAT | (start.stdout_append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0 || dup2(fd, 1) < 0) fail();
    close(fd);
  }
  if (start.close_stdin) close(0);
  if (start.close_stdout) close(1);
  if (start.close_stderr) close(2);
  pthread_sigmask(SIG_SETMASK, &signals, nullptr);
  if (drop) {
    fexecve(image, argv.data(), environ);
  } else {
    execv(program.c_str(), argv.data());
  }
  fail_start(failed);
}

}  // namespace

bool terminals_open() {
  // Tried once per process; later calls return the same answer.
  static const bool open = [] {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    close(master);
    close(slave);
    return true;
  }();
  return open;
}

Outcome run_in(const std::string& program, const TempDir& dir,
               const Start& start) {
  // Standard output and error are pipes: no file size limit applies to them.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (start.terminal_stderr) {
    open_terminal(start.terminal_columns, &err_pipe[0], &err_pipe[1]);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const bool typed = start.terminal_stderr && start.terminal_stdin;
  if (typed) {
    // Typed ahead: the terminal keeps it until the program reads it.
    const std::string& text = start.input ? *start.input : "";
    if (write(err_pipe[0], text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to the terminal");
    }
    in_pipe[0] = fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 0);
  } else if (start.input && pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (start.terminal_stderr && start.terminal_stdout) {
    out_pipe[0] = -1;
    out_pipe[1] = fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 0);
  } else if (start.other_terminal_stdout) {
    open_terminal(0, &out_pipe[0], &out_pipe[1]);
  } else if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // A program that stops reading its input makes the write fail with EPIPE
  // rather than kill the test; the signal is taken back below.
  sigset_t pipe_signal, signals;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &signals);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : start.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  // Stays empty unless the child fails before exec: closed by exec.
  int start_pipe[2];
  if (pipe2(start_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    start_program(program, argv, dir, start, in_pipe[0], out_pipe[1],
                  err_pipe[1], start_pipe[1], signals);
  }
  // Whichever of the two comes first: the group is there before any kill.
  if (start.deadline > 0 && !start.controlling_terminal) setpgid(pid, pid);
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  if (in_pipe[1] >= 0) fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(start_pipe[1]);
  Outcome outcome;
  char failed = 0;
  ssize_t got = 0;
  do {
    got = read(start_pipe[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  close(start_pipe[0]);
  outcome.started = got == 0;
  std::thread watch;
  if (start.watch && outcome.started) watch = std::thread(start.watch, pid);
  Output outputs[2] = {{out_pipe[0], &outcome.out},
                       {err_pipe[0], &outcome.err}};
  std::optional<Clock::time_point> deadline;
  if (start.deadline > 0) {
    deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(start.deadline));
  }
  const std::string no_input;
  if (!exchange(in_pipe[1], start.input && !typed ? *start.input : no_input,
                outputs, deadline, start.on_err)) {
    outcome.timed_out = true;
    kill(-pid, SIGKILL);
  }
  if (watch.joinable()) watch.join();
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid");
  const timespec now{0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &signals, nullptr);
  outcome.exited = WIFEXITED(wstatus);
  outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : -1;
  return outcome;
}

std::optional<std::string> in_child(const std::function<std::string()>& body,
                                    bool unprivileged) {
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(result[0]);
    // 127 is kept for this failure and becomes an empty optional below, so `body` must not exit
    // with it.
    if (unprivileged && geteuid() == 0 && !become_nobody()) _exit(127);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n =
          write(result[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(126);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // Otherwise the parent's own write end would keep the loop below from ending.
  close(result[1]);
  std::string text;
  char buffer[4096];
  // Read to the end before waiting: a child with more text than the pipe holds blocks in write
  // until it is read.
  for (;;) {
    const ssize_t n = read(result[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(result[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 127) return std::nullopt;
  if (WIFSIGNALED(wstatus)) {
    // The text is sent only after `body` returns, so one that dies of signal 11 midway gives just
    // "<killed by signal 11>".
    return text + "<killed by signal " + std::to_string(WTERMSIG(wstatus)) +
           ">";
  }
  if (WEXITSTATUS(wstatus) != 0) {
    return text + "<exit status " + std::to_string(WEXITSTATUS(wstatus)) + ">";
  }
  return text;
}

std::string read_slowly(int reader, std::chrono::milliseconds slow_for,
                        const std::function<void()>& then) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  std::string got;
  char buffer[4096];
  bool slow = true;
  std::optional<Clock::time_point> fast_from;
  while (Clock::now() < give_up) {
    pollfd polled{reader, POLLIN, 0};
    // Wakes at least every 100 ms to check the time limit, even when nothing arrives.
    if (poll(&polled, 1, 100) <= 0) continue;
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      // The slow period is counted from the first byte, not from the call. An end of file before
      // that only means that no writer has come yet.
      if (!fast_from) fast_from = Clock::now() + slow_for;
    } else if ((n == 0 && fast_from) ||
               (n < 0 && errno != EAGAIN && errno != EINTR)) {
      break;  // every writer gone, after the first byte; or a failed read
    }
    // `then` runs at most once, and not at all when the pipe ends before the slow period is over.
    if (slow && fast_from && Clock::now() >= *fast_from) {
      slow = false;
      then();
    }
    // At most 4096 bytes per millisecond, which gives the rate of about 4 MB/s.
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

HeldFifo::HeldFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // Read and write: opens at once, and keeps a writer while it is open.
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open the named pipe");
}

void HeldFifo::write_text(const std::string& text) const {
  // A blocking write: text beyond the free room in the pipe waits for a reader.
  if (write(fd_, text.data(), text.size()) !=
      static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("write the named pipe");
  }
}

int HeldFifo::pipe_size() const { return fcntl(fd_, F_GETPIPE_SZ); }

void HeldFifo::end() {
  // May be called twice, as the destructor calls it again after an explicit end.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Reference reference_run(const std::string& program, const std::string& cases,
                        const std::string& name) {
  TempDir dir;
  dir.write("zq.in", cases);
  const Outcome o = run_in(program, dir);
  const std::string own = std::filesystem::path(program).filename().string();
  std::string err = o.err;
  // With `name` "a.txt", "zq_full: zq.in:3: ..." becomes "zq: a.txt:3: ...".
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{own + ": ", "zq: "},
        {"zq.in", name}}) {
    // Steps past the text just put in, so a `name` that itself contains "zq.in" is not replaced
    // again without end.
    for (std::size_t at = 0; (at = err.find(from, at)) != std::string::npos;
         at += to.size()) {
      err.replace(at, from.size(), to);
    }
  }
  return {dir.read("zq.out"), err, o.status};
}

std::vector<std::string> shell_lines(const std::string& command, int* status) {
  std::vector<std::string> lines;
  *status = -1;
  // Only standard output is captured; the command's standard error goes where the test's own goes.
  std::FILE* const pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, got);
  }
  const int wait_status = ::pclose(pipe);
  if (wait_status != -1 && WIFEXITED(wait_status)) {
    *status = WEXITSTATUS(wait_status);
  }
  std::istringstream in(text);
  // A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
  // and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zq::testing
