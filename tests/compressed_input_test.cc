// The zq command on compressed case files, run as a user runs it: gzip, xz,
// zstd, bzip2 and lz4, as files and on standard input, against zq_full (and
// zq_partial) on the same bytes uncompressed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/compress.h"
#include "tests/program_run.h"
#include "tests/test_files.h"

namespace zq::testing {
namespace {

const std::string kZq = ZQ_PATH;
const std::string kCases = "3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";

// `n` cases of every kind (both ends inside, one, neither: crossing,
// clear, touching), with numbers written in many ways.
std::string mixed_cases(int n) {
  return zq::testing::mixed_cases(n, n, 88172645463325252ULL);
}

// `pieces` cut from `text` at `cuts` (offsets), each compressed alone, one
// after another: several gzip members, xz streams or zstd frames.
std::string in_pieces(Compression format, const std::string& text,
                      const std::vector<std::size_t>& cuts) {
  std::string out;
  for (const std::string& piece : compressed_pieces(format, text, cuts)) {
    out += piece;
  }
  return out;
}

// How the compressed bytes reach the command.
enum class Way { kNamed, kPipe, kStdinFile };

Outcome zq_on(const TempDir& dir, const std::string& command,
              const std::string& bytes, const std::string& file, Way way,
              std::vector<std::string> extra = {}) {
  Start start;
  start.deadline = 60;
  start.args = {command, "-j", "3"};
  start.args.insert(start.args.end(), extra.begin(), extra.end());
  dir.write(file, bytes);
  if (way == Way::kNamed) start.args.push_back(file);
  if (way == Way::kPipe) start.input = bytes;
  if (way == Way::kStdinFile) start.stdin_file = file;
  if (way != Way::kNamed) start.args.push_back("-");
  start.args.push_back("-o");
  start.args.push_back("answers.txt");
  return run_in(kZq, dir, start);
}

// The answers the run wrote: none where it stopped before the count was
// read, which leaves the answer file uncreated.
std::string answers_in(const TempDir& dir) {
  const std::string answers = dir.read("answers.txt");
  return answers == "<missing>" ? "" : answers;
}

std::string way_name(Way way) {
  return way == Way::kNamed ? "named" : way == Way::kPipe ? "pipe" : "stdin";
}

TEST(CompressedInputTest, EachFormatAsAFileAndOnStandardInput) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  // Several blocks of the reader, at every compression level tried.
  const std::string plain = mixed_cases(60000);
  struct Level {
    Compression format;
    int level;
  };
  std::vector<Level> levels;
  for (const Compression format : formats) {
    if (format == Compression::kGzip) {
      levels.push_back({format, 1});
      levels.push_back({format, 6});
    } else {
      levels.push_back({format, -1});
    }
  }
  for (const char* command : {"full", "partial"}) {
    const std::string program =
        std::string(command) == "full" ? ZQ_FULL_PATH : ZQ_PARTIAL_PATH;
    for (const Level& level : levels) {
      const std::string bytes = compressed(level.format, plain, level.level);
      const std::string file = "cases" + suffix(level.format);
      for (const Way way : {Way::kNamed, Way::kPipe, Way::kStdinFile}) {
        const Reference want = reference_run(
            program, plain, way == Way::kNamed ? file : "standard input");
        TempDir dir;
        const Outcome o = zq_on(dir, command, bytes, file, way);
        const std::string what = std::string(command) + " " + file + " -" +
                                 std::to_string(level.level) + " " +
                                 way_name(way);
        EXPECT_EQ(o.status, want.status) << what;
        EXPECT_EQ(o.err, want.err) << what;
        EXPECT_TRUE(answers_in(dir) == want.answers) << what;
      }
    }
  }
}

// A file of many gzip members or zstd frames, several MiB of them, whose
// units the workers decode: zq_full's answers and messages at every -j, as
// a named file and as standard input; damaged, what -j 1 gives.
TEST(CompressedInputTest, ManyMembersAtEveryJobCount) {
  std::vector<Compression> formats;
  for (const Compression format : readable_compressed_formats()) {
    if (format == Compression::kGzip || format == Compression::kZstd) {
      formats.push_back(format);
    }
  }
  if (formats.empty()) GTEST_SKIP() << "this build reads neither gzip nor zstd";
  const std::string plain = mixed_cases(500000);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1000003; at < plain.size(); at += 1000003) {
    cuts.push_back(at);
  }
  for (const Compression format : formats) {
    const std::string bytes = in_pieces(format, plain, cuts);
    // Units of the usual size (2 MiB compressed), more than one.
    ASSERT_GT(bytes.size(), std::size_t{4} << 20);
    const std::string file = "cases" + suffix(format);
    for (const Way way : {Way::kNamed, Way::kStdinFile}) {
      const Reference want = reference_run(
          ZQ_FULL_PATH, plain, way == Way::kNamed ? file : "standard input");
      for (const char* jobs : {"1", "2", "4", "15"}) {
        TempDir dir;
        const Outcome o = zq_on(dir, "full", bytes, file, way, {"-j", jobs});
        const std::string what = file + " " + way_name(way) + " -j " + jobs;
        EXPECT_EQ(o.status, want.status) << what;
        EXPECT_EQ(o.err, want.err) << what;
        EXPECT_TRUE(answers_in(dir) == want.answers) << what;
      }
    }
    std::string broken = bytes;
    broken[broken.size() / 2] ^= 0x10;
    TempDir one_dir;
    const Outcome one =
        zq_on(one_dir, "full", broken, file, Way::kNamed, {"-j", "1"});
    EXPECT_EQ(one.status, 1);
    for (const char* jobs : {"2", "4", "15"}) {
      TempDir dir;
      const Outcome o =
          zq_on(dir, "full", broken, file, Way::kNamed, {"-j", jobs});
      EXPECT_EQ(o.status, one.status) << file << " damaged -j " << jobs;
      EXPECT_EQ(o.err, one.err) << file << " damaged -j " << jobs;
      EXPECT_TRUE(answers_in(dir) == answers_in(one_dir))
          << file << " damaged -j " << jobs;
    }
  }
}

// What the decompressed bytes hold gives zq_full's answers and messages,
// across members and frames and blocks alike.
TEST(CompressedInputTest, TheDecompressedBytesAsTheProgramsReadThem) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  const std::string mixed = mixed_cases(30000);
  // Longer than a block: a radius of 5 after 3 MiB of zeros.
  const std::string long_token =
      "2\n0 0 " + std::string(3 << 20, '0') + "5 1 1 2 2\n0 0 5 1 1 10 10\n";
  struct Row {
    const char* what;
    std::string plain;
    std::vector<std::size_t> cuts;  // where members or frames start anew
  };
  const Row rows[] = {
      {"an empty file", "", {}},
      {"whitespace alone", " \n\n", {}},
      {"ends cleanly in the middle of a case", "3\n0 0 5 1 1 2 2\n0 0 5", {}},
      {"bytes after the last counted case", kCases + "never \x01 read", {}},
      {"a bad number", "2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n", {}},
      {"a long token across blocks", long_token, {}},
      {"the long token across members", long_token, {10, 1 << 20, 2 << 20}},
      {"members cut inside tokens", mixed, {1, 777, 300001, 300002}},
      {"an empty member among them", kCases, {0, 0, 9, 9, 9}},
      {"a count across members", "00000000000000000" + kCases, {3, 8}},
      {"ends in the middle of a case, across members",
       "3\n0 0 5 1 1 2 2\n0 0 5",
       {5}},
  };
  for (const Compression format : formats) {
    const std::string file = "cases" + suffix(format);
    for (const Row& row : rows) {
      const Reference want = reference_run(ZQ_FULL_PATH, row.plain, file);
      TempDir dir;
      const Outcome o =
          zq_on(dir, "full", in_pieces(format, row.plain, row.cuts), file,
                Way::kNamed);
      const std::string what = file + ": " + row.what;
      EXPECT_EQ(o.status, want.status) << what;
      EXPECT_EQ(o.err, want.err) << what;
      EXPECT_TRUE(answers_in(dir) == want.answers) << what;
    }
  }
}

// Damaged data: one line that names the file and what is wrong, status 1,
// and whole lines before it: zq_full's answers where the data ends early;
// where it is corrupt, what it decoded to may be answered before its
// check fails.
TEST(CompressedInputTest, DamagedData) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  const std::string plain = mixed_cases(40000);
  const Reference full = reference_run(ZQ_FULL_PATH, plain, "");
  ASSERT_EQ(full.status, 0);
  using Damage = std::function<std::string(std::string)>;
  const auto cut = [](double share, long less) {
    return [share, less](const std::string& b) {
      return b.substr(
          0, static_cast<std::size_t>(static_cast<double>(b.size()) * share) -
                 static_cast<std::size_t>(less));
    };
  };
  const auto flip = [](double share, long less, unsigned char bits) {
    return [share, less, bits](std::string b) {
      const std::size_t at = static_cast<std::size_t>(
          static_cast<double>(b.size()) * share - static_cast<double>(less));
      b[at] = static_cast<char>(b[at] ^ bits);
      return b;
    };
  };
  const std::string kEndsEarly = "compressed data ends early";
  // A header that claims too large a window is one way to be damaged.
  const std::string kDamagedHeader =
      "compressed (data is corrupt|with options that zq cannot read|data "
      "needs more memory than zq allows \\(128 MiB\\))";
  const std::string kDamaged =
      "compressed data (is corrupt|does not match its checksum|is followed "
      "by bytes that are not compressed data)";
  struct Row {
    const char* what;
    Damage damage;
    std::string message;  // a regular expression
    bool cut = false;     // data ends early, none is corrupt
  };
  const Row rows[] = {
      {"truncated at the start", cut(0, -7), kEndsEarly, true},
      {"truncated in the middle", cut(0.5, 0), kEndsEarly, true},
      {"truncated at the end", cut(1, 40), kEndsEarly, true},
      {"corrupt at the start", nullptr, kDamagedHeader},
      {"corrupt in the middle", flip(0.5, 0, 0x10), kDamaged},
      {"corrupt at the end", flip(1, 40, 0x01), kDamaged},
      {"not compressed after its mark", nullptr, kDamagedHeader},
      {"followed by bytes that are not",
       [](const std::string& b) { return b.substr(0, b.size() / 2) + "no"; },
       kEndsEarly + "|" + kDamaged},
  };
  for (const Compression format : formats) {
    const std::string file = "cases" + suffix(format);
    const std::string whole = compressed(format, plain);
    // The first byte after the mark that the format does not leave free
    // (gzip's flags, xz's check type, zstd's frame header, bzip2's block
    // size, lz4's version).
    const std::size_t header = format == Compression::kGzip    ? 3
                               : format == Compression::kXz    ? 7
                               : format == Compression::kBzip2 ? 3
                                                               : 4;
    const std::size_t mark = format == Compression::kGzip    ? 2
                             : format == Compression::kXz    ? 6
                             : format == Compression::kBzip2 ? 3
                                                             : 4;
    for (Row row : rows) {
      if (std::string(row.what) == "corrupt at the start") {
        row.damage = [header](std::string b) {
          b[header] = static_cast<char>(b[header] ^ 0xe0);
          return b;
        };
      } else if (row.damage == nullptr) {
        row.damage = [mark](const std::string& b) {
          return b.substr(0, mark) + "\n3\n0 0 5 1 1 2 2\n";
        };
      }
      for (const Way way : {Way::kNamed, Way::kPipe}) {
        TempDir dir;
        const std::string name = way == Way::kNamed ? file : "standard input";
        const Outcome o = zq_on(dir, "full", row.damage(whole), file, way);
        const std::string what = file + ": " + row.what + " " + way_name(way);
        EXPECT_EQ(o.status, 1) << what;
        EXPECT_TRUE(std::regex_match(
            o.err, std::regex("zq: " + name + ": (" + row.message + ")\n")))
            << what << ": " << o.err;
        const std::string answers = answers_in(dir);
        if (row.cut) {
          EXPECT_TRUE(full.answers.compare(0, answers.size(), answers) == 0)
              << what;
        }
        EXPECT_TRUE(answers.empty() || answers.back() == '\n') << what;
      }
    }
  }
}

// Bytes after the last counted case are not read as cases, but its
// member's check is; a compressed named pipe held open is answered at once.
TEST(CompressedInputTest, NothingReadAfterTheLastCountedCase) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  for (const Compression format : formats) {
    const std::string what = suffix(format);
    for (const bool damaged : {false, true}) {
      // A byte of the member's check (gzip's length, xz's stream footer,
      // zstd's and lz4's checksum, bzip2's combined CRC, whose last byte
      // may end in padding) after the cases.
      std::string bytes = compressed(format, kCases + "\x01 never read");
      const std::size_t check =
          bytes.size() - (format == Compression::kBzip2 ? 2 : 1);
      if (damaged) bytes[check] = static_cast<char>(bytes[check] ^ 0x01);
      TempDir dir;
      const Outcome o = zq_on(dir, "full", bytes, "cases", Way::kNamed);
      EXPECT_EQ(o.status, damaged ? 1 : 0) << what;
      EXPECT_EQ(o.err.find("zq: cases: compressed data "),
                damaged ? 0 : std::string::npos)
          << what << ": " << o.err;
      // Whole lines; zstd gives none of a frame that fails its check.
      const std::string answers = answers_in(dir);
      EXPECT_TRUE(damaged
                      ? std::string("YES\nNO\nYES\n").rfind(answers, 0) == 0 &&
                            (answers.empty() || answers.back() == '\n')
                      : answers == "YES\nNO\nYES\n")
          << what << ": " << answers;
    }
    TempDir dir;
    HeldFifo fifo(dir.file("cases"));
    // The whole compressed file, and the pipe held open after it.
    fifo.write_text(compressed(format, kCases + "junk never read"));
    Start start;
    start.deadline = 60;
    start.args = {"full", "cases", "-o", "answers.txt"};
    const Outcome o = run_in(kZq, dir, start);
    fifo.end();
    EXPECT_FALSE(o.timed_out) << what;
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(answers_in(dir), "YES\nNO\nYES\n") << what;
  }
}

// A member's first bytes alone: its header, cut before it gives a byte.
std::string header_alone(Compression format) {
  const std::size_t size = format == Compression::kGzip ? 10
                           : format == Compression::kXz ? 12
                                                        : 5;
  return compressed(format, kCases).substr(0, size);
}

// `text` without the whitespace that ends it.
std::string without_final_newline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Once the counted cases are answered and the member they end in checked,
// nothing after it is judged, whatever the sizes: a small member or one
// larger than a read, with or without a final newline (the last case
// answered all the same), followed by bytes that are not compressed data,
// zeros, or a member cut short; as a file or a pipe, on one thread or more.
TEST(CompressedInputTest, NothingAfterTheMemberWhereTheCasesEndIsJudged) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  const std::string large = mixed_cases(40000);
  struct Text {
    const char* what;
    std::string plain;
  };
  const Text texts[] = {
      {"small", kCases},
      {"small, no final newline", without_final_newline(kCases)},
      {"large", large},
      {"large, no final newline", without_final_newline(large)},
  };
  for (const Compression format : formats) {
    const std::string file = "cases" + suffix(format);
    const std::string large_member = compressed(format, large);
    // Larger than the first read of a compressed file.
    ASSERT_GT(large_member.size(), std::size_t{1} << 18) << file;
    struct After {
      const char* what;
      std::string bytes;
      bool after_a_newline_only;  // it decodes to bytes of its own
    };
    const After afters[] = {
        {"bytes that are not compressed data", "trailing \x01 bytes", false},
        {"one byte", "X", false},
        {"zeros", std::string(8, '\0'), false},
        {"a member's header alone", header_alone(format), false},
        {"half a member", large_member.substr(0, large_member.size() / 2),
         true},
    };
    for (const Text& text : texts) {
      const Reference want = reference_run(ZQ_FULL_PATH, text.plain, "x");
      ASSERT_EQ(want.status, 0) << text.what;
      const bool newline = text.plain.back() == '\n';
      for (const After& after : afters) {
        if (after.after_a_newline_only && !newline) continue;
        const std::string bytes = compressed(format, text.plain) + after.bytes;
        for (const Way way : {Way::kNamed, Way::kPipe, Way::kStdinFile}) {
          for (const char* jobs : {"1", "3"}) {
            TempDir dir;
            // The last -j given is the one taken.
            const Outcome o =
                zq_on(dir, "full", bytes, file, way, {"-j", jobs});
            const std::string what = file + ": " + text.what + ", then " +
                                     after.what + ", " + way_name(way) +
                                     " -j " + jobs;
            EXPECT_EQ(o.status, 0) << what;
            EXPECT_EQ(o.err, "") << what;
            EXPECT_TRUE(answers_in(dir) == want.answers) << what;
          }
        }
      }
    }
  }
}

// Where the counted cases do not end before them, the bytes after a member
// are the run's failure, named as what they are, after the answers to the
// whole cases before; the last token before them ends there.
TEST(CompressedInputTest, BytesAfterAMemberThatTheCasesNeed) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  const std::string kAfter =
      "bytes after the compressed data are not compressed data";
  const std::string kEndsEarly = "compressed data ends early";
  for (const Compression format : formats) {
    const std::string file = "cases" + suffix(format);
    struct Row {
      std::string plain;
      std::string after;
      std::string message;
      std::string answers;
    };
    const std::vector<Row> rows = {
        {"3\n0 0 5 1 1 2 2\n", "trailing bytes", kAfter, "YES\n"},
        {"3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10", "trailing bytes", kAfter,
         "YES\nNO\n"},
        {"3\n0 0 5 1 1 2 2\n", "X", kAfter, "YES\n"},
        {"3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10", header_alone(format), kEndsEarly,
         "YES\nNO\n"},
        // The start of a gzip member's mark is one cut short (of an xz or
        // a bzip2 one too); zstd's and lz4's reading has it as too short to
        // be a frame.
        {"3\n0 0 5 1 1 2 2\n",
         format == Compression::kGzip    ? "\x1f"
         : format == Compression::kXz    ? "\xfd"
         : format == Compression::kBzip2 ? "B"
         : format == Compression::kLz4   ? "\x04"
                                         : "\x28",
         format == Compression::kZstd || format == Compression::kLz4
             ? kAfter
             : kEndsEarly,
         "YES\n"},
    };
    for (const Row& row : rows) {
      for (const Way way : {Way::kNamed, Way::kPipe}) {
        TempDir dir;
        const Outcome o = zq_on(
            dir, "full", compressed(format, row.plain) + row.after, file, way);
        const std::string name = way == Way::kNamed ? file : "standard input";
        const std::string what =
            file + ": " + ::testing::PrintToString(row.plain) + " then " +
            ::testing::PrintToString(row.after) + " " + way_name(way);
        EXPECT_EQ(o.status, 1) << what;
        EXPECT_EQ(o.err, "zq: " + name + ": " + row.message + "\n") << what;
        EXPECT_EQ(answers_in(dir), row.answers) << what;
      }
    }
    // A run that stops at something in the cases before them names that.
    const std::string bad = "3\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n";
    for (const Way way : {Way::kNamed, Way::kPipe}) {
      const std::string name = way == Way::kNamed ? file : "standard input";
      const Reference want = reference_run(ZQ_FULL_PATH, bad, name);
      TempDir dir;
      const Outcome o =
          zq_on(dir, "full", compressed(format, bad) + "X", file, way);
      const std::string what = file + ": a bad number " + way_name(way);
      EXPECT_EQ(o.status, want.status) << what;
      EXPECT_EQ(o.err, want.err) << what;
      EXPECT_EQ(answers_in(dir), want.answers) << what;
    }
  }
}

// An xz stream's padding is zero bytes, a multiple of four: other padding
// is damage (as `xz -t` has it), after the answers; a multiple of four is
// read as `xz -d` reads it, after the last stream and between streams.
TEST(CompressedInputTest, XzStreamPadding) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (std::find(formats.begin(), formats.end(), Compression::kXz) ==
      formats.end()) {
    GTEST_SKIP() << "this build reads no xz";
  }
  const std::string first = compressed(Compression::kXz, "3\n0 0 5 1 1 2 2\n");
  const std::string rest =
      compressed(Compression::kXz, "0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n");
  const std::string whole = compressed(Compression::kXz, kCases);
  // The last case answered before the padding's check, with or without a
  // newline after it.
  const std::string whole_unended =
      compressed(Compression::kXz, without_final_newline(kCases));
  for (std::size_t zeros = 0; zeros <= 9; ++zeros) {
    const std::string padding(zeros, '\0');
    const bool sound = zeros % 4 == 0;
    for (const int at : {0, 1, 2}) {
      const bool between = at == 1;
      std::string bytes = between ? first : at == 0 ? whole : whole_unended;
      bytes += padding;
      if (between) bytes += rest;
      for (const Way way : {Way::kNamed, Way::kStdinFile}) {
        TempDir dir;
        const Outcome o = zq_on(dir, "full", bytes, "cases.xz", way);
        const std::string name =
            way == Way::kNamed ? "cases.xz" : "standard input";
        const std::string what = std::to_string(zeros) + " zeros " +
                                 (between   ? "between streams "
                                  : at == 0 ? "at the end "
                                            : "after no final newline ") +
                                 way_name(way);
        EXPECT_EQ(o.status, sound ? 0 : 1) << what;
        EXPECT_EQ(o.err,
                  sound ? "" : "zq: " + name + ": compressed data is corrupt\n")
            << what;
        // Between streams, the damage comes before the cases after it.
        EXPECT_EQ(answers_in(dir),
                  sound || !between ? "YES\nNO\nYES\n" : "YES\n")
            << what;
      }
    }
  }
}

// A header that asks for more memory than zstd's window limit, 128 MiB, is
// refused before it is allocated (an xz dictionary as a zstd window), the
// limit named; up to the limit is read. A frame made with a dictionary
// says so.
TEST(CompressedInputTest, HeadersThatAskForWhatZqDoesNotGive) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  struct Row {
    Compression format;
    std::function<std::string()> bytes;
    std::string message;  // "" for none: answered
  };
  const std::string kMemory =
      "compressed data needs more memory than zq allows (128 MiB)";
  const std::vector<Row> rows = {
      {Compression::kXz,
       [] { return xz_asking_for_dictionary(kCases, std::uint64_t{3} << 29); },
       kMemory},
      {Compression::kXz,
       [] { return xz_asking_for_dictionary(kCases, std::uint64_t{3} << 26); },
       kMemory},
      {Compression::kXz,
       [] { return xz_asking_for_dictionary(kCases, std::uint64_t{1} << 27); },
       ""},
      {Compression::kZstd, [] { return zstd_naming_dictionary(kCases, 42); },
       "compressed with a dictionary, which zq does not have"},
  };
  for (const Row& row : rows) {
    if (std::find(formats.begin(), formats.end(), row.format) ==
        formats.end()) {
      continue;
    }
    for (const Way way : {Way::kNamed, Way::kPipe}) {
      TempDir dir;
      const std::string file = "cases" + suffix(row.format);
      const Outcome o = zq_on(dir, "full", row.bytes(), file, way);
      const std::string name = way == Way::kNamed ? file : "standard input";
      const std::string what = file + ": " + row.message + " " + way_name(way);
      EXPECT_EQ(o.status, row.message.empty() ? 0 : 1) << what;
      EXPECT_EQ(o.err, row.message.empty()
                           ? ""
                           : "zq: " + name + ": " + row.message + "\n")
          << what;
      EXPECT_EQ(answers_in(dir), row.message.empty() ? "YES\nNO\nYES\n" : "")
          << what;
    }
  }
}

// A member whose data decodes but fails its check: gzip's CRC-32 and
// length and zstd's and lz4's checksums are named so; xz's block check
// (CRC64) and bzip2's block and combined CRCs are found too, as corrupt
// data (as liblzma and libbz2 have it).
TEST(CompressedInputTest, ChecksThatFail) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  const std::string kChecksum = "compressed data does not match its checksum";
  for (const Compression format : formats) {
    const std::string whole = compressed(format, kCases + "\n");
    // The check's bytes: gzip's CRC-32 then its length, zstd's and lz4's
    // last four, xz's block check, bzip2's first block's CRC (after the
    // mark, the block size and the block's own mark) and its combined CRC
    // (before the last byte, which may end in padding).
    std::vector<std::size_t> checks;
    if (format == Compression::kGzip) {
      checks = {whole.size() - 8, whole.size() - 1};
    } else if (format == Compression::kZstd || format == Compression::kLz4) {
      checks = {whole.size() - 4, whole.size() - 1};
    } else if (format == Compression::kBzip2) {
      checks = {10, 13, whole.size() - 2};
    } else {
      const std::size_t at = xz_block_check_at(whole);
      checks = {at, at + 7};
    }
    const std::string message =
        (format == Compression::kXz || format == Compression::kBzip2
             ? "compressed data is corrupt"
             : kChecksum) +
        "\n";
    for (const std::size_t at : checks) {
      std::string bytes = whole;
      bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
      for (const Way way : {Way::kNamed, Way::kPipe}) {
        TempDir dir;
        const std::string file = "cases" + suffix(format);
        const Outcome o = zq_on(dir, "full", bytes, file, way);
        const std::string name = way == Way::kNamed ? file : "standard input";
        std::string what = file + ": byte ";
        what.append(std::to_string(at)).append(" ").append(way_name(way));
        EXPECT_EQ(o.status, 1) << what;
        std::string want = "zq: " + name;
        want.append(": ").append(message);
        EXPECT_EQ(o.err, want) << what;
      }
    }
  }
}

// A gzip member's header as gzip writes it and as it may be: its fields
// passed over, the header's CRC checked; reserved flags and another method
// are damage.
TEST(CompressedInputTest, GzipHeaders) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (std::find(formats.begin(), formats.end(), Compression::kGzip) ==
      formats.end()) {
    GTEST_SKIP() << "this build reads no gzip";
  }
  const std::string plain = compressed(Compression::kGzip, kCases);
  const auto with_byte = [&plain](std::size_t at, char value) {
    std::string b = plain;
    b.at(at) = value;
    return b;
  };
  const std::string kCorrupt = "compressed data is corrupt";
  const std::string kAll = "YES\nNO\nYES\n";
  const std::string kFirst = "3\n0 0 5 1 1 2 2\n";
  const std::string kRest = "0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";
  struct Row {
    std::string what;
    std::string bytes;
    std::string message;  // "" for none
    std::string answers;
  };
  const std::vector<Row> rows = {
      {"every field", gzip_with_every_field(kCases, true), "", kAll},
      {"every field, in two members",
       gzip_with_every_field(kFirst, true) + gzip_with_every_field(kRest, true),
       "", kAll},
      {"the header's CRC wrong", gzip_with_every_field(kCases, false), kCorrupt,
       ""},
      {"the second member's header CRC wrong",
       compressed(Compression::kGzip, kFirst) +
           gzip_with_every_field(kRest, false),
       kCorrupt, "YES\n"},
      {"a reserved flag", with_byte(3, '\x20'), kCorrupt, ""},
      {"the top reserved flag", with_byte(3, '\x80'), kCorrupt, ""},
      {"a method not deflate", with_byte(2, '\x07'), kCorrupt, ""},
  };
  for (const Row& row : rows) {
    for (const Way way : {Way::kNamed, Way::kPipe}) {
      TempDir dir;
      const Outcome o = zq_on(dir, "full", row.bytes, "cases.gz", way);
      const std::string name =
          way == Way::kNamed ? "cases.gz" : "standard input";
      const std::string what = row.what + " " + way_name(way);
      EXPECT_EQ(o.status, row.message.empty() ? 0 : 1) << what;
      EXPECT_EQ(o.err, row.message.empty()
                           ? ""
                           : "zq: " + name + ": " + row.message + "\n")
          << what;
      EXPECT_EQ(answers_in(dir), row.answers) << what;
    }
  }
}

// An xz stream of many blocks whose headers hold their sizes (as `xz -T`
// writes them) is decoded on the run's threads: answered, and its damage
// named, as on one thread; a block's dictionary held to the same limit.
TEST(CompressedInputTest, XzBlocksOnManyThreadsAsOnOne) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (std::find(formats.begin(), formats.end(), Compression::kXz) ==
      formats.end()) {
    GTEST_SKIP() << "this build reads no xz";
  }
  const std::string plain = mixed_cases(40000);
  const Reference full = reference_run(ZQ_FULL_PATH, plain, "");
  ASSERT_EQ(full.status, 0);
  const std::size_t kBlock = 16384;
  const std::string whole = xz_in_blocks(plain, kBlock);
  const std::size_t half = plain.size() / 2;
  const auto flip = [&whole](std::size_t at, unsigned char bits) {
    std::string b = whole;
    b.at(at) = static_cast<char>(b.at(at) ^ bits);
    return b;
  };
  const std::string kMemory =
      "compressed data needs more memory than zq allows (128 MiB)";
  struct Row {
    std::string what;
    std::string bytes;
    std::string message;  // "" for none
    bool cut = false;     // data ends early, none is corrupt
  };
  const std::vector<Row> rows = {
      {"whole", whole, ""},
      {"two streams, padding between",
       xz_in_blocks(plain.substr(0, half), kBlock) + std::string(8, '\0') +
           xz_in_blocks(plain.substr(half), kBlock),
       ""},
      {"a block of the largest dictionary",
       xz_in_blocks(plain, kBlock, 5, std::uint64_t{1} << 27), ""},
      {"a block of too large a dictionary",
       xz_in_blocks(plain, kBlock, 5, std::uint64_t{3} << 26), kMemory},
      {"truncated early", whole.substr(0, whole.size() / 5),
       "compressed data ends early", true},
      {"truncated late", whole.substr(0, whole.size() * 4 / 5),
       "compressed data ends early", true},
      {"truncated in the index", whole.substr(0, whole.size() - 20),
       "compressed data ends early", true},
      {"corrupt early", flip(whole.size() / 4, 0x10),
       "compressed data is corrupt"},
      {"corrupt late", flip(whole.size() * 3 / 4, 0x01),
       "compressed data is corrupt"},
      {"corrupt index", flip(whole.size() - 16, 0x01),
       "compressed data is corrupt"},
  };
  for (const Row& row : rows) {
    for (const Way way : {Way::kNamed, Way::kPipe}) {
      const std::string name =
          way == Way::kNamed ? "cases.xz" : "standard input";
      const std::string what = row.what + " " + way_name(way);
      for (const char* jobs : {"1", "4"}) {
        TempDir dir;
        const Outcome o =
            zq_on(dir, "full", row.bytes, "cases.xz", way, {"-j", jobs});
        const std::string answers = answers_in(dir);
        if (row.message.empty()) {
          EXPECT_EQ(o.status, 0) << what << " -j " << jobs;
          EXPECT_EQ(o.err, "") << what << " -j " << jobs;
          EXPECT_EQ(answers, full.answers) << what << " -j " << jobs;
          continue;
        }
        EXPECT_EQ(o.status, 1) << what << " -j " << jobs;
        EXPECT_EQ(o.err, "zq: " + name + ": " + row.message + "\n")
            << what << " -j " << jobs;
        if (row.cut) {
          EXPECT_TRUE(full.answers.compare(0, answers.size(), answers) == 0)
              << what << " -j " << jobs;
        }
      }
    }
  }
}

// Members that come on a pipe one at a time: the input drained after one
// is not its end. The second is written once the first has been read (or
// a while has passed), so that the reader has drained the pipe between
// them.
TEST(CompressedInputTest, MembersWithAPauseBetweenThem) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  for (const Compression format : formats) {
    TempDir dir;
    const std::string path = dir.file("cases");
    HeldFifo fifo(path);
    fifo.write_text(compressed(format, "3\n0 0 5 1 1 2 2\n"));
    Start start;
    start.deadline = 60;
    start.args = {"full", "cases", "-o", "answers.txt"};
    start.watch = [&](pid_t) {
      // Another reader's descriptor, only to see how many bytes wait.
      const int peek = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      for (int i = 0; i < 1000; ++i) {
        int waiting = 0;
        if (peek < 0 || ioctl(peek, FIONREAD, &waiting) != 0 || waiting == 0) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (peek >= 0) close(peek);
      // A pause after the drain too, for a reader that would take it as
      // the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      fifo.write_text(compressed(format, "0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n"));
      fifo.end();
    };
    const Outcome o = run_in(kZq, dir, start);
    const std::string what = suffix(format);
    EXPECT_FALSE(o.timed_out) << what;
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(o.err, "") << what;
    EXPECT_EQ(answers_in(dir), "YES\nNO\nYES\n") << what;
  }
}

// --progress counts the compressed bytes, of the compressed file's size.
TEST(CompressedInputTest, ProgressCountsTheCompressedBytes) {
  const std::vector<Compression> formats = readable_compressed_formats();
  if (formats.empty()) GTEST_SKIP() << "this build reads no compressed format";
  for (const Compression format : formats) {
    const std::string bytes = compressed(format, kCases);
    TempDir dir;
    dir.write("cases", bytes);
    Start start;
    start.args = {"full", "--progress", "cases", "-o", "answers.txt"};
    const Outcome o = run_in(kZq, dir, start);
    const std::string size = std::to_string(bytes.size()) + " B";
    // Into a pipe: plain lines, the last at the end of the file.
    std::string line = "zq: ";
    line.append(size).append(" of ").append(size).append(" (100%), 3 cases");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find(line), std::string::npos)
        << suffix(format) << ": " << o.err;
  }
}

}  // namespace
}  // namespace zq::testing
