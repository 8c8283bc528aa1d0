// The command line of zq:
//   zq full [-j N] [--progress | --no-progress] [INPUT [OUTPUT]]
//   zq partial [...]
//   zq --help | --version
// INPUT defaults to zq.in and OUTPUT to zq.out; "-" is standard input or
// standard output.
#ifndef ZQ_COMMAND_OPTIONS_H_
#define ZQ_COMMAND_OPTIONS_H_

#include <cstdio>
#include <string>

#include "common/run_files.h"

namespace zq {

struct Options {
  bool partial = false;  // zq partial, else zq full
  int jobs = 0;          // 0: the CPUs the process may run on
  enum class Progress {
    kIfTerminal,
    kShown,
    kHidden
  } progress = Progress::kIfTerminal;
  RunFiles::Names files;
};

// Reads the command line into *options. Returns -1 to go on with the run,
// else the exit status to end with: 0 after --help or --version (printed
// on `out`; 1 when that cannot be written, reported on `err`), 2 after a
// usage error (reported on `err`, with the usage line).
int parse_options(int argc, char** argv, Options* options, std::FILE* out,
                  std::FILE* err);

}  // namespace zq

#endif  // ZQ_COMMAND_OPTIONS_H_
