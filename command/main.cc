// zq: answers a case file on every CPU it may use, as zq_full (zq full) or
// zq_partial (zq partial) answer zq.in: the same answer file, messages and
// exit status.
#include <cstdio>

#include "command/options.h"
#include "command/run.h"

int main(int argc, char** argv) {
  zq::Options options;
  const int status = zq::parse_options(argc, argv, &options, stdout, stderr);
  if (status >= 0) return status;
  return zq::run_command(options);
}
