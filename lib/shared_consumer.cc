// A program linked with the shared libzq, for shared_library_test: prints
// the library's version, the header's, and the answer to one case of each
// kind, one line each:
//
//   0.1.0
//   0.1.0 (0 1 0)
//   YES NO
#include <cstdio>

#include "zq/zq.h"

int main() {
  std::printf("%s\n", zq::version());
  std::printf("%s (%d %d %d)\n", ZQ_VERSION_STRING, ZQ_VERSION_MAJOR,
              ZQ_VERSION_MINOR, ZQ_VERSION_PATCH);
  const zq::Case clear{0, 0, 5, 10, 10, 20, 20};
  const zq::Case crossing{0, 0, 5, -10, 0, 10, 0};
  std::printf("%s %s\n", zq::full(clear) == zq::Answer::kYes ? "YES" : "NO",
              zq::full(crossing) == zq::Answer::kYes ? "YES" : "NO");
  return 0;
}
