// Writes a case file of N seeded random cases to standard output.
//
//   zq_gen KIND N [SEED [FORMAT]]
//
// KIND is one of:
//   searched     both ends on or outside the circle: every case is searched
//   endpoint     at least one end strictly inside: the ends settle every case
//   tangent      segments that touch the circle from outside, and segments
//                with an end exactly on it, in exact integer coordinates
//   mixed        a mixture of the three
//   adversarial  cases at the edge of the arithmetic, at every magnitude
// FORMAT is how the numbers are written: own (the default: thousandths as
// %.3f, adversarial cases as %.17g), fixed6 (%.6f), g17 (%.17g), shortest
// (the shortest round trip), e6 (%.6e) or int (whole numbers; the searched
// and endpoint kinds' geometry scaled by 1000). In a format other than own,
// the searched and endpoint kinds draw numbers with all the digits of a
// double. The same KIND, N, SEED and FORMAT always give the same file.
#include <cstdio>
#include <cstdlib>

#include "bench/case_generator.h"

int main(int argc, char** argv) {
  zq::Kind kind;
  zq::Format format = zq::Format::kOwn;
  char* end = nullptr;
  const long long n = argc >= 3 ? std::strtoll(argv[2], &end, 10) : -1;
  if (argc < 3 || argc > 5 || !zq::parse_kind(argv[1], &kind) || *end != '\0' ||
      n < 0 || n > 2147483647 ||
      (argc == 5 && !zq::parse_format(argv[4], &format))) {
    std::fprintf(stderr,
                 "usage: zq_gen "
                 "searched|endpoint|tangent|mixed|adversarial|subnormal N"
                 " [SEED [own|fixed6|g17|shortest|e6|int]]\n");
    return 2;
  }
  const unsigned long long seed =
      argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  zq::CaseGenerator generator(kind, seed, format);
  std::printf("%lld\n", n);
  for (long long i = 0; i < n; ++i) generator.write(stdout, generator.next());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
