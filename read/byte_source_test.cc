#include "read/byte_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

}  // namespace
}  // namespace zq
