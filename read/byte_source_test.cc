#include "read/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

namespace zq {
namespace {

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
