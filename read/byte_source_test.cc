#include "read/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "tests/test_files.h"

namespace zq {
namespace {

// A file is read in blocks of at most the size asked for, in order, each
// at the start of a page (where read(2)'s copy from the page cache runs at
// its full speed) whatever the size.
TEST(DescriptorSourceTest, ReadsInPageAlignedBlocks) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += std::to_string(i) + ' ';
  for (const std::size_t block_size :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65537},
        std::size_t{1} << 18}) {
    std::FILE* file = testing::file_holding(text);
    DescriptorSource source(fileno(file), block_size);
    std::string got;
    int reads = 0;
    for (;;) {
      const char* data = nullptr;
      std::size_t size = 0;
      ASSERT_EQ(source.next(&data, &size), 0);
      if (size == 0) break;
      EXPECT_LE(size, block_size);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 4096, 0u)
          << block_size;
      got.append(data, size);
      if (++reads > 2000 && block_size < 4096) break;  // enough of it
    }
    EXPECT_EQ(got, text.substr(0, got.size())) << block_size;
    if (block_size >= 4096) {
      EXPECT_EQ(got.size(), text.size()) << block_size;
    }
    std::fclose(file);
  }
}

// Reads' memory starts on a page, whatever its size, a vector's too as it
// grows; a size past what can be had is std::bad_alloc.
TEST(ByteSourceTest, PageAlignedMemoryStartsOnAPage) {
  PageAligned<unsigned char> allocator;
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{17}, std::size_t{4096}, std::size_t{4097},
        std::size_t{1} << 20}) {
    unsigned char* const memory = allocator.allocate(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u) << size;
    memory[size - 1] = 1;  // all of it may be written
    allocator.deallocate(memory, size);
  }
  PageAlignedBytes<char> bytes;
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back('x');
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 4096, 0u);
  }
  EXPECT_THROW(allocator.allocate(SIZE_MAX), std::bad_alloc);
  EXPECT_THROW(allocator.allocate(SIZE_MAX - 4096), std::bad_alloc);
}

// A pipe is raised as far as it may be, and said so; any other file is
// left as it is.
TEST(ByteSourceTest, APipeIsWidenedFromItsReadEnd) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int before = fcntl(ends[1], F_GETPIPE_SZ);
  const std::size_t size = widen_pipe(ends[0]);
  EXPECT_EQ(size, static_cast<std::size_t>(fcntl(ends[1], F_GETPIPE_SZ)));
  EXPECT_GE(size, static_cast<std::size_t>(before));
  close(ends[0]);
  close(ends[1]);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(widen_pipe(fileno(file)), 0u);
  std::fclose(file);
  EXPECT_EQ(widen_pipe(-1), 0u);
}

}  // namespace
}  // namespace zq
