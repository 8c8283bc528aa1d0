#include "decompress/case_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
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
    std::string error;
    const std::unique_ptr<CaseSource> source =
        open_case_source(fileno(file), "cases", 0, &error);
    ASSERT_NE(source, nullptr) << error;
    int calls = 0;
    const std::string all = read_all(*source, &calls);
    EXPECT_TRUE(all == text) << all.size() << " bytes, not " << text.size();
    EXPECT_LE(calls, 8) << format_name(source->format());
    std::fclose(file);
  }
}

}  // namespace
}  // namespace zq
