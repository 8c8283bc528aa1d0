// Writes a case file of N seeded random cases to standard output.
//
//   zq_gen KIND N [SEED]
//
// KIND is one of:
//   searched  both ends on or outside the circle: every case is searched
//   endpoint  at least one end strictly inside: the ends settle every case
//   tangent   segments that touch the circle from outside, and segments
//             with an end exactly on it, in exact integer coordinates
//   mixed     a mixture of the three
// The same KIND, N and SEED always give the same file.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/geometry.h"

namespace {

// SplitMix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // A whole number in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(
                    next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // A number of thousandths in [lo, hi], as the file will hold it.
  double thousandths(std::int64_t lo, std::int64_t hi) {
    return static_cast<double>(between(lo * 1000, hi * 1000)) / 1000;
  }

 private:
  std::uint64_t state_;
};

void print_case(double cx, double cy, double r, double x1, double y1,
                double x2, double y2) {
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", cx, cy, r, x1, y1, x2,
              y2);
}

void searched(Random& rng) {
  const double cx = rng.thousandths(-1000, 1000);
  const double cy = rng.thousandths(-1000, 1000);
  const double r = rng.thousandths(1, 300);
  double p[4];
  for (int end = 0; end < 2; ++end) {
    do {
      p[2 * end] = cx + rng.thousandths(-1000, 1000);
      p[2 * end + 1] = cy + rng.thousandths(-1000, 1000);
    } while (zq::is_inside(cx, cy, r, p[2 * end], p[2 * end + 1]));
  }
  print_case(cx, cy, r, p[0], p[1], p[2], p[3]);
}

void endpoint(Random& rng) {
  const double cx = rng.thousandths(-1000, 1000);
  const double cy = rng.thousandths(-1000, 1000);
  const double r = rng.thousandths(10, 1000);
  double x1, y1;
  do {
    x1 = cx + rng.thousandths(-1000, 1000);
    y1 = cy + rng.thousandths(-1000, 1000);
  } while (!zq::is_inside(cx, cy, r, x1, y1));
  const double x2 = cx + rng.thousandths(-2000, 2000);
  const double y2 = cy + rng.thousandths(-2000, 2000);
  if (rng.next() & 1) {
    print_case(cx, cy, r, x1, y1, x2, y2);
  } else {
    print_case(cx, cy, r, x2, y2, x1, y1);
  }
}

// A point of the circle with whole coordinates, from a Pythagorean triple
// (a, b, c) = (m^2 - k^2, 2mk, m^2 + k^2) scaled by s: (cx + sa, cy + sb)
// on the circle of radius sc, with the signs and axes mixed.
void tangent(Random& rng) {
  const std::int64_t m = rng.between(2, 40);
  const std::int64_t k = rng.between(1, m - 1);
  const std::int64_t s = rng.between(1, 20);
  std::int64_t a = s * (m * m - k * k), b = s * 2 * m * k;
  const std::int64_t c = s * (m * m + k * k);
  if (rng.next() & 1) std::swap(a, b);
  if (rng.next() & 1) a = -a;
  if (rng.next() & 1) b = -b;
  const std::int64_t cx = rng.between(-1000, 1000);
  const std::int64_t cy = rng.between(-1000, 1000);
  const std::int64_t px = cx + a, py = cy + b;
  // The tangent at P runs along (-b, a).
  const std::int64_t t1 = rng.between(1, 5), t2 = rng.between(0, 5);
  const bool on_circle_end = rng.next() % 4 == 0;
  std::int64_t x1 = px - t1 * b, y1 = py + t1 * a;
  std::int64_t x2 = px + t2 * b, y2 = py - t2 * a;
  if (on_circle_end) {
    // One end on the circle, the other straight out along the radius.
    x1 = px;
    y1 = py;
    x2 = px + t1 * a;
    y2 = py + t1 * b;
  }
  print_case(static_cast<double>(cx), static_cast<double>(cy),
             static_cast<double>(c), static_cast<double>(x1),
             static_cast<double>(y1), static_cast<double>(x2),
             static_cast<double>(y2));
}

int usage() {
  std::fprintf(stderr, "usage: zq_gen searched|endpoint|tangent|mixed N [SEED]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  const std::string kind = argv[1];
  void (*make)(Random&) = nullptr;
  if (kind == "searched") make = searched;
  if (kind == "endpoint") make = endpoint;
  if (kind == "tangent") make = tangent;
  if (kind != "mixed" && make == nullptr) return usage();
  char* end = nullptr;
  const long long n = std::strtoll(argv[2], &end, 10);
  if (*end != '\0' || n < 0 || n > 2147483647) return usage();
  const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  Random rng(seed);
  void (*const kinds[])(Random&) = {searched, endpoint, tangent};
  std::printf("%lld\n", n);
  for (long long i = 0; i < n; ++i) {
    (make != nullptr ? make : kinds[rng.next() % 3])(rng);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
