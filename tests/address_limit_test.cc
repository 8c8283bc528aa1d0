// The zq command on many threads under a limit of address space (ulimit
// -v) of a few hundred MB, far more than the few MB of memory it uses:
// glibc's allocator, which gave each thread an arena of its own holding 64
// MiB of address space, ran out of it at some allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/compress.h"
#include "tests/program_run.h"

namespace zq::testing {
namespace {

// The address and thread sanitizers reserve terabytes of address space for
// their shadow memory, which no such limit holds: the programs built with
// them cannot start under it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Cases of %.17g-like numbers, many chunks of a regular file.
std::string many_cases(int n) {
  std::string text = std::to_string(n) + "\n";
  unsigned seed = 99;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 7; ++j) {
      seed = seed * 1103515245u + 12345u;
      text += (j > 0 ? " " : "") + std::to_string(seed % 2000) + "." +
              std::to_string(seed) + std::to_string(seed >> 7);
    }
    text += '\n';
  }
  return text;
}

// 16 threads whatever the machine's CPUs, on a regular file, a pipe and a
// compressed file, a few runs each (how much address space the allocator
// takes at the limit varies from run to run): each answers as zq_full.
TEST(AddressLimitTest, SixteenThreadsRunUnderAFewHundredMegabytes) {
  if (kSanitized) GTEST_SKIP() << "built with a sanitizer's shadow memory";
  const std::string text = many_cases(160000);
  const TempDir dir;
  dir.write("zq.in", text);
  ASSERT_EQ(run_in(ZQ_FULL_PATH, dir).status, 0);
  const std::string answers = dir.read("zq.out");
  Start plain;
  plain.args = {"full", "-j", "16", "zq.in", "-o", "zq.out"};
  plain.deadline = 120;
  std::vector<std::pair<std::string, Start>> runs;
  runs.emplace_back("a regular file", plain);
  Start piped = plain;
  piped.args = {"full", "-j", "16", "-", "-o", "zq.out"};
  piped.input = text;
  runs.emplace_back("a pipe", piped);
  for (const Compression format : readable_compressed_formats()) {
    dir.write("zq.in" + suffix(format), compressed(format, text, 1));
    Start packed = plain;
    packed.args = {"full", "-j",    "16", "zq.in" + suffix(format),
                   "-o",   "zq.out"};
    runs.emplace_back("zq.in" + suffix(format), packed);
  }
  for (auto& [name, start] : runs) {
    start.address_space_limit = 400L << 20;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(name + ", run " + std::to_string(round));
      const Outcome o = run_in(ZQ_PATH, dir, start);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(dir.read("zq.out") == answers);
    }
  }
}

}  // namespace
}  // namespace zq::testing
