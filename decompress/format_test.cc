#include "decompress/format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zq {
namespace {

using namespace std::string_literals;

// Told by the first bytes, as soon as they tell it: a case file's first
// byte is never a compressed format's, and a file that ends inside a
// format's mark is of that format (ending early).
TEST(FormatTest, ToldByTheFirstBytes) {
  struct Row {
    std::string start;
    bool at_end;
    std::optional<Compression> format;
  };
  const Row rows[] = {
      {"", false, std::nullopt},
      {"", true, Compression::kNone},
      {"3\n0 0 5", false, Compression::kNone},
      {" ", false, Compression::kNone},
      {"\x1f", false, std::nullopt},
      {"\x1f", true, Compression::kGzip},
      {"\x1f\x8b", false, Compression::kGzip},
      {"\x1f\x8c", false, Compression::kNone},
      {"\xfd"
       "7zX",
       false, std::nullopt},
      {"\xfd"
       "7zXZ\0"s,
       false, Compression::kXz},
      {"\xfd"
       "7zXY\0"s,
       false, Compression::kNone},
      {"\xfd"
       "7z",
       true, Compression::kXz},
      {"\x28\xb5\x2f", false, std::nullopt},
      {"\x28\xb5\x2f\xfd", false, Compression::kZstd},
      {"\x28\xb5\x2e\xfd", false, Compression::kNone},
      // A skippable frame first: 0x184D2A50 to 0x184D2A5F.
      {"\x50\x2a\x4d\x18", false, Compression::kZstd},
      {"\x5f\x2a\x4d\x18", false, Compression::kZstd},
      {"\x5f\x2a", false, std::nullopt},
      {"\x5f\x2a", true, Compression::kNone},
      {"\x60\x2a\x4d\x18", false, Compression::kNone},
      {"\x50\x2b", false, Compression::kNone},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_of(row.start, row.at_end), row.format)
        << testing::PrintToString(row.start) << (row.at_end ? " at end" : "");
  }
}

}  // namespace
}  // namespace zq
