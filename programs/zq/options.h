// The command line of zq:
//   zq full [-j N] [-o FILE] [--progress | --no-progress] [FILE]...
//   zq partial [...]
//   zq -h | --help | -V | --version
// Every FILE is a case file, answered in turn; none, or "-", is standard
// input. The answers go to standard output, or to -o FILE.
#ifndef ZQ_PROGRAMS_ZQ_OPTIONS_H_
#define ZQ_PROGRAMS_ZQ_OPTIONS_H_

#include <cstdio>
#include <string>
#include <vector>

namespace zq {

struct Options {
  bool partial = false;  // zq partial, else zq full
  int jobs = 0;          // 0: the CPUs the process may run on (-j 0 too)
  enum class Progress {
    kIfTerminal,
    kShown,
    kHidden
  } progress = Progress::kIfTerminal;
  std::vector<std::string> inputs{"-"};  // the case files, "-" standard input
  std::string output = "-";              // the answer file, "-" standard output
};

// Reads the command line into *options. Returns -1 to go on with the run,
// else the exit status to end with: 0 after --help or --version (printed
// on `out`; 1 when that cannot be written, reported on `err`), 2 after a
// usage error (reported on `err`, with the usage line).
int parse_options(int argc, char** argv, Options* options, std::FILE* out,
                  std::FILE* err);

}  // namespace zq

#endif  // ZQ_PROGRAMS_ZQ_OPTIONS_H_
