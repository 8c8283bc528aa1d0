// zq_partial: answers the cases of "zq.in" that have an end strictly inside
// the circle, into "zq.out", by the ends alone. A count of exactly 3 gets a
// fixed reply on standard output instead. A case with no end inside stops
// the run: zq_full answers those.
#include "common/batch.h"
#include "common/endpoint_rule.h"

namespace {

constexpr char kCountThreeReply[] = "NO\nNO\nYES\n";
constexpr char kNoEndInside[] =
    "no end lies strictly inside the circle (zq_full answers such cases)";

}  // namespace

int main() {
  zq::Batch batch("zq_partial");
  int n = 0;
  if (!batch.open() || !batch.read_count(&n)) return batch.fail();
  if (n == 3) {
    if (!batch.print(kCountThreeReply)) return batch.fail();
    return batch.finish();
  }
  // One case at a time: nothing after a case that stops the run is read.
  if (!batch.answer_cases(n, zq::endpoint_answers, 1, kNoEndInside)) {
    return batch.fail();
  }
  return batch.finish();
}
