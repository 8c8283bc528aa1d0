// zq: answers a case file on every CPU it may use, as zq_full (zq full) or
// zq_partial (zq partial) answer zq.in: the same answer file, messages and
// exit status.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "programs/zq/command_run.h"
#include "programs/zq/options.h"

namespace {

// glibc gives each thread that allocates an arena of its own, each holding
// 64 MiB of address space: under a limit of address space (ulimit -v) a run
// on many threads ran out of it while it used a few MB. Where the address
// space is limited, the arenas are bounded to one for each 256 MiB of it (at
// least one, which every thread can allocate from); where it is not, they
// are left as they are, the workers' allocations each from their own.
void bound_allocator_arenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  constexpr rlim_t kSpaceAnArena = rlim_t{256} << 20;
  const rlim_t arenas =
      std::clamp<rlim_t>(limit.rlim_cur / kSpaceAnArena, 1, 1024);
  mallopt(M_ARENA_MAX, static_cast<int>(arenas));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bound_allocator_arenas();
  zq::Options options;
  const int status = zq::parse_options(argc, argv, &options, stdout, stderr);
  if (status >= 0) return status;
  return zq::run_command(options);
}
