// The run of a regular case file: no thread reads for the others. Each
// worker takes the next chunk (parallel/file_chunks.h), reads it, answers
// the cases whose first token starts in it (parallel/part.h), reading past
// its end for the last one's tail, and leaves the answers to be written in
// order (parallel/ordered_answers.h). Memory is a few chunks a worker and
// the window of answers. A chunk whose read fails partway answers the cases
// wholly read before the failure, as the one-thread run does, and the run
// stops at the failure after them.
#ifndef ZQ_PARALLEL_FILE_RUN_H_
#define ZQ_PARALLEL_FILE_RUN_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parallel/file_chunks.h"
#include "parallel/ordered_answers.h"
#include "parallel/threaded_run.h"
#include "parallel/worker_threads.h"
#include "read/page_block.h"
#include "solve/solver.h"

namespace zq {

class FileRun final : public ThreadedRun {
 public:
  // The `n` counted cases of the file `name`, read from `file` (which stays
  // the caller's), that follow the count: bytes [start, end) of it, the
  // first on `line`.
  FileRun(const FileBytes& file, std::string name, off_t start, off_t end,
          long line, int n, const Solver& solver, std::size_t chunk_size,
          OrderedAnswers& answers);

  // Workers, no more than there are chunks; true once one has started.
  bool start(WorkerThreads& workers, int* error) override;
  // Nothing to do: the workers stop once the answers have ended.
  void stop() override {}
  std::uint64_t bytes_read() const override {
    return static_cast<std::uint64_t>(start_) + bytes_read_;
  }
  off_t end_of_cases() const override { return end_of_cases_; }

 private:
  void work();
  // Answers chunk k, read into *bytes, with *scratch for earlier chunks and
  // for the tail of its last case.
  void answer_chunk(std::uint64_t k, PageBlock* bytes, PageBlock* scratch);

  const FileBytes& file_;
  const std::string name_;
  const off_t start_;
  const std::uint64_t n_;
  const Solver solver_;
  OrderedAnswers& answers_;
  FileChunks chunks_;
  std::atomic<std::uint64_t> next_chunk_{0};
  std::atomic<std::uint64_t> last_needed_{UINT64_MAX};
  std::atomic<std::uint64_t> bytes_read_{0};
  off_t end_of_cases_ = -1;  // set by the worker that answers the last case
};

}  // namespace zq

#endif  // ZQ_PARALLEL_FILE_RUN_H_
