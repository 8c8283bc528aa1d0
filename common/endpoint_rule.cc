/*
 * Answers a case when at least one of its two end points is strictly inside the circle; otherwise
 * the array forms store a marker value instead.
 */
#include "common/endpoint_rule.h"

#include "common/answer_words.h"
#include "common/geometry.h"

namespace zq {

std::optional<int> endpoint_rule(const Case& c) {
  const bool in1 = is_inside(c.cx, c.cy, c.r, c.x1, c.y1);
  const bool in2 = is_inside(c.cx, c.cy, c.r, c.x2, c.y2);
  if (!in1 && !in2) return std::nullopt;
  // Both inside gives (1 ^ 1) ^ 1 = 1, just one gives (1 ^ 0) ^ 1 = 0.
  return (in1 ^ in2) ^ 1;
}

void endpoint_answers(const Case* cases, int count, int* answers) {
  for (int i = 0; i < count; ++i) {
    answers[i] = endpoint_rule(cases[i]).value_or(kUnanswered);
  }
}

void endpoint_marks(const Case* cases, int count, int* answers) {
  endpoint_answers(cases, count, answers);
  for (int i = 0; i < count; ++i) {
    if (answers[i] == kUnanswered) answers[i] = kNoEndInsideMark;
  }
}

}  // namespace zq
