// zq: answers a case file on every CPU it may use, as zq_full (zq full) or
// zq_partial (zq partial) answer zq.in: the same answer file, messages and
// exit status.
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "command/options.h"
#include "command/run.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  // Every thread's memory from one arena. glibc gives each thread that
  // allocates an arena of its own, each holding 64 MiB of address space,
  // so that a run on many threads under a limit of address space (ulimit
  // -v) ran out of it while it used a few MB. The workers allocate a few
  // times a part, which one arena serves as fast.
  mallopt(M_ARENA_MAX, 1);
#endif
  zq::Options options;
  const int status = zq::parse_options(argc, argv, &options, stdout, stderr);
  if (status >= 0) return status;
  return zq::run_command(options);
}
