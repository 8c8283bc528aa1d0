#include "parallel/file_chunks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_files.h"

namespace zq {
namespace {

// A case file's bytes after its count, in a temporary file.
class ChunkedFile {
 public:
  explicit ChunkedFile(const std::string& after_count)
      : file_(testing::file_holding("9" + after_count)),
        size_(static_cast<off_t>(1 + after_count.size())) {}
  ~ChunkedFile() { std::fclose(file_); }
  ChunkedFile(const ChunkedFile&) = delete;
  ChunkedFile& operator=(const ChunkedFile&) = delete;

  int fd() const { return fileno(file_); }
  const FileBytes& bytes() const { return bytes_; }
  off_t size() const { return size_; }

 private:
  std::FILE* const file_;
  off_t size_;
  FileBytes bytes_{fileno(file_)};
};

// The phase that chunk k must have: the counts of every byte before it.
FileChunks::Phase expected_phase(const std::string& text, std::size_t chunk,
                                 std::uint64_t k) {
  const std::size_t end = std::min(text.size(), k * chunk);
  const TokenCounts counts = count_tokens(text.data(), text.data() + end, '9');
  return FileChunks::Phase{counts.tokens, 1 + static_cast<long>(counts.lines)};
}

// Chunk k's phase, as its worker asks for it: its own bytes read and
// counted first.
FileChunks::Phase phase_of(FileChunks& chunks, std::uint64_t k,
                           PageBlock* bytes, PageBlock* scratch) {
  TokenCounts own;
  EXPECT_EQ(chunks.take(k, bytes, &own), 0);
  EXPECT_EQ(own.tokens, count_tokens(bytes->data() + 1,
                                     bytes->data() + bytes->size(), (*bytes)[0])
                            .tokens);
  FileChunks::Phase phase;
  EXPECT_EQ(chunks.phase(k, scratch, &phase), 0);
  return phase;
}

const std::string kText =
    " 0 0 5\r\n1 1 2 2\r\r\n0 0  5 1\n\n1 10 10\t0 0 1 2 0 0 2 \r\n"
    "0 0 5 1 1 2 2x\v\f0 0 5\r1 1 2 2\n";

// Chunks asked for in any order, each of those before it not yet counted
// counted by the one that needs it, at every chunk size: each phase is the
// counts of every byte before the chunk.
TEST(ParallelRunChunksTest, APhaseLooksBackAndCountsWhatNobodyHas) {
  ChunkedFile file(kText);
  for (std::size_t size = 1; size <= kText.size() + 1; ++size) {
    const std::uint64_t count = (kText.size() + size - 1) / size;
    std::vector<std::vector<std::uint64_t>> orders(3);
    for (std::uint64_t k = 0; k < count; ++k) {
      orders[0].push_back(k);
      orders[1].push_back(count - 1 - k);
      orders[2].push_back(k % 2 == 0 ? k / 2 : count - 1 - k / 2);
    }
    for (const std::vector<std::uint64_t>& order : orders) {
      FileChunks chunks(file.bytes(), 1, file.size(), size, 1, count);
      ASSERT_EQ(chunks.count(), count);
      PageBlock bytes, scratch;
      for (const std::uint64_t k : order) {
        const FileChunks::Phase phase = phase_of(chunks, k, &bytes, &scratch);
        const FileChunks::Phase want = expected_phase(kText, size, k);
        EXPECT_EQ(phase.tokens, want.tokens) << "chunk " << k << " of " << size;
        EXPECT_EQ(phase.line, want.line) << "chunk " << k << " of " << size;
      }
    }
  }
}

// Threads that take chunks in turn, each asking for its phase as soon as
// it has read its own, with no more chunks in hand than the window: the
// phases of the one-thread count.
TEST(ParallelRunChunksTest, ThreadsThatTakeChunksInTurnGetTheirPhases) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += kText;
  ChunkedFile file(text);
  for (const std::size_t size : {1, 3, 64}) {
    constexpr std::size_t kWindow = 8;
    FileChunks chunks(file.bytes(), 1, file.size(), size, 1, kWindow);
    std::vector<FileChunks::Phase> phases(chunks.count());
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> known{0};  // chunks before it: phase known
    std::vector<std::atomic<bool>> done(chunks.count());
    std::vector<std::thread> threads;
    threads.reserve(6);
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        PageBlock bytes, scratch;
        for (std::uint64_t k; (k = next++) < chunks.count();) {
          while (k >= known + kWindow) std::this_thread::yield();
          phases[k] = phase_of(chunks, k, &bytes, &scratch);
          done[k] = true;
          // The lowest chunk not done yet, moved on by whoever can.
          for (std::uint64_t at = known; at < chunks.count() && done[at];
               at = known) {
            known.compare_exchange_strong(at, at + 1);
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (std::uint64_t k = 0; k < chunks.count(); ++k) {
      const FileChunks::Phase want = expected_phase(text, size, k);
      ASSERT_EQ(phases[k].tokens, want.tokens)
          << "chunk " << k << " of " << size;
      ASSERT_EQ(phases[k].line, want.line) << "chunk " << k << " of " << size;
    }
  }
}

// A file's bytes, each pread of them checked for where its buffer sits: as
// far past a page's start as the bytes at its offset are past theirs.
class PlacedReads : public FileBytes {
 public:
  explicit PlacedReads(int fd) : FileBytes(fd) {}
  ssize_t read_at(char* buffer, std::size_t size, off_t offset) const override {
    ++reads;
    if (reinterpret_cast<std::uintptr_t>(buffer) % 4096 !=
        static_cast<std::uintptr_t>(offset) % 4096) {
      ++misplaced;
    }
    return FileBytes::read_at(buffer, size, offset);
  }
  mutable int reads = 0;
  mutable int misplaced = 0;
};

// Chunks of sizes a page's multiple or not, from starts near a page's
// start or end, taken last first, so that each one's phase reads and counts
// every chunk before it into the scratch buffer: every read lands in its
// buffer as the file's bytes lie in their pages (where the page cache's
// copy runs at its full speed), and the bytes are the file's.
TEST(ParallelRunChunksTest, ReadsLandAsTheFilesPagesLie) {
  std::string text;
  while (text.size() < 40000) text += kText;
  ChunkedFile file(text);
  const PlacedReads placed(file.fd());
  for (const std::size_t size : {std::size_t{4096}, std::size_t{10000}}) {
    for (const off_t start : {off_t{1}, off_t{9}, off_t{4095}}) {
      FileChunks chunks(placed, start, file.size(), size, 1, 64);
      PageBlock bytes, scratch;
      for (std::uint64_t k = chunks.count(); k-- > 0;) {
        TokenCounts own;
        ASSERT_EQ(chunks.take(k, &bytes, &own), 0);
        const std::string got(bytes.data(), bytes.size());
        const std::string want =
            ("9" + text)
                .substr(static_cast<std::size_t>(chunks.start_of(k) - 1),
                        bytes.size());
        EXPECT_EQ(got, want) << k;
        FileChunks::Phase phase;
        ASSERT_EQ(chunks.phase(k, &scratch, &phase), 0);
      }
    }
  }
  EXPECT_GT(placed.reads, 20);
  EXPECT_EQ(placed.misplaced, 0);
}

}  // namespace
}  // namespace zq
