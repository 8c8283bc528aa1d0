#include "run/full_run.h"

#include "run/directory_run.h"

namespace zq {

bool answer_every_case(Batch& batch, Batch::Decide decide) {
  int n = 0;
  return batch.read_count(&n) &&
         batch.answer_cases(n, decide, Batch::kMaxWindow);
}

int run_full(const char* program, Batch::Decide decide) {
  return run_in_working_directory(program, [decide](Batch& batch) {
    return answer_every_case(batch, decide);
  });
}

}  // namespace zq
