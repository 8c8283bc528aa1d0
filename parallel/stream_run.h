// The run of a case file that comes as a stream (a pipe, a FIFO, a
// terminal, a device, a FILE without a descriptor): it can be read only once,
// in order, as it comes. One thread reads it a block at a time, one cuts
// what is read into parts of whole cases, each with its phase
// (parallel/case_splitter.h), and workers, started as parts wait for them,
// answer the parts as their bytes come (parallel/part.h) and leave the
// answers to be written in order (parallel/ordered_answers.h). Reading
// stops once the last counted case has ended, so a pipe is not waited on
// for bytes that do not matter. Memory is a few blocks a worker; a token
// longer than a block passes through its part in pieces.
#ifndef ZQ_PARALLEL_STREAM_RUN_H_
#define ZQ_PARALLEL_STREAM_RUN_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "parallel/case_splitter.h"
#include "parallel/ordered_answers.h"
#include "parallel/threaded_run.h"
#include "parallel/worker_threads.h"
#include "read/case_reader.h"
#include "solve/solver.h"

namespace zq {

class StreamRun final : public ThreadedRun {
 public:
  // The `n` counted cases that follow the count that `reader` has read,
  // from its source, read `block_size` bytes at a time at most.
  StreamRun(CaseReader& reader, int n, const Solver& solver,
            std::size_t block_size, OrderedAnswers& answers);
  ~StreamRun() override;

  // The reader and the splitter, which start the workers as parts wait.
  bool start(WorkerThreads& workers, int* error) override;
  // Tells every thread to stop, and wakes each where it waits, for input
  // too.
  void stop() override;
  std::uint64_t bytes_read() const override { return bytes_read_; }
  // None: what a stream has given stays given.
  off_t end_of_cases() const override { return -1; }

 private:
  struct Buffer;
  struct Part;
  class PartSource;
  class SplitParts;
  using Block = std::shared_ptr<Buffer>;
  using PartPtr = std::shared_ptr<Part>;

  // The threads: one reads, one cuts what it read into parts, the others
  // answer parts.
  void read_file();
  void split_file();
  void work();
  void wake_reader();
  // The reader's steps.
  int read_block(Block* block, std::size_t* size);
  Block new_block(std::size_t size);
  // The splitter's steps: `block` cut, false once the run has ended; and
  // the parts it cuts, as CaseSplitter::Parts (SplitParts).
  bool cut(const Block& block, std::size_t size, bool* done);
  bool open_part(std::uint64_t index, const CaseRange& range, long line);
  void add_bytes(const char* data, std::size_t size);
  void close_part(int read_errno);
  void cases_end(std::uint64_t bytes);
  // Ends the run with `failure`, and stops the threads.
  void fail(const Failure& failure);

  CaseReader& reader_;
  const std::uint64_t n_;
  const Solver solver_;
  OrderedAnswers& answers_;
  WorkerThreads* workers_ = nullptr;
  const std::size_t block_size_;  // a part's, about
  // A read's: a block's, or the source's own where that is larger.
  const std::size_t read_size_;
  const std::size_t max_blocks_;
  const int fd_;            // the descriptor read directly, or -1
  bool wait_for_input_;     // a pipe, a FIFO or a terminal: poll before reading
  int wake_[2] = {-1, -1};  // written to stop a reader waiting in poll
  std::atomic<std::uint64_t> bytes_read_{0};

  std::mutex mutex_;
  std::condition_variable room_;  // for the reader: blocks freed
  std::condition_variable work_;  // for the workers: parts to answer
  std::condition_variable read_;  // for the splitter: a read
  // For the worker of the part that takes the bytes read (one at a time):
  // bytes, or the part's end.
  std::condition_variable more_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> split_done_{false};  // the parts need no more bytes
  std::size_t blocks_alive_ = 0;
  int idle_ = 0;                 // workers waiting for a part
  std::deque<PartPtr> waiting_;  // not yet taken by a worker
  struct Read {
    Block block;
    std::size_t size = 0;
    int failure = 0;
  };
  std::deque<Read> reads_;  // for the splitter: a block, or (none) the end
  std::vector<std::unique_ptr<Buffer>> free_;  // freed blocks, for reuse
  // The bytes the count's reader read and did not use, copied before the
  // reader thread starts: a source read through next() (a decompressor, a
  // FILE without a descriptor) reads on into the buffer that held them.
  Block unread_;
  std::size_t unread_size_ = 0;

  // The splitter's own state.
  PartPtr open_;                    // the part that takes the bytes cut
  const Block* cutting_ = nullptr;  // the block they are of
  std::unique_ptr<SplitParts> split_parts_;
  CaseSplitter splitter_;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_STREAM_RUN_H_
