#include "decompress/case_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/compress.h"

namespace zq {
namespace {

// The bytes of `source` to its end, and how many next() calls gave them.
std::string read_all(ByteSource& source, int* calls) {
  std::string all;
  *calls = 0;
  for (;;) {
    const char* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(source.next(&data, &size), 0);
    if (size == 0) return all;
    ++*calls;
    all.append(data, size);
  }
}

// Of a block size of 0, the usual blocks: every format gives its bytes in a
// few calls, never a byte at a time.
TEST(CaseSourceTest, ABlockSizeOfZeroIsTheUsualBlock) {
  std::string text;
  while (text.size() < 600000) text += "0 0 5 1 1 2 2\n";
  std::vector<std::string> files = {text};
  for (const Compression format : testing::readable_compressed_formats()) {
    files.push_back(testing::compressed(format, text));
  }
  for (const std::string& bytes : files) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fflush(file);
    ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
    Failure error;
    const std::unique_ptr<CaseSource> source =
        open_case_source(fileno(file), "cases", 0, &error);
    ASSERT_NE(source, nullptr) << error.message();
    int calls = 0;
    const std::string all = read_all(*source, &calls);
    EXPECT_TRUE(all == text) << all.size() << " bytes, not " << text.size();
    EXPECT_LE(calls, 8) << format_name(source->format());
    std::fclose(file);
  }
}

// Bytes given `piece` at a time, then the end or `failure`.
class Pieces : public ByteSource {
 public:
  Pieces(std::string bytes, std::size_t piece, int failure = 0)
      : bytes_(std::move(bytes)), piece_(piece), failure_(failure) {}
  int next(const char** data, std::size_t* size) override {
    *data = bytes_.data() + at_;
    *size = std::min(piece_, bytes_.size() - at_);
    at_ += *size;
    return *size == 0 ? failure_ : 0;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  int failure_;
  std::size_t at_ = 0;
};

// Another source's bytes, in pieces smaller or larger than a block, are
// told and read as a descriptor's are: plain, or decompressed.
TEST(CaseSourceTest, AnotherSourcesBytesAreToldByTheirStart) {
  std::string text;
  while (text.size() < 300000) text += "0 0 5 1 1 2 2\n";
  std::vector<std::string> files = {text};
  std::vector<Compression> formats = {Compression::kNone};
  for (const Compression format : testing::readable_compressed_formats()) {
    files.push_back(testing::compressed(format, text));
    formats.push_back(format);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
      Failure error;
      const std::unique_ptr<CaseSource> source = open_case_source(
          std::make_unique<Pieces>(files[i], piece), "cases", 4096, &error);
      ASSERT_NE(source, nullptr) << error.message();
      EXPECT_EQ(source->format(), formats[i]);
      int calls = 0;
      const std::string all = read_all(*source, &calls);
      EXPECT_TRUE(all == text) << format_name(formats[i]) << ", " << piece
                               << " a piece: " << all.size() << " bytes";
      EXPECT_EQ(source->damage_in_this_member({}), 0);
    }
  }
  // Its failure is the source's, at the start and after it.
  Failure error;
  EXPECT_EQ(open_case_source(std::make_unique<Pieces>("", 1, EIO), "cases", 0,
                             &error),
            nullptr);
  EXPECT_EQ(error.message(),
            "cannot read cases: " + std::string(std::strerror(EIO)));
  for (std::size_t i = 1; i < files.size(); ++i) {
    const std::unique_ptr<CaseSource> source = open_case_source(
        std::make_unique<Pieces>(files[i].substr(0, files[i].size() / 2), 1000,
                                 EIO),
        "cases", 0, &error);
    ASSERT_NE(source, nullptr) << error.message();
    const char* data = nullptr;
    std::size_t size = 1;
    int failure = 0;
    while (failure == 0 && size > 0) failure = source->next(&data, &size);
    EXPECT_EQ(failure, EIO) << format_name(formats[i]);
  }
}

// On a pipe, what is decoded is given before a wait for more bytes, but
// bytes already in the pipe are read and decoded first (a decoder on threads
// of its own, xz's, decodes ahead only as far as it has bytes): a block is
// given short of full only once the pipe has none. (gzip's stored blocks:
// a read's compressed bytes decode to less than a block.)
TEST(CaseSourceTest, BytesAlreadyInAPipeAreReadBeforeABlockIsGiven) {
  const std::vector<Compression> formats =
      testing::readable_compressed_formats();
  if (std::find(formats.begin(), formats.end(), Compression::kGzip) ==
      formats.end()) {
    GTEST_SKIP() << "this build reads no gzip";
  }
  std::string text = "60000\n";
  while (text.size() < 900000) text += "0 0 5 1 1 2 2\n";
  const std::string bytes = testing::compressed(Compression::kGzip, text, 0);
  // Several reads' bytes, all in the pipe at once (within the 1 MiB that
  // any user may ask a pipe to hold).
  const std::size_t kBlock = std::size_t{1} << 18;
  ASSERT_GT(bytes.size(), 2 * kBlock);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()))
      << std::strerror(errno);
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(ends[1]);
  Failure error;
  const std::unique_ptr<CaseSource> source =
      open_case_source(ends[0], "cases", kBlock, &error);
  ASSERT_NE(source, nullptr) << error.message();
  std::string all;
  for (;;) {
    const char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(source->next(&data, &size), 0);
    if (size == 0) break;
    all.append(data, size);
    if (size < kBlock) {
      EXPECT_EQ(source->compressed_bytes_read(), bytes.size())
          << "a block of " << size << " bytes after " << all.size();
    }
  }
  EXPECT_TRUE(all == text) << all.size() << " bytes, not " << text.size();
  close(ends[0]);
}

// An xz stream of many blocks decoded on four threads gives what it gives
// on one, in blocks of any size and from pieces of any size: the same bytes
// before the same failure, whole, cut or corrupt.
TEST(CaseSourceTest, XzBlocksOnFourThreadsAsOnOne) {
  const std::vector<Compression> formats =
      testing::readable_compressed_formats();
  if (std::find(formats.begin(), formats.end(), Compression::kXz) ==
      formats.end()) {
    GTEST_SKIP() << "this build reads no xz";
  }
  std::string text = "40000\n";
  for (int i = 0; text.size() < 400000; ++i) {
    text += std::to_string(i % 7) + " 0 5 1 " + std::to_string(i) + " 2 2\n";
  }
  const std::string whole = testing::xz_in_blocks(text, 4096);
  std::string corrupt = whole;
  corrupt[whole.size() / 2] = static_cast<char>(corrupt[whole.size() / 2] ^ 1);
  const std::vector<std::string> files = {
      whole, whole.substr(0, whole.size() / 3),
      whole.substr(0, whole.size() - 1), corrupt};
  // Every byte, and the failure that ends them (0 at the end).
  const auto decoded = [](const std::string& bytes, std::size_t piece,
                          std::size_t block, int threads, int* failure) {
    Failure error;
    const std::unique_ptr<CaseSource> source =
        open_case_source(std::make_unique<Pieces>(bytes, piece), "cases", block,
                         &error, threads);
    EXPECT_NE(source, nullptr) << error.message();
    std::string all;
    if (source == nullptr) return all;
    const char* data = nullptr;
    std::size_t size = 1;
    *failure = 0;
    while (*failure == 0 && size > 0) {
      *failure = source->next(&data, &size);
      all.append(data, *failure == 0 ? size : 0);
    }
    return all;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
      for (const std::size_t block : {std::size_t{7}, std::size_t{65536}}) {
        int one_failure = 0;
        int four_failure = 0;
        const std::string one =
            decoded(files[i], piece, block, 1, &one_failure);
        const std::string four =
            decoded(files[i], piece, block, 4, &four_failure);
        const std::string what = "file " + std::to_string(i) + ", pieces of " +
                                 std::to_string(piece) + ", blocks of " +
                                 std::to_string(block);
        EXPECT_EQ(four_failure, one_failure) << what;
        EXPECT_TRUE(four == one) << what << ": " << four.size() << " bytes, "
                                 << one.size() << " on one thread";
        if (i == 0) {
          EXPECT_EQ(one_failure, 0) << what;
          EXPECT_TRUE(one == text) << what;
        } else {
          EXPECT_NE(one_failure, 0) << what;
        }
      }
    }
  }
}

// A compressed file's bytes are made in the caller's buffer, as much as it
// has room for and no more, as next() gives them: never a member's bytes
// with the next member's in one call. A plain file's are not made.
TEST(CaseSourceTest, DecodedBytesMadeInTheCallersBuffer) {
  std::string first, second;
  while (first.size() < 70000) first += "0 0 5 1 1 2 2\n";
  while (second.size() < 50000) second += "0 0 5 1 1 10 10\n";
  for (const Compression format : testing::readable_compressed_formats()) {
    for (const std::size_t room :
         {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(format_name(format)) + ", room for " +
                   std::to_string(room));
      Failure error;
      const std::unique_ptr<CaseSource> source = open_case_source(
          std::make_unique<Pieces>(testing::compressed(format, first) +
                                       testing::compressed(format, second),
                                   1000),
          "cases", 4096, &error);
      ASSERT_NE(source, nullptr) << error.message();
      ASSERT_TRUE(source->makes_into());
      std::string all;
      bool at_first_end = false;  // a call ended where the first member does
      std::vector<char> buffer(room + 1);
      for (;;) {
        buffer[room] = '!';
        std::size_t size = 0;
        ASSERT_EQ(source->next_into(buffer.data(), room, &size), 0);
        EXPECT_EQ(buffer[room], '!');
        if (size == 0) break;
        ASSERT_LE(size, room);
        all.append(buffer.data(), size);
        at_first_end = at_first_end || all.size() == first.size();
      }
      EXPECT_TRUE(all == first + second) << all.size() << " bytes";
      EXPECT_TRUE(at_first_end);
    }
  }
  Failure error;
  const std::unique_ptr<CaseSource> plain = open_case_source(
      std::make_unique<Pieces>(first, 1000), "cases", 4096, &error);
  ASSERT_NE(plain, nullptr) << error.message();
  EXPECT_FALSE(plain->makes_into());
  char byte = 0;
  std::size_t size = 1;
  EXPECT_EQ(plain->next_into(&byte, 1, &size), ENOTSUP);
  EXPECT_EQ(size, 0u);
}

// An lz4 frame's blocks (64 KiB here) are made whole in a room that holds
// them, where liblz4 decodes them in place: a call stops before a block that
// would not fit, and gives no less otherwise. Other formats prefer no room.
TEST(CaseSourceTest, Lz4BlocksMadeWholeWhereTheRoomHoldsThem) {
  constexpr std::size_t kLz4Block = std::size_t{1} << 16;
  std::string first, second;
  while (first.size() < 600000) first += "0 0 5 1 1 2 2\n";
  while (second.size() < 300000) second += "0 0 5 1 1 10 10\n";
  for (const Compression format : testing::readable_compressed_formats()) {
    SCOPED_TRACE(format_name(format));
    Failure error;
    const std::unique_ptr<CaseSource> source = open_case_source(
        std::make_unique<Pieces>(testing::compressed(format, first) +
                                     testing::compressed(format, second),
                                 1000),
        "cases", 4096, &error);
    ASSERT_NE(source, nullptr) << error.message();
    // A reader's first block, of its own room, as the count is read.
    const char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(source->next(&data, &size), 0);
    std::string all(data, size);
    const bool lz4 = format == Compression::kLz4;
    EXPECT_EQ(source->preferred_block(), lz4 ? kLz4Block : 0u);
    const std::size_t room = 3 * kLz4Block + 5000;
    std::vector<char> buffer(room);
    for (;;) {
      ASSERT_EQ(source->next_into(buffer.data(), room, &size), 0);
      if (size == 0) break;
      all.append(buffer.data(), size);
      const bool at_a_frame_end = all.size() == first.size() ||
                                  all.size() == first.size() + second.size();
      if (!lz4 || at_a_frame_end) continue;
      const std::size_t in_frame =
          all.size() < first.size() ? all.size() : all.size() - first.size();
      EXPECT_EQ(in_frame % kLz4Block, 0u) << all.size();
      EXPECT_GT(size, room - kLz4Block) << all.size();
    }
    EXPECT_TRUE(all == first + second) << all.size() << " bytes";
  }
}

}  // namespace
}  // namespace zq
