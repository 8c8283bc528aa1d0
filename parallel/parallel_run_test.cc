#include "parallel/parallel_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/case_generator.h"
#include "common/directory_run.h"
#include "zq_full/run.h"
#include "zq_partial/run.h"

namespace zq {
namespace {

// What a run leaves: the answer file, standard output and error, status.
struct Outcome {
  std::string answers;
  std::string reply;
  std::string messages;
  int status = -1;

  bool operator==(const Outcome& o) const {
    return answers == o.answers && reply == o.reply && messages == o.messages &&
           status == o.status;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "status " << o.status << ", answers " << o.answers.size()
             << " bytes, reply \"" << o.reply << "\", messages \"" << o.messages
             << "\"";
}

std::string read_all(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  return text;
}

// Runs `steps` over a case file holding `text`, as the program "zq_full"
// would on files: the answers in a file (or in `answer_file`), the reply
// and messages caught. The case file is a temporary file, or `text` in
// memory (fmemopen: a FILE without a descriptor) when `in_memory`.
Outcome run(const std::string& text, const RunSteps& steps,
            const char* answer_file = nullptr, bool in_memory = false) {
  std::string held = text;
  std::FILE* cases =
      in_memory ? fmemopen(held.data(), held.size(), "r") : std::tmpfile();
  if (!in_memory) {
    std::fwrite(text.data(), 1, text.size(), cases);
    std::rewind(cases);
    std::setvbuf(cases, nullptr, _IONBF, 0);
  }
  std::FILE* answers =
      answer_file != nullptr ? std::fopen(answer_file, "r+") : std::tmpfile();
  std::FILE* reply = std::tmpfile();
  std::FILE* messages = std::tmpfile();
  Outcome o;
  {
    Batch batch("zq_full", Streams{cases, "zq.in", fileno(answers), "zq.out",
                                   reply, messages});
    o.status = batch.end(steps(batch));
  }
  // A device such as /dev/full holds nothing to read back.
  if (answer_file == nullptr) o.answers = read_all(answers);
  o.reply = read_all(reply);
  o.messages = read_all(messages);
  for (std::FILE* f : {cases, answers, reply, messages}) std::fclose(f);
  return o;
}

Outcome one_thread(const std::string& text, bool partial,
                   const char* answer_file = nullptr) {
  return run(
      text,
      [partial](Batch& batch) {
        return partial ? answer_by_the_ends(batch) : answer_every_case(batch);
      },
      answer_file);
}

Outcome in_parallel(const std::string& text, bool partial, int threads,
                    std::size_t block_size, const char* answer_file = nullptr,
                    bool in_memory = false) {
  ParallelOptions options;
  options.threads = threads;
  options.block_size = block_size;
  return run(
      text,
      [&](Batch& batch) {
        return partial ? partial_steps_in_parallel(batch, options)
                       : full_steps_in_parallel(batch, options);
      },
      answer_file, in_memory);
}

// `text` answered in parallel at every block size from 1 to 64 bytes and at
// a few larger ones, on 1 to 4 threads, against the one-thread run.
void expect_same_everywhere(const std::string& what, const std::string& text,
                            bool partial) {
  const Outcome expected = one_thread(text, partial);
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 64; ++size) sizes.push_back(size);
  for (std::size_t size : {100, 4096, 1 << 20}) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    const int threads = 1 + static_cast<int>(size % 4);
    EXPECT_EQ(in_parallel(text, partial, threads, size), expected)
        << what << (partial ? " (partial)" : "") << ": blocks of " << size
        << ", " << threads << " threads";
  }
}

const std::string kGood = "0 0 5 1 1 2 2\n";

struct Text {
  const char* what;
  std::string text;
};

// The case files of the programs' own tests, good and bad, and others
// whose tokens, lines and cases fall across blocks.
std::vector<Text> case_files() {
  std::string goods_300;
  for (int i = 0; i < 300; ++i) goods_300 += kGood;
  return {
      {"answers of every kind",
       "6\n0 0 1 2 0 0 2\n0 0 5 1 1 10 10\n0 0 5 1 1 2 2\n"
       "0 0 1 -2 0.5 2 0.5\n0 0 1 1 0 0 1\n0 0 -1 3 3 3 3\n"},
      {"one line", "3 0 0 5 1 1 2 2 0 0 5 1 1 10 10 0 0 1 2 0 0 2"},
      {"a number a line", "2\n0\n0\n5\n1\n1\n2\n2\n0\n0\n5\n1\n1\n10\n10\n"},
      {"lines before the count",
       " \r\n\r2\v\f0\t0 5 1e999 1 1 2 2\r\n\n" + kGood},
      {"CR LF and CR lines", "2\r\n0 0 5\r1 1 2 2\r\n\r\n0 0 5 1 1 10 x\r\n"},
      {"whitespace of every kind", " \t2\v\f0 0 5\t1 1 2 2\n\n 0 0 5 1 1 2 2 "},
      {"count 0", "0\n" + kGood},
      {"negative count", "-3\n" + kGood},
      {"count 3", "3\n" + kGood},
      {"count 3, no cases", "3"},
      {"count below the cases, junk after", "1\n" + kGood + kGood + "junk"},
      {"junk right after the last case", "1\n0 0 5 1 1 2 2 junk"},
      {"empty", ""},
      {"only whitespace", " \t\r\n\v\f\n\n"},
      {"malformed count", "two\n" + kGood},
      {"count beyond int", "4294967297\n" + kGood},
      {"malformed number", "3\n" + kGood + kGood + "0 0 five 1 1 2 2\n"},
      {"malformed number after many cases",
       "400\n" + goods_300 + "0 0 5 1 1 2 -\n"},
      {"bad number in the first case", "2\nx 0 5 1 1 2 2\n" + kGood},
      {"bad number in the last token", "2\n" + kGood + "0 0 5 1 1 2 2x"},
      {"number too large", "2\n" + kGood + "0 0 1e999 1 1 2 2\n"},
      {"exponent too large to count", "1\n0 0 1e9999999999999999999 1 1 2 2\n"},
      {"short file", "5\n" + kGood + kGood + "0 0 5 1\n"},
      {"short file at a case's end", "5\n" + kGood + kGood},
      {"count only", "4\n"},
      {"largest count, one case", "2147483647\n" + kGood},
      {"no end inside, then a bad number",
       "4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n\n  0 0 1 2 0 0 2\n"
       "0 0 five 1 1 2 2\n"},
      {"one end on the circle", "2\n0 0 5 3 4 6 8\n" + kGood},
      {"a NUL byte", "2\n" + kGood + "0 0 5" + '\0' + " 1 1 2 2\n"},
      {"a byte-order mark", "\xef\xbb\xbf" + ("1\n" + kGood)},
      {"a long number", "1\n0 0 " + std::string(300, '0') + "5 1 1 2 2\n"},
      {"a long bad token", "1\n0 0 5 1 1 2 " + std::string(200, '7') + "z\n"},
  };
}

TEST(ParallelRunTest, EveryCaseFileGivesTheOneThreadRun) {
  for (const Text& t : case_files()) {
    for (const bool partial : {false, true}) {
      expect_same_everywhere(t.what, t.text, partial);
    }
  }
}

// Generated cases of every kind, in several layouts.
TEST(ParallelRunTest, GeneratedCasesGiveTheOneThreadRun) {
  for (const Kind kind : {Kind::kMixed, Kind::kAdversarial, Kind::kEndpoint}) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    CaseGenerator generator(kind, 7, Format::kG17);
    std::fprintf(out, "300\n");
    for (int i = 0; i < 300; ++i) generator.write(out, generator.next());
    std::fclose(out);
    const std::string lines(text, size);
    std::free(text);
    std::string one_a_line = lines;
    for (char& c : one_a_line) c = c == ' ' ? '\n' : c;
    std::string crlf;
    for (const char c : lines)
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& layout : {lines, one_a_line, crlf}) {
      const Outcome expected = one_thread(layout, false);
      ASSERT_EQ(expected.status, 0);
      for (const std::size_t block : {1, 7, 13, 64, 1000, 65536}) {
        for (const int threads : {1, 3, 8}) {
          EXPECT_EQ(in_parallel(layout, false, threads, block), expected)
              << "blocks of " << block << ", " << threads << " threads";
        }
      }
      EXPECT_EQ(in_parallel(layout, true, 4, 64), one_thread(layout, true));
    }
  }
}

// A case file without a descriptor (fmemopen) is read in blocks through
// one buffer of the count's reader, which the reader thread reads on into:
// the bytes the count left in it are taken before. Cases of many blocks,
// each different, so that a lost or repeated byte shows in the answers.
TEST(ParallelRunTest, ACaseFileWithoutADescriptorGivesTheOneThreadRun) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  CaseGenerator generator(Kind::kMixed, 11, Format::kG17);
  std::fprintf(out, "20000\n");
  for (int i = 0; i < 20000; ++i) generator.write(out, generator.next());
  std::fclose(out);
  const std::string lines(text, size);
  std::free(text);
  ASSERT_GT(lines.size(), 4 * CaseReader::kBlockSize);
  const Outcome expected = one_thread(lines, false);
  ASSERT_EQ(expected.status, 0);
  for (int round = 0; round < 8; ++round) {
    const int threads = 1 + round % 4;
    EXPECT_EQ(in_parallel(lines, false, threads, 1 << 20, nullptr, true),
              expected)
        << threads << " threads, round " << round;
  }
}

TEST(ParallelRunTest, AFullDiskStopsTheRunAsItStopsTheOneThreadRun) {
  std::string many = "200000\n";
  for (int i = 0; i < 200000; ++i) many += kGood;
  const Outcome expected = one_thread(many, false, "/dev/full");
  ASSERT_EQ(expected.status, 1);
  EXPECT_EQ(expected.messages,
            "zq_full: cannot write zq.out: No space left on device\n");
  EXPECT_EQ(in_parallel(many, false, 3, 4096, "/dev/full"), expected);
  EXPECT_EQ(in_parallel(many, true, 2, 100000, "/dev/full"),
            one_thread(many, true, "/dev/full"));
}

TEST(ParallelRunTest, ATokenOfTenMillionDigitsSpansBlocks) {
  constexpr std::size_t kDigits = 10'000'000;
  std::string below_one = "2\n0 0 ";
  below_one.append(kDigits, '0').append("5 1 1 2 2\n").append(kGood);
  std::string too_large = "2\n0 0 1";
  too_large.append(kDigits, '0').append(" 1 1 2 2\n").append(kGood);
  for (const std::string& text : {below_one, too_large}) {
    const Outcome expected = one_thread(text, false);
    EXPECT_EQ(in_parallel(text, false, 2, 65536), expected);
    EXPECT_EQ(in_parallel(text, false, 1, 4096), expected);
  }
}

}  // namespace
}  // namespace zq
