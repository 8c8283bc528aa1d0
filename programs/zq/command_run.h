// A run of the zq command: each case file answered in turn on many threads,
// the answers one after another into the answer file, with the messages and
// exit status of zq_full (zq full) or zq_partial (zq partial) on each, under
// the name "zq". The answer file is created or emptied only once the first
// case file's count is read; a failure stops the run, and the case files
// after it are not answered.
#ifndef ZQ_PROGRAMS_ZQ_COMMAND_RUN_H_
#define ZQ_PROGRAMS_ZQ_COMMAND_RUN_H_

#include "programs/zq/options.h"

namespace zq {

// Returns the exit status.
int run_command(const Options& options);

}  // namespace zq

#endif  // ZQ_PROGRAMS_ZQ_COMMAND_RUN_H_
