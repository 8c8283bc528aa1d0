#include "parallel/one_worker_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/answer_writer.h"
#include "tests/test_files.h"

namespace zq {
namespace {

// The bytes the count's reader left first, as they are; then the file from
// the descriptor's offset on, each block as far past a page's start as its
// bytes are past theirs in the file (where the page cache's copy runs at
// its full speed), from offsets near a page's start and end alike.
TEST(OneWorkerRunSourceTest, ReadsLandAsTheFilesPagesLie) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + ' ';
  for (const off_t at : {off_t{0}, off_t{9}, off_t{4095}, off_t{8200}}) {
    std::FILE* const file = testing::file_holding(text);
    ASSERT_EQ(::lseek(fileno(file), at, SEEK_SET), at);
    AnswerList list;
    const OrderedAnswers answers(list, 4);
    OneWorkerRun::Source source(fileno(file), "left", 65536, answers);
    const char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(source.next(&data, &size), 0);
    EXPECT_EQ(std::string(data, size), "left");
    std::string got;
    int reads = 0;
    for (;;) {
      ASSERT_EQ(source.next(&data, &size), 0);
      if (size == 0) break;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 4096,
                static_cast<std::uintptr_t>(at + got.size()) % 4096)
          << at;
      got.append(data, size);
      ++reads;
    }
    EXPECT_GT(reads, 1) << at;
    EXPECT_EQ(got, text.substr(static_cast<std::size_t>(at))) << at;
    EXPECT_EQ(source.offset(), static_cast<off_t>(text.size())) << at;
    std::fclose(file);
  }
}

}  // namespace
}  // namespace zq
