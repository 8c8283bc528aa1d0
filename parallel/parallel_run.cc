#include "parallel/parallel_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/answer_writer.h"
#include "common/case_reader.h"
#include "common/held_signals.h"
#include "common/process_state.h"
#include "common/whitespace.h"
#include "parallel/part.h"
#include "parallel/token_count.h"
#include "zq_partial/run.h"

namespace zq {

int available_cpus() {
  // A set as large as the kernel's: asked with a smaller one (the fixed
  // cpu_set_t holds 1024), sched_getaffinity fails with EINVAL.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool got = sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return std::max(1, count);
    if (error != EINVAL) break;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// A block of bytes read; a freed one of the usual size is kept for reuse.
struct Buffer {
  explicit Buffer(std::size_t n) : bytes(new char[n]), capacity(n) {}
  std::unique_ptr<char[]> bytes;
  std::size_t capacity;
};
using Block = std::shared_ptr<Buffer>;
constexpr auto kTick = std::chrono::milliseconds(100);

struct Segment {
  Block block;
  const char* data;
  std::size_t size;
};

// A part of the file: its cases, the bytes that the reader has given it so
// far, and once answered, its answers.
struct Part {
  Part(const CaseRange& r, long l) : range(r), line(l) {}
  CaseRange range;
  long line;
  std::deque<Segment> segments;
  bool closed = false;           // no more bytes will come
  int read_errno = 0;            // why they stopped, where it was a failed read
  std::condition_variable more;  // for its worker: bytes, or the close
  bool done = false;
  bool ok = false;
  PartAnswers result;
};
using PartPtr = std::shared_ptr<Part>;

class Run {
 public:
  Run(Batch& batch, int n, const Solver& solver,
      const ParallelOptions& options);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool go();

 private:
  class PartSource;

  // The threads: one reads, one cuts what it read into parts, the others
  // answer parts.
  void read_file();
  void split_file();
  void work();
  void wake_reader();
  // The reader's steps.
  bool take(const Block& block, std::size_t size);
  void end_of_file(int read_errno);
  void open_part();
  void add_bytes(const Block& block, const char* data, std::size_t size);
  void close_part(int read_errno);
  Block new_block(std::size_t size);
  // Reads the next bytes into a new block; returns 0 or the errno, with
  // *block null at the end of the file.
  int read_block(Block* block, std::size_t* size);

  void fail(std::string message);
  bool put_answers(const Part& part);
  void report(std::int64_t answered);
  // Stops every thread, with `failure` (if not empty) as the run's when it
  // is the first.
  void halt(std::string failure);
  void stop_threads();

  Batch& batch_;
  CaseReader& reader_;
  const int n_;
  const Solver solver_;
  const ParallelOptions& options_;
  const int threads_;
  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t max_parts_;
  const int fd_;            // the descriptor read directly, or -1
  bool wait_for_input_;     // a pipe, a FIFO or a terminal: poll before reading
  int wake_[2] = {-1, -1};  // written to stop a reader waiting in poll
  std::int64_t bytes_total_ = -1;
  std::atomic<std::uint64_t> bytes_read_{0};

  std::mutex mutex_;
  std::condition_variable room_;  // for the reader: blocks or parts freed
  std::condition_variable work_;  // for the workers: parts to answer
  std::condition_variable done_;  // for the calling thread: a part answered
  std::atomic<bool> stop_{false};
  std::string thread_failure_;  // a thread that could not go on
  // The bytes the count's reader read and did not use, copied before the
  // reader thread starts: a source without a descriptor reads on into the
  // buffer that held them.
  Block unread_;
  std::size_t unread_size_ = 0;
  std::size_t blocks_alive_ = 0;
  std::deque<PartPtr> parts_;    // not yet taken by the calling thread
  std::deque<PartPtr> waiting_;  // not yet taken by a worker
  // What the reader read, for the splitter: a block, or (none) the end.
  struct Read {
    Block block;
    std::size_t size = 0;
    int failure = 0;
  };
  std::deque<Read> reads_;
  std::condition_variable read_;               // for the splitter: a read
  std::atomic<bool> split_done_{false};        // the parts need no more bytes
  std::vector<std::unique_ptr<Buffer>> free_;  // freed blocks, for reuse

  // The reader's own state.
  PartPtr open_;                  // the part that takes the bytes read
  std::uint64_t next_token_ = 1;  // index of the next token to start
  std::uint64_t boundary_ = 1;    // index of the next part's first token
  int next_case_ = 1;             // the next part's first case
  long line_ = 1;
  char before_ = 'x';  // the byte before the next one read
  std::uint64_t bytes_seen_ = 0;
  std::uint64_t tokens_seen_ = 0;

  std::vector<std::thread> threads_list_;
};

// A part's bytes, as a worker's case reader takes them: waits while the
// reader has given none that are not taken yet.
class Run::PartSource : public ByteSource {
 public:
  PartSource(Run* run, Part* part) : run_(run), part_(part) {}

  int next(const char** data, std::size_t* size) override {
    // Dropped outside the lock, which freeing a block takes.
    { Block done = std::move(current_); }
    std::unique_lock<std::mutex> lock(run_->mutex_);
    part_->more.wait(lock, [this] {
      return run_->stop_ || !part_->segments.empty() || part_->closed;
    });
    *size = 0;
    if (run_->stop_) return ECANCELED;
    if (part_->segments.empty()) return part_->read_errno;
    Segment& s = part_->segments.front();
    current_ = std::move(s.block);
    *data = s.data;
    *size = s.size;
    part_->segments.pop_front();
    return 0;
  }

 private:
  Run* run_;
  Part* part_;
  Block current_;
};

Run::Run(Batch& batch, int n, const Solver& solver,
         const ParallelOptions& options)
    : batch_(batch),
      reader_(batch.reader()),
      n_(n),
      solver_(solver),
      options_(options),
      threads_(options.threads > 0 ? options.threads : available_cpus()),
      block_size_(std::max<std::size_t>(options.block_size, 1)),
      max_blocks_(2 * static_cast<std::size_t>(threads_) + 4),
      max_parts_(4 * static_cast<std::size_t>(threads_) + 4),
      fd_(reader_.source()->descriptor()),
      wait_for_input_(false),
      line_(reader_.line()) {
  // What the count's reader read counts as read, the bytes it left unused
  // too; in a file, from its start.
  bytes_read_ = reader_.bytes_read();
  struct stat st {};
  if (fd_ >= 0 && fstat(fd_, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      bytes_total_ = st.st_size;
      const off_t at = lseek(fd_, 0, SEEK_CUR);
      if (at >= 0) bytes_read_ = static_cast<std::uint64_t>(at);
    } else {
      wait_for_input_ = !S_ISBLK(st.st_mode);
    }
  }
  if (wait_for_input_ && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
  }
  const std::string_view unread = reader_.unread();
  if (!unread.empty()) {
    unread_ = new_block(unread.size());
    std::memcpy(unread_->bytes.get(), unread.data(), unread.size());
    unread_size_ = unread.size();
  }
}

Run::~Run() {
  stop_threads();
  // The blocks go back to free_ as they are let go: before it goes.
  open_ = nullptr;
  unread_ = nullptr;
  reads_.clear();
  waiting_.clear();
  parts_.clear();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void Run::halt(std::string failure) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (thread_failure_.empty()) thread_failure_ = std::move(failure);
    stop_ = true;
    for (const PartPtr& part : parts_) part->more.notify_all();
  }
  room_.notify_all();
  work_.notify_all();
  done_.notify_all();
  read_.notify_all();
  wake_reader();
}

void Run::stop_threads() {
  halt({});
  for (std::thread& t : threads_list_) {
    if (t.joinable()) t.join();
  }
}

void Run::wake_reader() {
  // A source read through next() (a decompressor) waits on its own.
  reader_.source()->stop_waiting();
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
  }
}

Block Run::new_block(std::size_t size) {
  std::unique_ptr<Buffer> buffer;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++blocks_alive_;
    if (size <= block_size_ && !free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (buffer == nullptr) {
    buffer = std::make_unique<Buffer>(std::max(size, block_size_));
  }
  // Freed wherever its last segment is let go, never under the lock.
  return Block(buffer.release(), [this](Buffer* freed) {
    std::unique_ptr<Buffer> kept(freed);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --blocks_alive_;
      if (kept->capacity == block_size_) free_.push_back(std::move(kept));
    }
    room_.notify_one();
  });
}

int Run::read_block(Block* block, std::size_t* size) {
  *block = nullptr;
  *size = 0;
  if (fd_ < 0) {
    const char* data = nullptr;
    std::size_t got = 0;
    const int failure = reader_.source()->next(&data, &got);
    if (got == 0) return failure;
    *block = new_block(got);
    std::memcpy((*block)->bytes.get(), data, got);
    *size = got;
    return 0;
  }
  Block fresh = new_block(block_size_);
  char* const bytes = fresh->bytes.get();
  std::size_t got = 0;
  // A pipe is read as it comes: what is there, and then more only while
  // more is there at once.
  for (bool first = true; got < block_size_; first = false) {
    if (wait_for_input_) {
      pollfd polled[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int ready = poll(polled, wake_[0] >= 0 ? 2 : 1, first ? -1 : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (stop_ || split_done_) return ECANCELED;
      if (ready == 0) break;
    }
    const ssize_t n = ::read(fd_, bytes + got, block_size_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (got > 0) break;  // the failure comes again at the next read
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (!wait_for_input_) break;
  }
  if (got == 0) return 0;
  *block = std::move(fresh);
  *size = got;
  return 0;
}

void Run::open_part() {
  // Parts of about a block: the cases a block holds, by the tokens so far.
  const std::uint64_t per_block =
      bytes_seen_ == 0 ? 0 : block_size_ * tokens_seen_ / (7 * bytes_seen_);
  const int most = static_cast<int>(
      std::clamp<std::uint64_t>(per_block, 1, std::uint64_t{1} << 20));
  const int count = std::min(most, n_ - next_case_ + 1);
  auto part = std::make_shared<Part>(CaseRange{next_case_, count, n_}, line_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    parts_.push_back(part);
    waiting_.push_back(part);
  }
  work_.notify_one();
  open_ = std::move(part);
  next_case_ += count;
  boundary_ = 1 + 7 * static_cast<std::uint64_t>(next_case_ - 1);
}

void Run::add_bytes(const Block& block, const char* data, std::size_t size) {
  if (open_ == nullptr || size == 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_->segments.push_back(Segment{block, data, size});
    open_->more.notify_one();
  }
}

void Run::close_part(int read_errno) {
  if (open_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_->closed = true;
    open_->read_errno = read_errno;
    open_->more.notify_one();
  }
  open_ = nullptr;
}

bool Run::take(const Block& block, std::size_t size) {
  const char* pos = block->bytes.get();
  const char* const end = pos + size;
  bytes_seen_ += size;
  // Each part's first token that starts here ends the part before it.
  TokenCounts counts;
  for (;;) {
    const char* const start =
        find_token(pos, end, before_, boundary_ - next_token_, &counts);
    tokens_seen_ += counts.tokens;
    line_ += static_cast<long>(counts.lines);
    if (start == nullptr) break;
    add_bytes(block, pos, static_cast<std::size_t>(start - pos));
    close_part(0);
    if (start != pos) before_ = start[-1];
    pos = start;
    next_token_ = boundary_;
    counts = TokenCounts{};
    // The token after the last counted one: they have all ended.
    if (next_case_ > n_) return true;
    open_part();
  }
  add_bytes(block, pos, static_cast<std::size_t>(end - pos));
  next_token_ += counts.tokens;
  if (size > 0) before_ = end[-1];
  // Every counted token has started, and whitespace after the last.
  if (next_case_ > n_ && next_token_ == boundary_ && is_space(before_)) {
    close_part(0);
    return true;
  }
  return false;
}

void Run::end_of_file(int read_errno) {
  close_part(read_errno);
  // The cases that no part has taken: their first reads the same end.
  if (next_case_ <= n_) {
    open_part();
    close_part(read_errno);
  }
}

void Run::read_file() {
  try {
    for (bool more = !reader_.at_end(); more;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] {
          return stop_ || split_done_ ||
                 (blocks_alive_ < max_blocks_ && parts_.size() < max_parts_);
        });
        if (stop_ || split_done_) return;
      }
      Read read;
      read.failure = read_block(&read.block, &read.size);
      if (read.failure == ECANCELED && (stop_ || split_done_)) return;
      more = read.block != nullptr;
      bytes_read_ += read.size;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(std::move(read));
      }
      read_.notify_one();
    }
    if (reader_.at_end()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(Read{});
      }
      read_.notify_one();
    }
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void Run::split_file() {
  try {
    // First the bytes that the count's reader read and did not use.
    bool done = false;
    if (unread_ != nullptr) {
      const Block block = std::move(unread_);
      done = take(block, unread_size_);
    }
    while (!done) {
      Read read;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        read_.wait(lock, [this] { return stop_ || !reads_.empty(); });
        if (stop_) return;
        read = std::move(reads_.front());
        reads_.pop_front();
      }
      if (read.block == nullptr) {
        end_of_file(read.failure);
        done = true;
      } else {
        done = take(read.block, read.size);
      }
      // The block is let go here, outside the lock.
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      split_done_ = true;
    }
    room_.notify_all();
    wake_reader();
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void Run::work() {
  use_default_floating_point();
  try {
    for (;;) {
      PartPtr part;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (stop_) return;
        part = waiting_.front();
        waiting_.pop_front();
      }
      PartAnswers result;
      bool ok = false;
      {
        PartSource source(this, part.get());
        ok = answer_part(&source, reader_.name(), part->range, part->line,
                         solver_, &result);
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        part->result = std::move(result);
        part->ok = ok;
        part->done = true;
      }
      done_.notify_one();
    }
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void Run::fail(std::string message) { halt(std::move(message)); }

bool Run::put_answers(const Part& part) {
  const std::vector<unsigned char>& answers = part.result.answers;
  std::string error;
  if (put_answer_bytes(batch_.answers(), answers.data(), answers.size(),
                       &error)) {
    return true;
  }
  batch_.add_failure(error, true);
  return false;
}

void Run::report(std::int64_t answered) {
  if (!options_.progress) return;
  Progress progress;
  progress.bytes_read = bytes_read_;
  progress.bytes_total = bytes_total_;
  progress.cases_answered = answered;
  progress.cases_total = n_;
  options_.progress(progress);
}

bool Run::go() {
  try {
    // The threads keep these signals blocked: they are left to this one,
    // which writes the answers, to act between its writes.
    const HeldSignals held;
    for (int i = 0; i < threads_; ++i) {
      threads_list_.emplace_back(&Run::work, this);
    }
    threads_list_.emplace_back(&Run::read_file, this);
    threads_list_.emplace_back(&Run::split_file, this);
  } catch (const std::system_error& e) {
    // Those started are stopped and joined when the run ends.
    batch_.add_failure("cannot start " + std::to_string(threads_) +
                       " worker threads: " + e.code().message());
    return false;
  }
  std::int64_t answered = 0;
  auto next_tick = std::chrono::steady_clock::now() + kTick;
  for (;;) {
    PartPtr part;
    std::string failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait_until(lock, next_tick, [this] {
        return stop_ || (!parts_.empty() && parts_.front()->done);
      });
      if (stop_) {
        failure = thread_failure_.empty() ? "interrupted" : thread_failure_;
      } else if (!parts_.empty() && parts_.front()->done) {
        part = std::move(parts_.front());
        parts_.pop_front();
      }
    }
    if (!failure.empty()) {
      batch_.add_failure(failure);
      return false;
    }
    if (std::chrono::steady_clock::now() >= next_tick) {
      // The progress, and whether to stop, a few times a second.
      next_tick = std::chrono::steady_clock::now() + kTick;
      report(answered);
      if (options_.stop && options_.stop()) {
        batch_.add_failure("interrupted");
        return false;
      }
    }
    if (part == nullptr) continue;
    room_.notify_one();
    if (!put_answers(*part)) return false;
    answered += static_cast<std::int64_t>(part->result.answers.size());
    if (!part->ok) {
      batch_.add_failure(part->result.failure, part->result.read_failed);
      report(answered);
      return false;
    }
    if (part->range.first + part->range.count > n_) {
      report(answered);
      return true;
    }
  }
}

}  // namespace

bool answer_in_parallel(Batch& batch, int n, const Solver& solver,
                        const ParallelOptions& options) {
  if (n <= 0) return true;
  Run run(batch, n, solver, options);
  return run.go();
}

bool full_steps_in_parallel(Batch& batch, const ParallelOptions& options) {
  int n = 0;
  return batch.read_count(&n) &&
         answer_in_parallel(batch, n, kFullSolver, options);
}

bool partial_steps_in_parallel(Batch& batch, const ParallelOptions& options) {
  return answer_by_the_ends(batch, [&options](Batch& b, int n) {
    return answer_in_parallel(b, n, kPartialSolver, options);
  });
}

}  // namespace zq
