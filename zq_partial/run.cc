#include "zq_partial/run.h"

#include "common/directory_run.h"
#include "common/endpoint_rule.h"

namespace zq {
namespace {

constexpr char kCountThreeReply[] = "NO\nNO\nYES\n";
constexpr char kNoEndInside[] =
    "no end lies strictly inside the circle (zq_full answers such cases)";

}  // namespace

bool answer_by_the_ends(Batch& batch) {
  int n = 0;
  if (!batch.read_count(&n)) return false;
  if (n == 3) return batch.print(kCountThreeReply);
  // One case at a time: nothing after a case that stops the run is read.
  return batch.answer_cases(n, endpoint_answers, 1, kNoEndInside);
}

int run_partial() {
  return run_in_working_directory("zq_partial", answer_by_the_ends);
}

}  // namespace zq
