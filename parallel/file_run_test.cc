#include "parallel/file_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "parallel/part.h"
#include "read/token_count.h"
#include "run/answer_writer.h"

namespace zq {
namespace {

// A case file's bytes in memory, read by offset, that fail with EIO from
// byte `fails_at` on, up to `fails_to` (-1: to the end), as a disk's bad
// block does: a read that reaches it gives the bytes before it, the next
// one fails.
class MemoryFile : public FileBytes {
 public:
  explicit MemoryFile(std::string text, off_t fails_at = -1,
                      off_t fails_to = -1)
      : FileBytes(-1),
        text_(std::move(text)),
        fails_at_(fails_at),
        fails_to_(fails_to) {}

  ssize_t read_at(char* buffer, std::size_t size, off_t offset) const override {
    off_t end = static_cast<off_t>(text_.size());
    if (fails_at_ >= 0 && (fails_to_ < 0 || offset < fails_to_)) {
      if (offset >= fails_at_) {
        errno = EIO;
        return -1;
      }
      end = std::min(end, fails_at_);
    }
    if (offset >= end) return 0;
    const std::size_t n =
        std::min(size, static_cast<std::size_t>(end - offset));
    std::copy_n(text_.data() + offset, n, buffer);
    return static_cast<ssize_t>(n);
  }

  const std::string& text() const { return text_; }

 private:
  const std::string text_;
  const off_t fails_at_;
  const off_t fails_to_;
};

// A file's bytes read on from an offset, a few at a time, as the one-thread
// run reads them.
class SequentialSource : public ByteSource {
 public:
  SequentialSource(const FileBytes& file, off_t at) : file_(file), at_(at) {}
  int next(const char** data, std::size_t* size) override {
    *data = block_;
    *size = 0;
    const ssize_t got = file_.read_at(block_, sizeof block_, at_);
    if (got < 0) return errno;
    at_ += got;
    *size = static_cast<std::size_t>(got);
    return 0;
  }

 private:
  const FileBytes& file_;
  off_t at_;
  char block_[61];
};

struct Outcome {
  std::vector<unsigned char> answers;
  std::string failure;

  bool operator==(const Outcome& o) const {
    return answers == o.answers && failure == o.failure;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.answers.size() << " answers, failure \"" << o.failure << "\"";
}

// The count at the file's start, and the offset just after it.
int count_of(const std::string& text, off_t* start) {
  const std::size_t end = text.find_first_of(" \n");
  *start = static_cast<off_t>(end);
  return std::stoi(text.substr(0, end));
}

// The cases after the count, as the one-thread run answers them.
Outcome one_thread(const FileBytes& file, const std::string& text) {
  off_t start = 0;
  const int n = count_of(text, &start);
  SequentialSource source(file, start);
  PartAnswers part;
  Outcome o;
  if (!answer_part(&source, "zq.in", CaseRange{1, n, n}, 1, kFullSolver,
                   &part)) {
    o.failure = part.failure.message();
  }
  o.answers = part.answers;
  return o;
}

// The same by a FileRun of `threads` workers on chunks of `chunk` bytes.
Outcome file_run(const FileBytes& file, const std::string& text, int threads,
                 std::size_t chunk) {
  off_t start = 0;
  const int n = count_of(text, &start);
  AnswerList list;
  OrderedAnswers answers(list, 64);
  FileRun run(file, "zq.in", start, static_cast<off_t>(text.size()), 1, n,
              kFullSolver, chunk, answers);
  {
    WorkerThreads workers(threads);
    int error = 0;
    EXPECT_TRUE(run.start(workers, &error)) << error;
    while (!answers.wait_end(std::chrono::steady_clock::now() +
                             std::chrono::seconds(1))) {
    }
    workers.join();
  }
  return Outcome{list.answers(), answers.failure().message()};
}

// Cases of every kind of answer, numbers of many lengths, some lines ended
// by CR LF, more lines than the count.
std::string cases_text(int n, int lines) {
  std::string text = std::to_string(n) + "\n";
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 1000;
  };
  for (int i = 0; i < lines; ++i) {
    for (int j = 0; j < 7; ++j) {
      const unsigned v = next();
      text += (j > 0 ? " " : "") + std::to_string(static_cast<int>(v) - 500) +
              (v % 3 == 0 ? ".25" : "");
    }
    text += i % 5 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// A file rewritten in place while it is read: chunk 0's bytes are `before`
// for the first read of them and `after` for every later one (the same
// elsewhere). The first read of chunk 0 returns only once a read at or
// past chunk 2's first byte has begun, so that chunk 1's worker, which
// needs chunk 0's counts for its phase, reads and counts chunk 0 itself
// while chunk 0's own worker is still reading it.
class RewrittenFile : public FileBytes {
 public:
  RewrittenFile(std::string before, std::string after, off_t chunk0,
                off_t chunk2)
      : FileBytes(-1),
        before_(std::move(before)),
        after_(std::move(after)),
        chunk0_(chunk0),
        chunk2_(chunk2) {}

  ssize_t read_at(char* buffer, std::size_t size, off_t offset) const override {
    const std::string* text = &after_;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (offset >= chunk2_) {
        later_read_ = true;
        changed_.notify_all();
      }
      if (offset == chunk0_ && !read_chunk0_) {
        read_chunk0_ = true;
        text = &before_;
        // A guard against a hang, never the thing tested.
        changed_.wait_for(lock, std::chrono::seconds(60),
                          [this] { return later_read_; });
      }
    }
    if (offset >= static_cast<off_t>(text->size())) return 0;
    const std::size_t n =
        std::min(size, text->size() - static_cast<std::size_t>(offset));
    std::copy_n(text->data() + offset, n, buffer);
    return static_cast<ssize_t>(n);
  }

 private:
  const std::string before_;
  const std::string after_;
  const off_t chunk0_;
  const off_t chunk2_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool read_chunk0_ = false;
  mutable bool later_read_ = false;
};

// A line of chunk 0 rewritten with one token fewer, the same size, between
// the two reads of it: every chunk's phase and its own cases come from one
// read of chunk 0, so that the run answers exactly the count's cases, as
// the one-thread run answers the file as it is after the rewrite.
TEST(FileRunTest, AChunkRewrittenBetweenTwoReadsIsAnsweredAsItsOneCount) {
  const std::string before = cases_text(300, 310);
  off_t start = 0;
  count_of(before, &start);
  // A space in the file's second line, before a digit, becomes a digit:
  // two numbers become one.
  std::size_t space = before.find(' ', before.find('\n', start + 1) + 1);
  while (before[space + 1] == '-') space = before.find(' ', space + 1);
  std::string after = before;
  after[space] = '7';
  const auto tokens = [&](const std::string& text, std::size_t chunk) {
    return count_tokens(text.data() + start, text.data() + start + chunk,
                        text[start - 1])
        .tokens;
  };
  int sizes = 0;
  for (std::size_t chunk = before.find('\n', space) + 1 - start;
       chunk < 900 && sizes < 24; ++chunk) {
    // Chunks after which the cases that start in chunk 0 differ.
    if ((tokens(before, chunk) + 6) / 7 == (tokens(after, chunk) + 6) / 7) {
      continue;
    }
    ++sizes;
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    const RewrittenFile file(before, after, start - 1,
                             start + 2 * static_cast<off_t>(chunk) - 1);
    const MemoryFile rewritten(after);
    const Outcome want = one_thread(rewritten, after);
    ASSERT_EQ(want.failure, "");
    ASSERT_EQ(want.answers.size(), 300u);
    EXPECT_EQ(file_run(file, before, 2, chunk), want);
  }
  EXPECT_EQ(sizes, 24);
}

// A read error partway through the file, at many bytes, the bytes after it
// bad to the end or good again after a few: the cases wholly read before
// it are answered, as the one-thread run answers them, and the run stops at
// the failure, on chunks of every size and any number of workers.
TEST(FileRunTest, AReadErrorKeepsTheAnswersOfTheCasesReadBeforeIt) {
  const std::string text = cases_text(400, 400);
  const off_t size = static_cast<off_t>(text.size());
  std::vector<off_t> faults = {0, 3, 4, 5, size - 1, size};
  for (off_t at = 17; at < size; at += 997) {
    for (off_t near = at; near < at + 4; ++near) faults.push_back(near);
  }
  // Just before, at and after a chunk's first byte.
  for (const off_t chunk_start : {4 + 1024, 4 + 2 * 1024, 4 + 5 * 97}) {
    for (off_t near = chunk_start - 2; near < chunk_start + 2; ++near) {
      faults.push_back(near);
    }
  }
  for (const off_t fault : faults) {
    for (const off_t bad_to : {off_t{-1}, fault + 1, fault + 200}) {
      const MemoryFile file(text, fault, bad_to);
      const Outcome want = one_thread(file, text);
      if (fault < size && bad_to < 0) {
        ASSERT_EQ(want.failure, "cannot read zq.in: Input/output error");
      }
      for (const std::size_t chunk : {97, 1024, 4096}) {
        for (const int threads : {2, 3, 8}) {
          SCOPED_TRACE("fault at " + std::to_string(fault) + " to " +
                       std::to_string(bad_to) + ", chunks of " +
                       std::to_string(chunk) + ", " + std::to_string(threads) +
                       " threads");
          EXPECT_EQ(file_run(file, text, threads, chunk), want);
        }
      }
    }
  }
}

// Every read of the run, of a chunk or of a part's tail past it, lands in
// its buffer as far past a page's start as its bytes are past theirs in the
// file (where the page cache's copy runs at its full speed).
class PlacedReadsFile : public MemoryFile {
 public:
  using MemoryFile::MemoryFile;
  ssize_t read_at(char* buffer, std::size_t size, off_t offset) const override {
    ++reads;
    if (reinterpret_cast<std::uintptr_t>(buffer) % 4096 !=
        static_cast<std::uintptr_t>(offset) % 4096) {
      ++misplaced;
    }
    return MemoryFile::read_at(buffer, size, offset);
  }
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> misplaced{0};
};

TEST(FileRunTest, ReadsLandAsTheFilesPagesLie) {
  const std::string text = cases_text(3000, 3000);
  const Outcome want = one_thread(MemoryFile(text), text);
  for (const std::size_t chunk : {4096, 5000}) {
    const PlacedReadsFile file(text);
    EXPECT_EQ(file_run(file, text, 3, chunk), want) << chunk;
    // More reads than chunks: the parts' tails are read too.
    EXPECT_GT(file.reads, static_cast<int>((text.size() + chunk - 1) / chunk))
        << chunk;
    EXPECT_EQ(file.misplaced, 0) << chunk;
  }
}

}  // namespace
}  // namespace zq
