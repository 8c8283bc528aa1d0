#include "solve/endpoint_rule.h"

#include <cmath>

#include "solve/answer_words.h"
#include "solve/geometry.h"

namespace zq {
namespace {

// The index for a case from whether each end is strictly inside, or
// kUnanswered when neither is: the ends inside, less one. No branch, which
// cases of either kind in turn would make the processor guess wrong.
inline int by_ends(bool in1, bool in2) {
  static_assert(kUnanswered == -1, "neither end inside gives -1");
  return int{in1} + int{in2} - 1;
}

// endpoint_answers; with kWatch, also whether r and both distances were
// finite in every case. The watch adds them all up: a NaN or an infinity
// stays in a sum (inf - inf is NaN), and finite values give a finite sum
// unless it overflows, a false alarm. Three additions beside the
// distances' square roots, in the same loop.
template <bool kWatch>
bool answer_by_ends(const Case* cases, int count, int* answers) {
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const double d1 = dist(c.cx, c.cy, c.x1, c.y1);
    const double d2 = dist(c.cx, c.cy, c.x2, c.y2);
    answers[i] = by_ends(c.r > d1, c.r > d2);
    if (kWatch) sum += d1 + d2 + c.r;
  }
  return std::isfinite(sum);
}

}  // namespace

std::optional<int> endpoint_rule(const Case& c) {
  const int answer = by_ends(is_inside(c.cx, c.cy, c.r, c.x1, c.y1),
                             is_inside(c.cx, c.cy, c.r, c.x2, c.y2));
  if (answer == kUnanswered) return std::nullopt;
  return answer;
}

void endpoint_answers(const Case* cases, int count, int* answers) {
  answer_by_ends<false>(cases, count, answers);
}

bool endpoint_answers_finite(const Case* cases, int count, int* answers) {
  return answer_by_ends<true>(cases, count, answers);
}

void endpoint_marks(const Case* cases, int count, int* answers) {
  endpoint_answers(cases, count, answers);
  for (int i = 0; i < count; ++i) {
    if (answers[i] == kUnanswered) answers[i] = kNoEndInsideMark;
  }
}

}  // namespace zq
