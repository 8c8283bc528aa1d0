// zq_full as it would be with the plain 200-step search on every case the
// ends do not settle: the reference its speed is measured against.
#include "common/batch.h"
#include "zq_full/answer.h"

int main() {
  zq::Batch batch("zq_full_plain");
  int n = 0;
  if (!batch.open() || !batch.read_count(&n)) return batch.fail();
  if (!batch.answer_cases(n, zq::plain_answers, zq::Batch::kMaxWindow)) {
    return batch.fail();
  }
  return batch.finish();
}
