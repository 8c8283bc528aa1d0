// Runs a built program as a user would: in a working directory of its own,
// with the arguments and standard input it is given (none unless told), and
// collects what it leaves.
#ifndef ZQ_TESTS_PROGRAM_RUN_H_
#define ZQ_TESTS_PROGRAM_RUN_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zq::testing {

// Who must reach a temporary directory: this process alone, or user
// "nobody" too, whom an unprivileged start runs as.
enum class Reach { kOwner, kNobody };

// A fresh temporary directory, removed with everything in it at the end.
// Made in the usual place (TMPDIR, else /tmp); for Reach::kNobody, when run
// as root, in the first of that place, /tmp, /var/tmp and /dev/shm that
// user may pass through (TMPDIR may be in a home that only root may enter).
class TempDir {
 public:
  explicit TempDir(Reach reach = Reach::kOwner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Whether user "nobody" may pass through the directory it is made in (so
  // enter it, where its mode lets them): always when not run as root, and
  // where no such user can be become. A test that needs it and finds none
  // is skipped.
  bool nobody_may_reach() const { return nobody_may_reach_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;
  // The file's text, or "<missing>" when there is no such file.
  std::string read(const std::string& name) const;

 private:
  std::string path_;
  bool nobody_may_reach_ = true;
};

// Why a test that needs a temporary directory that user "nobody" may reach
// is skipped where none can be made.
inline constexpr char kNoDirectoryForNobody[] =
    "no temporary directory here that user nobody may enter";

struct Outcome {
  bool started = false;    // the program was started as asked (see Start)
  bool exited = false;     // ended by exit, not by a signal
  int status = -1;         // the exit status when it exited
  std::string out;         // what it wrote on standard output
  std::string err;         // what it wrote on standard error
  bool timed_out = false;  // killed at the deadline
};

// How the program is started, beyond its working directory.
struct Start {
  bool close_stdin = false;   // started with descriptor 0 closed
  bool close_stdout = false;  // 1 closed; nothing is captured from it
  bool close_stderr = false;  // 2 closed; nothing is captured from it
  long file_size_limit = -1;  // bytes (RLIMIT_FSIZE), when not negative
  // Bytes of address space (RLIMIT_AS), when not negative, with thread
  // stacks of 8 MiB (RLIMIT_STACK) whatever this process has.
  long address_space_limit = -1;
  bool unprivileged = false;  // as user and group "nobody" when run as root
  bool ignore_broken_pipe =
      false;  // SIGPIPE ignored, as the shell may leave it
  // SIGINT, SIGTERM and SIGHUP at their default actions, however this
  // process was started (a shell starts a background job with SIGINT
  // ignored).
  bool default_signals = false;
  std::vector<std::string> args{};  // its arguments, after its name
  // Standard input a pipe that carries this text and then ends, else
  // /dev/null.
  std::optional<std::string> input{};
  // Standard input this file (in the working directory) instead, opened
  // for reading; standard output this file, created if need be and opened
  // for appending when `stdout_append`, else emptied: Outcome::out is then
  // empty.
  std::string stdin_file{};
  std::string stdout_file{};
  bool stdout_append = false;
  // Standard error a pseudo-terminal, of this many columns when not 0;
  // Outcome::err is what was written on it, byte for byte. Standard output
  // too, with terminal_stdout: the same terminal, so Outcome::out is empty.
  // Standard input too, with terminal_stdin: `input` is typed on it.
  bool terminal_stderr = false;
  bool terminal_stdout = false;
  bool terminal_stdin = false;
  int terminal_columns = 0;
  // With terminal_stderr: that terminal the program's controlling terminal
  // (its /dev/tty), in a session of its own.
  bool controlling_terminal = false;
  // Standard output a terminal of its own; Outcome::out what was written on
  // it.
  bool other_terminal_stdout = false;
  std::vector<int> cpus{};  // the CPUs it may run on, when not empty
  // Past this many seconds (when positive) it is killed with its process
  // group, which it leads, and Outcome::timed_out is set.
  double deadline = 0;
  // Called on a thread of its own with the process id once it has started,
  // while it runs and its output is collected.
  std::function<void(pid_t)> watch{};
  // Called, on the thread that collects the output, with all that the
  // program has written on standard error so far, each time more has come:
  // to act on what it has said, with no guess at when it says it.
  std::function<void(const std::string&)> on_err{};
};

// Whether a pseudo-terminal can be opened here: a test that needs one is
// skipped, with kNoTerminal as the reason, where none can.
bool terminals_open();
inline constexpr char kNoTerminal[] = "no pseudo-terminal can be opened here";

// The user and group that an unprivileged start runs as.
inline constexpr unsigned kNobody = 65534;

// Runs `program` with `dir` as its working directory. When it cannot be
// started so (no such user, or a directory that user may not enter), it
// returns with `started` false. An unprivileged program is opened before
// its process becomes that user, so that it runs from a build that only
// root may enter, too.
Outcome run_in(const std::string& program, const TempDir& dir,
               const Start& start = {});

// What `body` returns when run in a forked child of this process, as user
// and group "nobody" when `unprivileged` and run as root, followed by
// "<killed by signal N>" when a signal ended the child; nothing when the
// child could not become that user.
std::optional<std::string> in_child(const std::function<std::string()>& body,
                                    bool unprivileged = false);

// Reads the named pipe `reader` (opened without blocking) slowly, about
// 4 MB/s, from its first byte until `slow_for` has passed, then calls
// `then`, then reads on as fast as it can to the end (or for 30 s at most):
// what it read. A writer is then mostly waiting inside a write for room.
std::string read_slowly(int reader, std::chrono::milliseconds slow_for,
                        const std::function<void()>& then);

// A named pipe whose writer (this process) holds it open: what is written
// stays readable while it is open, and it ends when closed.
class HeldFifo {
 public:
  explicit HeldFifo(const std::string& path);
  ~HeldFifo() { end(); }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;

  void write_text(const std::string& text) const;
  // What the pipe holds at most (F_GETPIPE_SZ), as its reader may have set
  // it.
  int pipe_size() const;
  void end();

 private:
  int fd_ = -1;
};

// What a program (zq_full, zq_partial) makes of `cases` in zq.in, as the zq
// command gives it for the case file `name`: the answer file, the messages
// (with `name` for zq.in and "zq" for the program's name) and the exit
// status.
struct Reference {
  std::string answers;
  std::string err;
  int status;
};
Reference reference_run(const std::string& program, const std::string& cases,
                        const std::string& name);

// What the shell command `command` writes on standard output, as lines;
// *status is its exit status (-1 when it could not be run or did not exit).
std::vector<std::string> shell_lines(const std::string& command, int* status);

}  // namespace zq::testing

#endif  // ZQ_TESTS_PROGRAM_RUN_H_
