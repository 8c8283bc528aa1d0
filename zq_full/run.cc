/*
 * Answers a whole batch through the caller's `decide`; the first step to fail ends the run.
 */
#include "zq_full/run.h"

namespace zq {

int run_full(const char* program, Batch::Decide decide) {
  Batch batch(program);
  int n = 0;
  if (!batch.open() || !batch.read_count(&n)) return batch.fail();
  if (!batch.answer_cases(n, decide, Batch::kMaxWindow)) return batch.fail();
  return batch.finish();
}

}  // namespace zq
