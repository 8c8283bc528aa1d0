#include "decompress/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/compress.h"
#include "tests/test_files.h"

namespace zq {
namespace {

std::vector<off_t> unit_starts(const std::string& bytes, Compression format,
                               std::uint64_t most_decoded) {
  std::FILE* const file = testing::file_holding(bytes);
  const std::vector<CompressedUnit> units = find_units(
      fileno(file), static_cast<off_t>(bytes.size()), format, 1, most_decoded);
  std::fclose(file);
  std::vector<off_t> starts;
  off_t next = 0;
  for (const CompressedUnit& unit : units) {
    EXPECT_EQ(unit.offset, next);  // together the whole file
    next = unit.offset + unit.size;
    starts.push_back(unit.offset);
  }
  EXPECT_EQ(next, static_cast<off_t>(bytes.size()));
  return starts;
}

std::string lines(std::size_t size, int seed) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text +=
        std::to_string(i * 7919 + seed) + ' ' + std::to_string(i % 97) + '\n';
  }
  return text;
}

// Members that may decode to more than a worker holds start no unit: a
// file of them is read as a stream, not member by member on the workers
// (where one worker would decode the whole of a large member alone). Of
// gzip, the size a member's end holds tells; of zstd, a frame's blocks.
TEST(FindUnitsTest, MembersTooLargeToHoldStartNoUnit) {
  const std::string small_a = lines(100000, 1);
  const std::string small_b = lines(100000, 2);
  const std::string large = lines(3000000, 3);
  for (const Compression format : testing::readable_compressed_formats()) {
    if (!units_found_in(format)) continue;
    SCOPED_TRACE(format_name(format));
    const std::string a = testing::compressed(format, small_a);
    const std::string b = testing::compressed(format, small_b);
    const std::string big = testing::compressed(format, large);
    const off_t a_size = static_cast<off_t>(a.size());
    // Small members: each a unit, with or without a limit.
    EXPECT_EQ(unit_starts(a + b, format, UINT64_MAX),
              (std::vector<off_t>{0, a_size}));
    EXPECT_EQ(unit_starts(a + b, format, 1 << 20),
              (std::vector<off_t>{0, a_size}));
    // A member past the limit, first or last: the file is one unit.
    EXPECT_EQ(unit_starts(big + b, format, 1 << 20), (std::vector<off_t>{0}));
    EXPECT_EQ(unit_starts(a + big, format, 1 << 20), (std::vector<off_t>{0}));
    // Within it, as before.
    EXPECT_EQ(unit_starts(big + b, format, 16 << 20),
              (std::vector<off_t>{0, static_cast<off_t>(big.size())}));
  }
}

}  // namespace
}  // namespace zq
