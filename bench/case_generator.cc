#include "bench/case_generator.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "solve/geometry.h"

namespace zq {
namespace {

// `v` written in `format` into `text`, with a NUL after it; returns its
// length.
int format_number(char* text, std::size_t size, Format format, double v) {
  switch (format) {
    case Format::kFixed6:
      return std::snprintf(text, size, "%.6f", v);
    case Format::kG17:
      return std::snprintf(text, size, "%.17g", v);
    case Format::kShortest: {
      char* const end = std::to_chars(text, text + size - 1, v).ptr;
      *end = '\0';
      return static_cast<int>(end - text);
    }
    case Format::kE6:
      return std::snprintf(text, size, "%.6e", v);
    case Format::kInt:
      return std::snprintf(text, size, "%.0f", v);
    case Format::kOwn:
      break;
  }
  return std::snprintf(text, size, "%.3f", v);
}

// Draws the numbers of a case: thousandths in the kind's own format, else
// any double of the range (whole numbers for kInt, in thousandths' units),
// to be taken as it reads back once written.
struct Draw {
  Random& rng;
  Format format;

  // A number in [lo, hi].
  double between(std::int64_t lo, std::int64_t hi) const {
    if (format == Format::kOwn) {
      return static_cast<double>(rng.between(lo * 1000, hi * 1000)) / 1000;
    }
    if (format == Format::kInt) {
      return static_cast<double>(rng.between(lo * 1000, hi * 1000));
    }
    return static_cast<double>(lo) + static_cast<double>(hi - lo) * rng.unit();
  }
  // `v` as it reads back once written.
  double written(double v) const {
    if (format == Format::kOwn || format == Format::kInt) return v;
    char text[400];
    format_number(text, sizeof text, format, v);
    return std::strtod(text, nullptr);
  }
};

// Sets (*x, *y) to a point within `spread` of the centre of `c`, in each
// coordinate, that is strictly inside the circle or not, as `inside` asks,
// as the numbers written read back (tried first as drawn: the costly
// round trip only for a point that may do).
void place_end(const Draw& draw, const Case& c, bool inside,
               std::int64_t spread, double* x, double* y) {
  do {
    do {
      *x = c.cx + draw.between(-spread, spread);
      *y = c.cy + draw.between(-spread, spread);
    } while (is_inside(c.cx, c.cy, c.r, *x, *y) != inside);
    *x = draw.written(*x);
    *y = draw.written(*y);
  } while (is_inside(c.cx, c.cy, c.r, *x, *y) != inside);
}

// A case whose circle has its centre within 1000 of the origin and a radius
// from `least` to `most`; its ends are left to be placed.
Case circle(const Draw& draw, std::int64_t least, std::int64_t most) {
  Case c{};
  c.cx = draw.written(draw.between(-1000, 1000));
  c.cy = draw.written(draw.between(-1000, 1000));
  c.r = draw.written(draw.between(least, most));
  return c;
}

Case searched(const Draw& draw) {
  Case c = circle(draw, 1, 300);
  place_end(draw, c, false, 1000, &c.x1, &c.y1);
  place_end(draw, c, false, 1000, &c.x2, &c.y2);
  return c;
}

Case endpoint(const Draw& draw) {
  Case c = circle(draw, 10, 1000);
  place_end(draw, c, true, 1000, &c.x1, &c.y1);
  c.x2 = draw.written(c.cx + draw.between(-2000, 2000));
  c.y2 = draw.written(c.cy + draw.between(-2000, 2000));
  if (draw.rng.next() & 1) {
    std::swap(c.x1, c.x2);
    std::swap(c.y1, c.y2);
  }
  return c;
}

// A point of the circle with whole coordinates, from a Pythagorean triple
// (a, b, h) = s (m^2 - k^2, 2mk, m^2 + k^2): (cx + a, cy + b) lies on the
// circle of radius h. The segment runs along the tangent there, or out from
// it along the radius.
Case tangent(Random& rng) {
  const std::int64_t m = rng.between(2, 40);
  const std::int64_t k = rng.between(1, m - 1);
  const std::int64_t s = rng.between(1, 20);
  std::int64_t a = s * (m * m - k * k), b = s * 2 * m * k;
  const std::int64_t h = s * (m * m + k * k);
  if (rng.next() & 1) std::swap(a, b);
  if (rng.next() & 1) a = -a;
  if (rng.next() & 1) b = -b;
  const std::int64_t cx = rng.between(-1000, 1000);
  const std::int64_t cy = rng.between(-1000, 1000);
  const std::int64_t px = cx + a, py = cy + b;
  const std::int64_t t1 = rng.between(1, 5), t2 = rng.between(0, 5);
  std::int64_t x1 = px - t1 * b, y1 = py + t1 * a;  // along (-b, a)
  std::int64_t x2 = px + t2 * b, y2 = py - t2 * a;
  if (rng.next() % 4 == 0) {
    x1 = px;
    y1 = py;
    x2 = px + t1 * a;
    y2 = py + t1 * b;
  }
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  return {d(cx), d(cy), d(h), d(x1), d(y1), d(x2), d(y2)};
}

Case adversarial(Random& rng) {
  // A circle at any magnitude, its centre near the origin or far from it
  // compared with its radius.
  const auto decades = [&rng](int lo, int hi) {
    const auto whole = static_cast<double>(rng.between(lo, hi));
    return whole + rng.unit();  // in this order, on every compiler
  };
  const double r = std::pow(10.0, decades(-200, 200));
  const double far = r * std::pow(10.0, decades(-3, 9));
  Case c;
  c.cx = rng.next() % 3 == 0 ? 0 : (rng.unit() - 0.5) * far;
  c.cy = rng.next() % 3 == 0 ? 0 : (rng.unit() - 0.5) * far;
  c.r = r;
  const double angle = 2 * M_PI * rng.unit();
  const double ux = std::cos(angle), uy = std::sin(angle);
  // A relative offset from the circle: none, or +-2^-k for k in 1..63.
  const auto offset = [&rng]() {
    if (rng.next() % 3 == 0) return 0.0;
    const double o = std::ldexp(1.0, -static_cast<int>(rng.between(1, 63)));
    return rng.next() & 1 ? o : -o;
  };
  const double at = r * (1 + offset());
  const double px = c.cx + at * ux, py = c.cy + at * uy;
  const double t1 = r * 3 * rng.unit(), t2 = r * 3 * rng.unit();
  switch (rng.next() % 6) {
    case 0:  // along the tangent at the point
    case 1:
      c.x1 = px + t1 * uy, c.y1 = py - t1 * ux;
      c.x2 = px - t2 * uy, c.y2 = py + t2 * ux;
      break;
    case 2: {  // from the point, in any direction
      const double turn = 2 * M_PI * rng.unit();
      c.x1 = px, c.y1 = py;
      c.x2 = px + t1 * std::cos(turn), c.y2 = py + t1 * std::sin(turn);
      break;
    }
    case 3: {  // a chord: both ends near the circle
      const double other = 2 * M_PI * rng.unit();
      const double at2 = r * (1 + offset());
      c.x1 = px, c.y1 = py;
      c.x2 = c.cx + at2 * std::cos(other), c.y2 = c.cy + at2 * std::sin(other);
      break;
    }
    case 4:  // a single point
      c.x1 = c.x2 = px, c.y1 = c.y2 = py;
      break;
    default:  // radius 0 or negative, the segment anywhere near
      c.r = rng.next() & 1 ? 0 : -r * rng.unit();
      c.x1 = px, c.y1 = py;
      c.x2 = c.cx - t1 * ux, c.y2 = c.cy + t2 * uy;
      break;
  }
  if (rng.next() % 8 == 0) {  // swap the ends
    std::swap(c.x1, c.x2);
    std::swap(c.y1, c.y2);
  }
  return c;
}

// Searched, endpoint and tangent cases, mixed.
Case mixed(const Draw& draw) {
  switch (draw.rng.next() % 3) {
    case 0:
      return searched(draw);
    case 1:
      return endpoint(draw);
    default:
      return tangent(draw.rng);
  }
}

Case scaled(Case c, double factor) {
  for (double* v : {&c.cx, &c.cy, &c.r, &c.x1, &c.y1, &c.x2, &c.y2}) {
    *v *= factor;
  }
  return c;
}

}  // namespace

bool parse_format(std::string_view name, Format* format) {
  const std::pair<std::string_view, Format> formats[] = {
      {"own", Format::kOwn}, {"fixed6", Format::kFixed6},
      {"g17", Format::kG17}, {"shortest", Format::kShortest},
      {"e6", Format::kE6},   {"int", Format::kInt},
  };
  for (const auto& [n, f] : formats) {
    if (n == name) {
      *format = f;
      return true;
    }
  }
  return false;
}

bool parse_kind(std::string_view name, Kind* kind) {
  const std::pair<std::string_view, Kind> kinds[] = {
      {"searched", Kind::kSearched},       {"endpoint", Kind::kEndpoint},
      {"tangent", Kind::kTangent},         {"mixed", Kind::kMixed},
      {"adversarial", Kind::kAdversarial}, {"subnormal", Kind::kSubnormal},
  };
  for (const auto& [n, k] : kinds) {
    if (n == name) {
      *kind = k;
      return true;
    }
  }
  return false;
}

std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

std::int64_t Random::between(std::int64_t lo, std::int64_t hi) {
  return lo + static_cast<std::int64_t>(
                  next() % static_cast<std::uint64_t>(hi - lo + 1));
}

double Random::unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

Case CaseGenerator::next() {
  const Draw draw{rng_, format_};
  switch (kind_) {
    case Kind::kSearched:
      return searched(draw);
    case Kind::kEndpoint:
      return endpoint(draw);
    case Kind::kTangent:
      return tangent(rng_);
    case Kind::kAdversarial:
      return adversarial(rng_);
    case Kind::kSubnormal:
      return scaled(mixed(draw), 1e-160);
    case Kind::kMixed:
      break;
  }
  return mixed(draw);
}

void CaseGenerator::write(std::FILE* out, const Case& c) const {
  const Format format =
      format_ == Format::kOwn &&
              (kind_ == Kind::kAdversarial || kind_ == Kind::kSubnormal)
          ? Format::kG17
          : format_;
  char line[7 * 400];
  std::size_t used = 0;
  for (const double v : {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2}) {
    used += static_cast<std::size_t>(
        format_number(line + used, sizeof line - used - 1, format, v));
    line[used++] = ' ';
  }
  line[used - 1] = '\n';
  std::fwrite(line, 1, used, out);
}

std::string generated_case_file(Kind kind, int n, std::uint64_t seed,
                                Format format) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) throw std::bad_alloc();
  CaseGenerator generator(kind, seed, format);
  std::fprintf(out, "%d\n", n);
  for (int i = 0; i < n; ++i) generator.write(out, generator.next());
  std::fclose(out);
  std::string file(text, size);
  std::free(text);
  return file;
}

}  // namespace zq
