// zq_full: answers every case of "zq.in" into "zq.out": "YES" when the
// segment stays clear of the circle's circumference, "NO" when it crosses.
#include "common/batch.h"
#include "zq_full/answer.h"

int main() {
  zq::Batch batch("zq_full");
  int n = 0;
  if (!batch.open() || !batch.read_count(&n)) return batch.fail();
  if (!batch.answer_cases(n, zq::full_answers, zq::Batch::kMaxWindow)) {
    return batch.fail();
  }
  return batch.finish();
}
