// Writes a case file of N seeded random cases to standard output.
//
//   zq_gen KIND N [SEED]
//
// KIND is one of:
//   searched     both ends on or outside the circle: every case is searched
//   endpoint     at least one end strictly inside: the ends settle every case
//   tangent      segments that touch the circle from outside, and segments
//                with an end exactly on it, in exact integer coordinates
//   mixed        a mixture of the three
//   adversarial  cases at the edge of the arithmetic, at every magnitude
// The same KIND, N and SEED always give the same file.
#include <cstdio>
#include <cstdlib>

#include "bench/case_generator.h"

int main(int argc, char** argv) {
  zq::Kind kind;
  char* end = nullptr;
  const long long n = argc >= 3 ? std::strtoll(argv[2], &end, 10) : -1;
  if (argc < 3 || argc > 4 || !zq::parse_kind(argv[1], &kind) || *end != '\0' ||
      n < 0 || n > 2147483647) {
    std::fprintf(stderr,
                 "usage: zq_gen searched|endpoint|tangent|mixed|adversarial "
                 "N [SEED]\n");
    return 2;
  }
  const unsigned long long seed =
      argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  zq::CaseGenerator generator(kind, seed);
  std::printf("%lld\n", n);
  for (long long i = 0; i < n; ++i) generator.write(stdout, generator.next());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
