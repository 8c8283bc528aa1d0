// A run of the zq command: the case file answered on many threads into the
// answer file, with the messages and exit status of zq_full (zq full) or
// zq_partial (zq partial), under the name "zq".
#ifndef ZQ_COMMAND_RUN_H_
#define ZQ_COMMAND_RUN_H_

#include "command/options.h"

namespace zq {

// Returns the exit status.
int run_command(const Options& options);

}  // namespace zq

#endif  // ZQ_COMMAND_RUN_H_
