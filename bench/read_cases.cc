// The reader alone: read "zq.in" with the solvers' case reader, the count
// and then every case's seven numbers, and nothing else (no solving, no
// answers), for comparison with zq_bare_parse on the same file. Prints the
// sum of the numbers, as that does, so that no work is left out; exits with
// status 1 when the file cannot be read as a case file.
#include <cstdio>

#include "read/case_reader.h"
#include "zq/case.h"

int main() {
  std::FILE* in = std::fopen("zq.in", "r");
  if (in == nullptr) return 1;
  double sum = 0;
  {
    zq::CaseReader reader(in, "zq.in");
    zq::Failure error;
    int n = 0;
    if (!reader.read_count(&n, &error)) return 1;
    zq::Case c;
    for (int i = 0; i < n; ++i) {
      if (!reader.read_case(i + 1, n, &c, &error)) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
      }
      sum += c.cx + c.cy + c.r + c.x1 + c.y1 + c.x2 + c.y2;
    }
  }
  std::fclose(in);
  std::printf("%g\n", sum);
  return 0;
}
