// A case file that is a terminal, which a run reads from the foreground
// until the terminal sends it to the background, as Ctrl-Z and `bg` do:
// from there, with SIGTTIN ignored, each read of the terminal fails with
// EIO, while what was read before stays read.
#ifndef ZQ_TESTS_TERMINAL_CASE_FILE_H_
#define ZQ_TESTS_TERMINAL_CASE_FILE_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace zq::testing {

class TerminalCaseFile {
 public:
  // A pseudo-terminal that passes bytes as they are typed; opened() is
  // false where none can be opened.
  TerminalCaseFile();
  ~TerminalCaseFile();  // kills a child that is still there
  TerminalCaseFile(const TerminalCaseFile&) = delete;
  TerminalCaseFile& operator=(const TerminalCaseFile&) = delete;

  bool opened() const { return master_ >= 0; }
  // The terminal's path, for the run to open (/dev/pts/N).
  const std::string& name() const { return name_; }

  // Runs `body` in a child that leads a session of its own, this terminal
  // its controlling terminal with the child in the foreground, and SIGTTIN
  // ignored; `body` ends the child (_exit or exec). False when the child
  // could not be started so.
  bool start(const std::function<void()>& body);
  // Before start(): types `text` on the terminal and waits until the
  // terminal holds it, for the child to read.
  bool type_ahead(const std::string& text);
  // Waits until the child has read all that was typed.
  bool wait_until_read();
  // Types `text` on the terminal.
  bool type(const std::string& text);
  // Stops the child, makes another process group of its session the
  // terminal's foreground one, and lets the child go on.
  bool send_to_background();
  // Waits for the child to end, and kills it after 20 s: its wait status.
  int wait();

 private:
  // Waits until `done` is true of the bytes the terminal holds for reading.
  bool held_until(const std::function<bool(int)>& done);

  int master_ = -1;
  int slave_ = -1;
  std::string name_;
  pid_t child_ = -1;
  int ended_ = -1;         // its wait status, once it has ended
  int cue_[2] = {-1, -1};  // to the other process group: take the terminal
  int ack_[2] = {-1, -1};  // from it: done
};

}  // namespace zq::testing

#endif  // ZQ_TESTS_TERMINAL_CASE_FILE_H_
