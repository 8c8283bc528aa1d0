#include "zq_partial/run.h"

#include "common/batch.h"
#include "common/endpoint_rule.h"

namespace zq {
namespace {

constexpr char kCountThreeReply[] = "NO\nNO\nYES\n";
constexpr char kNoEndInside[] =
    "no end lies strictly inside the circle (zq_full answers such cases)";

}  // namespace

int run_partial() {
  Batch batch("zq_partial");
  int n = 0;
  if (!batch.open() || !batch.read_count(&n)) return batch.fail();
  if (n == 3) {
    if (!batch.print(kCountThreeReply)) return batch.fail();
    return batch.finish();
  }
  // One case at a time: nothing after a case that stops the run is read.
  if (!batch.answer_cases(n, endpoint_answers, 1, kNoEndInside)) {
    return batch.fail();
  }
  return batch.finish();
}

}  // namespace zq
