// The run of a regular case file on one worker: its cases read on, from
// where the count's reader stands, by one reader, as the one-thread run
// reads them, and answered a part of a few thousand cases at a time, each
// left to be written in order (parallel/ordered_answers.h) before the next
// is begun. Nothing is counted or read twice, so the run costs what the
// one-thread run costs. It stops at the part under way once the answers
// have ended, and it knows where the last case ended.
#ifndef ZQ_PARALLEL_ONE_WORKER_RUN_H_
#define ZQ_PARALLEL_ONE_WORKER_RUN_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parallel/ordered_answers.h"
#include "parallel/threaded_run.h"
#include "parallel/worker_threads.h"
#include "read/case_reader.h"
#include "read/page_block.h"
#include "solve/solver.h"

namespace zq {

class OneWorkerRun final : public ThreadedRun {
 public:
  // The `n` counted cases that follow in the file `count_reader` has read
  // the count of; its descriptor's offset is just after the bytes it has
  // read. Neither is used by the caller again before the run has ended.
  // The file is read `block_size` bytes at a time.
  OneWorkerRun(CaseReader& count_reader, int n, const Solver& solver,
               std::size_t block_size, OrderedAnswers& answers);

  // The one worker.
  bool start(WorkerThreads& workers, int* error) override;
  // Nothing to do: the worker stops once the answers have ended.
  void stop() override {}
  std::uint64_t bytes_read() const override { return bytes_read_; }
  off_t end_of_cases() const override { return end_of_cases_; }

  // The bytes the count's reader left, then the descriptor read on, each
  // block placed as the bytes to come lie in the file's pages.
  class Source : public ByteSource {
   public:
    Source(int fd, std::string_view unread, std::size_t block_size,
           const OrderedAnswers& answers);
    int next(const char** data, std::size_t* size) override;
    off_t offset() const { return offset_; }

   private:
    const int fd_;
    const std::size_t block_size_;
    PageBlock block_;
    std::size_t unread_;  // of block_, not yet given
    off_t offset_;        // the descriptor's, after what has been given
    const OrderedAnswers& answers_;
  };

 private:
  void work();

  const int n_;
  const Solver solver_;
  OrderedAnswers& answers_;
  Source source_;
  CaseReader reader_;
  std::atomic<std::uint64_t> bytes_read_;
  const std::uint64_t bytes_before_;
  off_t end_of_cases_ = -1;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_ONE_WORKER_RUN_H_
