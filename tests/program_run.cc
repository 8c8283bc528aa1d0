#include "tests/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zq::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zq-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name), std::ios::binary) << text;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Reads both pipes to their ends, together, so that neither fills.
void read_both(int out, int err, std::string* out_text, std::string* err_text) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {out_text, err_text};
  int open_pipes = 2;
  char buffer[4096];
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
}

}  // namespace

Outcome run_in(const std::string& program, const TempDir& dir,
               const Start& start) {
  // Standard output and error are pipes: no file size limit applies to them.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Stays empty unless the child fails before exec: closed by exec.
  int start_pipe[2];
  if (pipe2(start_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const auto fail = [&] {
      const char failed = 1;
      (void)!write(start_pipe[1], &failed, 1);
      _exit(127);
    };
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0) {
      fail();
    }
    close(in);
    if (start.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(start.file_size_limit),
                         static_cast<rlim_t>(start.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
    }
    if (start.ignore_broken_pipe) signal(SIGPIPE, SIG_IGN);
    if (start.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 ||
         setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0)) {
      fail();
    }
    if (chdir(dir.path().c_str()) != 0 || access(program.c_str(), X_OK) != 0) {
      fail();
    }
    if (start.close_stdin) close(0);
    if (start.close_stdout) close(1);
    if (start.close_stderr) close(2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    fail();
  }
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
  read_both(out_pipe[0], err_pipe[0], &outcome.out, &outcome.err);
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid");
  outcome.exited = WIFEXITED(wstatus);
  outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : -1;
  return outcome;
}

}  // namespace zq::testing
