/*
 * Settles cases in stages, each taking up only those the one before left at kUnanswered. The fast
 * path tries the ends, then the closed form, then one batched search; the plain path goes from the
 * ends straight to a search per case.
 */
#include "solve/full_answers.h"

#include "solve/answer_words.h"
#include "solve/closed_form.h"
#include "solve/decide.h"
#include "solve/endpoint_rule.h"
#include "solve/fast_search.h"
#include "solve/search.h"

namespace zq {

void plain_answers(const Case* cases, int count, int* answers) {
  endpoint_answers(cases, count, answers);
  for (int i = 0; i < count; ++i) {
    if (answers[i] == kUnanswered) answers[i] = search_index(cases[i]);
  }
}

void full_answers(const Case* cases, int count, int* answers) {
  full_answers_by(widest_search_variant().search, cases, count, answers,
                  nullptr);
}

void full_answers_by(SearchCases search, const Case* cases, int count,
                     int* answers, SearchTally* tally, bool* finite) {
  if (finite != nullptr) {
    *finite = endpoint_answers_finite(cases, count, answers);
  } else {
    endpoint_answers(cases, count, answers);
  }
  // The cases that neither the ends nor the closed form settle go to the
  // search, all together.
  const Case* searched[kMaxWindow];
  // where[k] is the window index of the k-th case searched: if only cases 1 and 3 are left, where
  // starts {1, 3} and found[1] goes to answers[3].
  int where[kMaxWindow];
  int found[kMaxWindow];
  int steps[kMaxWindow];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (answers[i] == kUnanswered) answers[i] = closed_form_index(cases[i]);
    if (answers[i] == kUnanswered) {
      searched[n] = &cases[i];
      where[n++] = i;
    }
  }
  search(searched, n, found, tally != nullptr ? steps : nullptr);
  for (int k = 0; k < n; ++k) answers[where[k]] = found[k];
  if (tally != nullptr) {
    // Added to, never reset, so one tally can total many calls; steps[] is filled only when a
    // tally is given.
    tally->cases += n;
    for (int k = 0; k < n; ++k) tally->steps += steps[k];
  }
}

int full_answer(const Case& c) {
  int answer;
  full_answers(&c, 1, &answer);
  return answer;
}

}  // namespace zq
