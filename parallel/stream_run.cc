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

#include "parallel/part.h"
#include "run/process_state.h"

namespace zq {
namespace {

// How long a reader without a wake-up pipe waits in poll before it looks
// whether to stop.
constexpr int kPollTickMs = 100;

// What `source` is read in: `block_size` bytes, or the block that it makes
// its bytes in fastest (ByteSource::preferred_block) where that is larger.
std::size_t read_size_of(const ByteSource& source, std::size_t block_size) {
  if (source.descriptor() >= 0 || !source.makes_into()) return block_size;
  return std::max(block_size, source.preferred_block());
}

// Blocks alive at once, of `read_size` bytes: as much memory as `blocks` of
// `block_size`, and never fewer than a few.
std::size_t blocks_for(std::size_t blocks, std::size_t block_size,
                       std::size_t read_size) {
  constexpr std::size_t kFewest = 4;
  if (read_size <= block_size) return blocks;
  return std::max(kFewest, (blocks * block_size + read_size - 1) / read_size);
}

}  // namespace

// A block of bytes read, from a page's start, where reads copy fastest
// (read/byte_source.h); a freed one of the usual size is kept for reuse.
struct StreamRun::Buffer {
  struct Free {
    void operator()(char* bytes) const {
      PageAligned<char>().deallocate(bytes, 0);
    }
  };
  explicit Buffer(std::size_t n)
      : bytes(PageAligned<char>().allocate(n)), capacity(n) {}
  std::unique_ptr<char[], Free> bytes;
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

// The parts that the splitter cuts, as the run's.
class StreamRun::SplitParts final : public CaseSplitter::Parts {
 public:
  explicit SplitParts(StreamRun* run) : run_(run) {}
  bool open_part(std::uint64_t index, const CaseRange& range,
                 long line) override {
    return run_->open_part(index, range, line);
  }
  void add_bytes(const char* data, std::size_t size) override {
    run_->add_bytes(data, size);
  }
  void close_part(int read_errno) override { run_->close_part(read_errno); }
  void cases_end(std::uint64_t bytes) override { run_->cases_end(bytes); }

 private:
  StreamRun* const run_;
};

StreamRun::StreamRun(CaseReader& reader, int n, const Solver& solver,
                     std::size_t block_size, OrderedAnswers& answers)
    : reader_(reader),
      n_(static_cast<std::uint64_t>(n)),
      solver_(solver),
      answers_(answers),
      block_size_(std::max<std::size_t>(block_size, 1)),
      read_size_(read_size_of(*reader.source(), block_size_)),
      // A part in progress holds about two blocks: enough that the workers
      // do not wait for the reader.
      max_blocks_(blocks_for(answers.window() + 8, block_size_, read_size_)),
      fd_(reader.source()->descriptor()),
      wait_for_input_(false),
      split_parts_(std::make_unique<SplitParts>(this)),
      splitter_(n, reader.line(), block_size_, *split_parts_) {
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
  // Every block that may be alive at once, freed.
  free_.reserve(max_blocks_ + 2);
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

bool StreamRun::start(WorkerThreads& workers, int* error) {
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

void StreamRun::fail(const Failure& failure) {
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
    if (size <= read_size_ && !free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (buffer == nullptr) {
    buffer = std::make_unique<Buffer>(std::max(size, read_size_));
  }
  // Freed wherever its last segment is let go, never under the lock.
  return Block(buffer.release(), [this](Buffer* freed) {
    std::unique_ptr<Buffer> kept(freed);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --blocks_alive_;
      // Into the room reserved: a deleter may not throw.
      if (kept->capacity == read_size_ && free_.size() < free_.capacity()) {
        free_.push_back(std::move(kept));
      }
    }
    room_.notify_one();
  });
}

int StreamRun::read_block(Block* block, std::size_t* size) {
  *block = nullptr;
  *size = 0;
  ByteSource& source = *reader_.source();
  if (fd_ < 0 && source.makes_into()) {
    // Made in the block itself (a decompressor's bytes), not copied there.
    Block fresh = new_block(read_size_);
    std::size_t got = 0;
    const int failure = source.next_into(fresh->bytes.get(), read_size_, &got);
    if (got == 0) return failure;
    *block = std::move(fresh);
    *size = got;
    return 0;
  }
  if (fd_ < 0) {
    const char* data = nullptr;
    std::size_t got = 0;
    const int failure = source.next(&data, &got);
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

bool StreamRun::open_part(std::uint64_t index, const CaseRange& range,
                          long line) {
  if (!answers_.wait_for_room(index)) return false;
  auto part = std::make_shared<Part>(index, range, line);
  bool start_one = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(part);
    // A worker for it, where none is free: no more than there are parts.
    start_one = idle_ < static_cast<int>(waiting_.size());
  }
  if (start_one) {
    int error = 0;
    if (!workers_->add([this] { work(); }, &error) && error != 0 &&
        workers_->started() <= 2) {
      // Not one worker: the reader and the splitter are the two started.
      Failure failure = Failure::of_kind(
          FailureKind::kThreads,
          std::to_string(workers_->most() - 2) + " worker threads");
      failure.error_number = error;
      fail(failure);
      return false;
    }
  }
  work_.notify_one();
  open_ = std::move(part);
  return true;
}

void StreamRun::add_bytes(const char* data, std::size_t size) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_->segments.push_back(Part::Segment{*cutting_, data, size});
  }
  more_.notify_all();
}

void StreamRun::close_part(int read_errno) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_->closed = true;
    open_->read_errno = read_errno;
  }
  more_.notify_all();
  open_ = nullptr;
}

void StreamRun::cases_end(std::uint64_t bytes) {
  // The count's reader's bytes before those it left, then the cut ones.
  reader_.source()->cases_end_within(reader_.bytes_read() - unread_size_ +
                                     bytes);
}

bool StreamRun::cut(const Block& block, std::size_t size, bool* done) {
  cutting_ = &block;
  const bool more = splitter_.take(block->bytes.get(), size, done);
  cutting_ = nullptr;
  return more;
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
    fail(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    fail(Failure::of_kind(FailureKind::kOther, e.what()));
  }
}

void StreamRun::split_file() {
  try {
    // First the bytes that the count's reader read and did not use.
    bool done = false;
    if (unread_ != nullptr) {
      const Block block = std::move(unread_);
      if (!cut(block, unread_size_, &done)) return;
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
        splitter_.end_of_file(read.failure);
        done = true;
      } else if (!cut(read.block, read.size, &done)) {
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
    fail(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    fail(Failure::of_kind(FailureKind::kOther, e.what()));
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
    fail(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    fail(Failure::of_kind(FailureKind::kOther, e.what()));
  }
}

}  // namespace zq
