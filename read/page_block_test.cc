#include "read/page_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace zq {
namespace {

std::uintptr_t in_page(const char* p) {
  return reinterpret_cast<std::uintptr_t>(p) % PageBlock::kPage;
}

// The bytes start as far past a page's start as asked, whatever the size,
// and a block moved keeps its bytes where they are.
TEST(PageBlockTest, BytesStartWhereAsked) {
  PageBlock block;
  EXPECT_TRUE(block.empty());
  EXPECT_FALSE(block.holds_memory());
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095},
                                 std::size_t{65537}, std::size_t{1} << 22}) {
    for (const std::size_t skew :
         {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{4095}}) {
      block.reset(size, skew);
      ASSERT_EQ(block.size(), size);
      EXPECT_EQ(in_page(block.data()), skew) << size;
      // Every byte asked for is there to write.
      std::memset(block.data(), 'x', size);
    }
  }
  EXPECT_EQ(in_page(PageBlock(100000).data()), 0u);
  EXPECT_EQ(PageBlock::skew_of(0), 0u);
  EXPECT_EQ(PageBlock::skew_of(4104), 8u);

  block.reset(10, 3);
  std::memcpy(block.data(), "0123456789", 10);
  const char* const where = block.data();
  PageBlock moved(std::move(block));
  EXPECT_EQ(moved.data(), where);
  EXPECT_EQ(moved.size(), 10u);
  moved.shrink(4);
  EXPECT_EQ(std::string(moved.data(), moved.size()), "0123");
  moved.shrink(9);  // never grows
  EXPECT_EQ(moved.size(), 4u);
}

// A smaller block in the same storage: its memory is not made again.
TEST(PageBlockTest, KeepsMemoryLargeEnough) {
  PageBlock block(1 << 20);
  const char* const first = block.data();
  block.reset(4096, 0);
  EXPECT_EQ(block.data(), first);
  block.reset(1000, 100);
  EXPECT_EQ(block.data(), first + 100);
}

}  // namespace
}  // namespace zq
