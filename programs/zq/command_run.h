// A run of the zq command: the case file answered on many threads into the
// answer file, with the messages and exit status of zq_full (zq full) or
// zq_partial (zq partial), under the name "zq".
#ifndef ZQ_PROGRAMS_ZQ_COMMAND_RUN_H_
#define ZQ_PROGRAMS_ZQ_COMMAND_RUN_H_

#include "programs/zq/options.h"

namespace zq {

// Returns the exit status.
int run_command(const Options& options);

}  // namespace zq

#endif  // ZQ_PROGRAMS_ZQ_COMMAND_RUN_H_
