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
      {"B", false, std::nullopt},
      {"B", true, Compression::kBzip2},
      {"BZh9", false, Compression::kBzip2},
      {"BZi9", false, Compression::kNone},
      {"\x04\x22\x4d", false, std::nullopt},
      {"\x04\x22\x4d\x18", false, Compression::kLz4},
      {"\x04\x22\x4c\x18", false, Compression::kNone},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_of(row.start, row.at_end), row.format)
        << testing::PrintToString(row.start) << (row.at_end ? " at end" : "");
  }
}

// Archives and compressors that zq does not read are told by their marks,
// each whole, to be named; a tar archive by "ustar" at 257, where the bytes
// read hold it and its first bytes could be a name. Nothing that a case
// file can start with is taken for one.
TEST(FormatTest, FormatsToldToBeNamed) {
  const std::string tar_header = "cases.in" + std::string(249, '\0') +
                                 std::string(
                                     "ustar\0"
                                     "00",
                                     8) +
                                 std::string(100, '\0');
  struct Row {
    std::string start;
    bool at_end;
    std::optional<Compression> format;
  };
  const Row rows[] = {
      {"PK\x03\x04"s, false, Compression::kZip},
      {"PK\x05\x06"s, false, Compression::kZip},
      {"PK", false, std::nullopt},
      {"PK", true, Compression::kNone},
      {"7z\xbc\xaf\x27\x1c", false, Compression::k7z},
      {"7", false, std::nullopt},
      {"7\n0 0 5", false, Compression::kNone},
      {"Rar!\x1a\x07\x01", false, Compression::kRar},
      {"LZIP\x01", false, Compression::kLzip},
      {"\x89LZO\0\r\n\x1a\n"s, false, Compression::kLzop},
      {"\x1f\x9d\x90", false, Compression::kCompress},
      {"\x02\x21\x4c\x18", false, Compression::kLz4Legacy},
      {tar_header, false, Compression::kTar},
      {"./c.in" + tar_header.substr(6), false, Compression::kTar},
      {tar_header.substr(0, 200), false, Compression::kNone},
      {"cases.in\x01", false, Compression::kNone},
      {".5 " + tar_header, false, Compression::kNone},
      {"-" + tar_header, false, Compression::kNone},
      {" " + tar_header, false, Compression::kNone},
      {".", false, Compression::kNone},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_of(row.start, row.at_end), row.format)
        << testing::PrintToString(row.start) << (row.at_end ? " at end" : "");
  }
}

// Each told format's message names it: a readable one this build lacks,
// an archive, a compressor that zq never reads.
TEST(FormatTest, UnreadFormatsNamed) {
  const auto message = [](const std::string& name, Compression format) {
    return unread_format_failure(name, format).message();
  };
  EXPECT_EQ(message("c.tar", Compression::kTar),
            "c.tar: a tar archive, which zq does not read");
  EXPECT_EQ(message("c.zip", Compression::kZip),
            "c.zip: a zip archive, which zq does not read");
  EXPECT_EQ(message("c.lz", Compression::kLzip),
            "c.lz: compressed with lzip, which zq does not read");
  EXPECT_EQ(message("c.bz2", Compression::kBzip2),
            "c.bz2: compressed with bzip2, which this build of zq does not "
            "read");
  // A failure of the file's data, with no errno, as damaged data is.
  const Failure tar = unread_format_failure("c.tar", Compression::kTar);
  EXPECT_EQ(tar.kind, FailureKind::kCompressedData);
  EXPECT_EQ(tar.file, "c.tar");
  EXPECT_EQ(tar.error_number, 0);
  for (const Compression format :
       {Compression::kZip, Compression::kTar, Compression::k7z,
        Compression::kRar, Compression::kLzip, Compression::kLzop,
        Compression::kCompress, Compression::kLz4Legacy}) {
    EXPECT_FALSE(format_readable(format)) << format_name(format);
  }
}

}  // namespace
}  // namespace zq
