#include "parallel/stream_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "common/process_state.h"
#include "common/whitespace.h"
#include "parallel/case_tokens.h"
#include "parallel/part.h"
#include "parallel/token_count.h"

namespace zq {
namespace {

// How long a reader without a wake-up pipe waits in poll before it looks
// whether to stop.
constexpr int kPollTickMs = 100;

}  // namespace

// A block of bytes read; a freed one of the usual size is kept for reuse.
struct StreamRun::Buffer {
  explicit Buffer(std::size_t n) : bytes(new char[n]), capacity(n) {}
  std::unique_ptr<char[]> bytes;
  std::size_t capacity;
};

// A part of the file: its cases, and the bytes that the splitter has given
// it so far.
struct StreamRun::Part {
  struct Segment {
    Block block;
    const char* data;
    std::size_t size;
  };
  Part(std::uint64_t i, const CaseRange& r, long l)
      : index(i), range(r), line(l) {}
  std::uint64_t index;
  CaseRange range;
  long line;
  std::deque<Segment> segments;
  bool closed = false;  // no more bytes will come
  int read_errno = 0;   // why they stopped, where it was a failed read
};

// A part's bytes, as a worker's case reader takes them: waits while the
// splitter has given none that are not taken yet.
class StreamRun::PartSource : public ByteSource {
 public:
  PartSource(StreamRun* run, Part* part) : run_(run), part_(part) {}

  int next(const char** data, std::size_t* size) override {
    // Dropped outside the lock, which freeing a block takes.
    { Block done = std::move(current_); }
    std::unique_lock<std::mutex> lock(run_->mutex_);
    run_->more_.wait(lock, [this] {
      return run_->stop_ || !part_->segments.empty() || part_->closed;
    });
    *size = 0;
    if (run_->stop_) return ECANCELED;
    if (part_->segments.empty()) return part_->read_errno;
    Part::Segment& s = part_->segments.front();
    current_ = std::move(s.block);
    *data = s.data;
    *size = s.size;
    part_->segments.pop_front();
    return 0;
  }

 private:
  StreamRun* run_;
  Part* part_;
  Block current_;
};

StreamRun::StreamRun(CaseReader& reader, int n, const Solver& solver,
                     std::size_t block_size, OrderedAnswers& answers)
    : reader_(reader),
      n_(static_cast<std::uint64_t>(n)),
      solver_(solver),
      answers_(answers),
      block_size_(std::max<std::size_t>(block_size, 1)),
      // A part in progress holds about two blocks: enough that the workers
      // do not wait for the reader.
      max_blocks_(answers.window() + 8),
      fd_(reader.source()->descriptor()),
      wait_for_input_(false),
      line_(reader.line()) {
  // What the count's reader read counts as read, the bytes it left unused
  // too.
  bytes_read_ = reader_.bytes_read();
  struct stat st {};
  if (fd_ >= 0 && fstat(fd_, &st) == 0) wait_for_input_ = !S_ISBLK(st.st_mode);
  if (wait_for_input_ && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without one the reader's poll looks a few times a second whether to
    // stop.
    wake_[0] = wake_[1] = -1;
  }
  const std::string_view unread = reader_.unread();
  if (!unread.empty()) {
    unread_ = new_block(unread.size());
    std::memcpy(unread_->bytes.get(), unread.data(), unread.size());
    unread_size_ = unread.size();
  }
}

StreamRun::~StreamRun() {
  // The blocks go back to free_ as they are let go: before it goes.
  open_ = nullptr;
  unread_ = nullptr;
  reads_.clear();
  waiting_.clear();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

bool StreamRun::start(WorkerThreads& workers, std::string* error) {
  workers_ = &workers;
  return workers.add([this] { read_file(); }, error) &&
         workers.add([this] { split_file(); }, error);
}

void StreamRun::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  more_.notify_all();
  room_.notify_all();
  work_.notify_all();
  read_.notify_all();
  wake_reader();
}

void StreamRun::fail(const std::string& failure) {
  answers_.halt(failure);
  stop();
}

void StreamRun::wake_reader() {
  // A source read through next() (a decompressor) waits on its own.
  reader_.source()->stop_waiting();
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
  }
}

StreamRun::Block StreamRun::new_block(std::size_t size) {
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

int StreamRun::read_block(Block* block, std::size_t* size) {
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
  // A pipe is read as it comes: waited for until there is something, and
  // then read on only while more is there at once. A signal that
  // interrupts the wait, or a tick of it, is no end of the file.
  while (got < block_size_) {
    if (wait_for_input_) {
      pollfd polled[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const bool can_wake = wake_[0] >= 0;
      const int wait = got > 0 ? 0 : can_wake ? -1 : kPollTickMs;
      const int ready = poll(polled, can_wake ? 2 : 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (stop_ || split_done_) return ECANCELED;
      if (ready == 0 && got == 0) continue;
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

bool StreamRun::open_part() {
  if (!answers_.wait_for_room(parts_)) return false;
  // Parts of about a block: the cases a block holds, by the tokens so far.
  const std::uint64_t per_block =
      bytes_seen_ == 0
          ? 0
          : block_size_ * tokens_seen_ / (kCaseTokens * bytes_seen_);
  const std::uint64_t most =
      std::clamp<std::uint64_t>(per_block, 1, std::uint64_t{1} << 20);
  const std::uint64_t count = std::min(most, n_ - next_case_ + 1);
  auto part = std::make_shared<Part>(
      parts_++,
      CaseRange{static_cast<int>(next_case_), static_cast<int>(count),
                static_cast<int>(n_)},
      line_);
  bool start_one = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(part);
    // A worker for it, where none is free: no more than there are parts.
    start_one = idle_ < static_cast<int>(waiting_.size());
  }
  if (start_one) {
    std::string error;
    if (!workers_->add([this] { work(); }, &error) && !error.empty() &&
        workers_->started() <= 2) {
      // Not one worker: the reader and the splitter are the two started.
      fail("cannot start " + std::to_string(workers_->most() - 2) +
           " worker threads: " + error);
      return false;
    }
  }
  work_.notify_one();
  open_ = std::move(part);
  next_case_ += count;
  boundary_ = case_start_token(next_case_);
  return true;
}

void StreamRun::add_bytes(const Block& block, const char* data,
                          std::size_t size) {
  if (open_ == nullptr || size == 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_->segments.push_back(Part::Segment{block, data, size});
  }
  more_.notify_all();
}

void StreamRun::close_part(int read_errno) {
  if (open_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_->closed = true;
    open_->read_errno = read_errno;
  }
  more_.notify_all();
  open_ = nullptr;
}

bool StreamRun::take(const Block& block, std::size_t size, bool* done) {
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
    if (next_case_ > n_) {
      tell_cases_end(static_cast<std::size_t>(end - start));
      *done = true;
      return true;
    }
    if (!open_part()) return false;
  }
  add_bytes(block, pos, static_cast<std::size_t>(end - pos));
  next_token_ += counts.tokens;
  if (size > 0) before_ = end[-1];
  // Every counted token has started, and whitespace after the last.
  if (next_case_ > n_ && next_token_ == boundary_ && is_space(before_)) {
    tell_cases_end(0);
    close_part(0);
    *done = true;
  }
  return true;
}

void StreamRun::tell_cases_end(std::size_t after) {
  // The count's reader's bytes before those it left, then the split ones.
  reader_.source()->cases_end_within(reader_.bytes_read() - unread_size_ +
                                     bytes_seen_ - after);
}

void StreamRun::end_of_file(int read_errno) {
  close_part(read_errno);
  // The cases that no part has taken: their first reads the same end.
  if (next_case_ <= n_ && open_part()) close_part(read_errno);
}

void StreamRun::read_file() {
  try {
    for (bool more = !reader_.at_end(); more;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] {
          return stop_ || split_done_ || blocks_alive_ < max_blocks_;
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

void StreamRun::split_file() {
  try {
    // First the bytes that the count's reader read and did not use.
    bool done = false;
    if (unread_ != nullptr) {
      const Block block = std::move(unread_);
      if (!take(block, unread_size_, &done)) return;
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
      } else if (!take(read.block, read.size, &done)) {
        return;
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

void StreamRun::work() {
  use_default_floating_point();
  try {
    for (;;) {
      PartPtr part;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        work_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        --idle_;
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
      const bool last = static_cast<std::uint64_t>(part->range.first) +
                            static_cast<std::uint64_t>(part->range.count) >
                        n_;
      answers_.put(part->index, ok, std::move(result), last);
    }
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

}  // namespace zq
