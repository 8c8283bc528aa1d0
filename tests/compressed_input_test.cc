// The zq command on compressed case files, run as a user runs it: gzip, xz
// and zstd, as files and on standard input, against zq_full (and
// zq_partial) on the same bytes uncompressed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/compress.h"
#include "tests/program_run.h"

namespace zq::testing {
namespace {

const std::string kZq = ZQ_PATH;
const std::string kCases = "3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 1 2 0 0 2\n";

// `n` cases of every kind (both ends inside, one, neither: crossing,
// clear, touching), with numbers written in many ways.
std::string mixed_cases(int n) {
  std::uint64_t state = 88172645463325252ULL;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto number = [&next](long range) {
    const std::uint64_t r = next();
    const long whole =
        static_cast<long>(r % static_cast<std::uint64_t>(2 * range + 1)) -
        range;
    switch (r >> 60 & 3) {
      case 0:
        return std::to_string(whole);
      case 1:
        return std::to_string(whole) + "." + std::to_string(r >> 20 & 999);
      case 2:
        return std::to_string(whole) + "e-1";
      default:
        return "+" + std::to_string(whole < 0 ? -whole : whole) + ".";
    }
  };
  std::string text = std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i) {
    text += number(3) + " " + number(3) + " " + number(12);
    for (int k = 0; k < 4; ++k) text += (k == 2 ? "\t" : " ") + number(15);
    text += i % 5 == 4 ? "\r\n" : "\n";
  }
  return text;
}

// `pieces` cut from `text` at `cuts` (offsets), each compressed alone, one
// after another: several gzip members, xz streams or zstd frames.
std::string in_pieces(Compression format, const std::string& text,
                      const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out += compressed(format, text.substr(from, cut - from));
    from = cut;
  }
  return out + compressed(format, text.substr(from));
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
  start.args.push_back("answers.txt");
  return run_in(kZq, dir, start);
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
        EXPECT_TRUE(dir.read("answers.txt") == want.answers) << what;
      }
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
      EXPECT_TRUE(dir.read("answers.txt") == want.answers) << what;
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
      "needs more memory than zq allows)";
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
    // (gzip's flags, xz's check type, zstd's frame header).
    const std::size_t header = format == Compression::kGzip ? 3
                               : format == Compression::kXz ? 7
                                                            : 4;
    const std::size_t mark = format == Compression::kGzip ? 2
                             : format == Compression::kXz ? 6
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
        const std::string answers = dir.read("answers.txt");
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
      // zstd's checksum) after the cases.
      std::string bytes = compressed(format, kCases + "\x01 never read");
      if (damaged) bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
      TempDir dir;
      const Outcome o = zq_on(dir, "full", bytes, "cases", Way::kNamed);
      EXPECT_EQ(o.status, damaged ? 1 : 0) << what;
      EXPECT_EQ(o.err.find("zq: cases: compressed data "),
                damaged ? 0 : std::string::npos)
          << what << ": " << o.err;
      // Whole lines; zstd gives none of a frame that fails its check.
      const std::string answers = dir.read("answers.txt");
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
    start.args = {"full", "cases", "answers.txt"};
    const Outcome o = run_in(kZq, dir, start);
    fifo.end();
    EXPECT_FALSE(o.timed_out) << what;
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(dir.read("answers.txt"), "YES\nNO\nYES\n") << what;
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
    start.args = {"full", "--progress", "cases", "answers.txt"};
    const Outcome o = run_in(kZq, dir, start);
    const std::string size = std::to_string(bytes.size()) + " B";
    std::string line = "\rzq: ";
    line.append(size).append(" of ").append(size).append(" (100%), 3 cases");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find(line), std::string::npos)
        << suffix(format) << ": " << o.err;
  }
}

}  // namespace
}  // namespace zq::testing
