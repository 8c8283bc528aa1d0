// Compressed regular files of many members, answered by the workers unit
// by unit (parallel/unit_run.h), against the one decoding thread's run of
// the same file (one worker: the stream run): the same answers, failures
// and damage, for whole files and damaged ones.
#include "parallel/unit_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decompress/case_source.h"
#include "decompress/units.h"
#include "parallel/parallel_run.h"
#include "parallel/source_run.h"
#include "run/answer_writer.h"
#include "run/solver_run.h"
#include "solve/solver.h"
#include "tests/compress.h"
#include "tests/test_files.h"

namespace zq {
namespace {

using testing::file_holding;

struct Outcome {
  bool ok = false;
  std::string answers;  // a letter a case: Y, N
  std::vector<std::string> messages;

  bool operator==(const Outcome& o) const {
    return ok == o.ok && answers == o.answers && messages == o.messages;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << (o.ok ? "ok" : "failed") << ", " << o.answers.size() << " answers";
  for (const std::string& m : o.messages) out << ", \"" << m << "\"";
  return out;
}

// zq's steps on the compressed file holding `bytes`, on `threads` workers,
// the units at least `unit_size` compressed bytes (0: the usual).
Outcome answer(const std::string& bytes, int threads, std::size_t unit_size,
               const Solver& solver = kFullSolver) {
  std::FILE* const file = file_holding(bytes);
  Outcome outcome;
  Failure error;
  std::unique_ptr<CaseSource> source =
      open_case_source(fileno(file), "cases", 0, &error);
  if (source == nullptr) {
    outcome.messages.push_back(error.message());
    std::fclose(file);
    return outcome;
  }
  CaseReader reader(source.get(), "cases", 1);
  AnswerList answers;
  SolverRun run(&reader, &answers);
  ParallelOptions options;
  options.threads = threads;
  options.block_size = unit_size;
  outcome.ok = answer_case_source(run, *source, solver, false, options);
  for (const Failure& f : run.finish(outcome.ok)) {
    outcome.messages.push_back(f.message());
  }
  for (unsigned char a : answers.answers())
    outcome.answers += a == 0 ? 'Y' : 'N';
  std::fclose(file);
  return outcome;
}

// `n` cases of every kind with numbers written in many ways, some lines
// ended by CR LF; with `ends_inside`, every end inside the circle, so that
// zq_partial answers them all too.
std::string cases_text(int n, int count, bool ends_inside = false) {
  return testing::mixed_cases(n, count, 0x9e3779b97f4a7c15ULL, ends_inside);
}

std::vector<std::string> members(Compression format, const std::string& text,
                                 const std::vector<std::size_t>& cuts) {
  return testing::compressed_pieces(format, text, cuts);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

// Evenly spaced cuts: `pieces` pieces of `text`.
std::vector<std::size_t> even_cuts(const std::string& text, int pieces) {
  std::vector<std::size_t> cuts;
  for (int i = 1; i < pieces; ++i) cuts.push_back(text.size() * i / pieces);
  return cuts;
}

// A byte of member `i` flipped, in the middle of its compressed data.
std::string damaged(std::vector<std::string> parts, std::size_t i) {
  std::string& p = parts[i];
  p[p.size() / 2] = static_cast<char>(p[p.size() / 2] ^ 0x20);
  return joined(parts);
}

// Member `i` cut to its first half.
std::string cut_short(std::vector<std::string> parts, std::size_t i) {
  parts[i].resize(parts[i].size() / 2);
  return joined(parts);
}

std::vector<Compression> formats_with_units() {
  std::vector<Compression> formats;
  for (Compression f : {Compression::kGzip, Compression::kZstd}) {
    if (units_found_in(f)) formats.push_back(f);
  }
  return formats;
}

// Each file at 2, 4 and 15 workers and at several unit sizes gives what one
// worker gives.
void expect_the_one_thread_run(const std::string& what,
                               const std::string& bytes,
                               const Solver& solver = kFullSolver) {
  const Outcome expected = answer(bytes, 1, 0, solver);
  for (int threads : {2, 4, 15}) {
    for (std::size_t unit_size : {std::size_t{1}, std::size_t{3000}}) {
      EXPECT_EQ(answer(bytes, threads, unit_size, solver), expected)
          << what << ", " << threads << " workers, units of " << unit_size;
    }
  }
}

TEST(UnitRunTest, ManyMembersGiveTheOneThreadRun) {
  const std::vector<Compression> formats = formats_with_units();
  if (formats.empty()) GTEST_SKIP() << "this build finds no units";
  const std::string text = cases_text(3000, 3000);
  for (Compression format : formats) {
    const std::string name = format_name(format);
    const std::vector<std::string> parts =
        members(format, text, even_cuts(text, 9));
    struct Row {
      const char* what;
      std::string bytes;
    };
    const std::string fewer = cases_text(3000, 1234);
    const std::string more = cases_text(3000, 4000);
    const std::string zeros = "0000000000000000000000000" + text;
    std::vector<Row> rows = {
        {"whole members", joined(parts)},
        {"members cut inside tokens",
         joined(members(format, text, {1, 2, 777, 30001, 30002, 91234}))},
        {"an empty member among them",
         joined(members(format, text, {0, 0, 40000, 40000, 40000}))},
        {"a count across members", joined(members(format, zeros, {3, 8, 20}))},
        {"fewer counted than there are",
         joined(members(format, fewer, even_cuts(fewer, 9)))},
        {"more counted than there are",
         joined(members(format, more, even_cuts(more, 9)))},
        {"damage in the first member", damaged(parts, 0)},
        {"damage in a middle member", damaged(parts, 4)},
        {"damage in the last member", damaged(parts, 8)},
        {"the first member cut short", cut_short(parts, 0)},
        {"a middle member cut short", cut_short(parts, 4)},
        {"the last member cut short", cut_short(parts, 8)},
        {"bytes after the end", joined(parts) + "trailing \x01 bytes"},
        {"a member's header after the end",
         joined(parts) + parts[0].substr(0, 10)},
        {"the counted cases end before damage in a later member",
         damaged(members(format, fewer, even_cuts(fewer, 9)), 7)},
        {"the counted cases end before bytes after the end",
         joined(members(format, fewer, even_cuts(fewer, 9))) + "junk"},
    };
    // The last counted case's last token ends where a member ends: the
    // byte that ends it is the next member's, which is judged; cut after
    // that byte instead, the next member is not.
    std::size_t end_of_last = 0;
    for (int line = 0; line <= 1234; ++line) {
      end_of_last = fewer.find('\n', end_of_last) + 1;
    }
    end_of_last -= fewer[end_of_last - 2] == '\r' ? 2 : 1;
    for (std::size_t after : {std::size_t{0}, std::size_t{1}}) {
      const std::size_t cut = end_of_last + after;
      rows.push_back(
          {after == 0 ? "the last counted token ends a member, "
                        "damage in the next"
                      : "the byte after the last counted token "
                        "ends a member, damage in the next",
           damaged(members(format, fewer, {cut / 2, cut, cut + 20000}), 2)});
    }
    if (format == Compression::kZstd) {
      // A skippable frame among the frames, and one at the start.
      const std::string skippable("\x50\x2a\x4d\x18\x05\0\0\0hello", 13);
      std::vector<std::string> with = parts;
      with.insert(with.begin() + 3, skippable);
      rows.push_back({"a skippable frame among them", joined(with)});
      with.insert(with.begin(), skippable);
      rows.push_back({"a skippable frame first", joined(with)});
    }
    for (const Row& row : rows) {
      expect_the_one_thread_run(name + ": " + row.what, row.bytes);
    }
    // zq_partial's rule, with damage in the middle too.
    const std::string inside = cases_text(3000, 3000, true);
    const std::vector<std::string> inside_parts =
        members(format, inside, even_cuts(inside, 9));
    expect_the_one_thread_run(name + ": partial", joined(inside_parts),
                              kPartialSolver);
    expect_the_one_thread_run(name + ": partial, damage in a middle member",
                              damaged(inside_parts, 4), kPartialSolver);
  }
}

// A run stopped by a case in an early unit reports that case, not damage
// in a later unit, which no byte of that case came from: the damage is
// looked for where the case's bytes were decoded.
TEST(UnitRunTest, AStopInAnEarlyUnitIsNotTheDamageOfALaterOne) {
  const std::vector<Compression> formats = formats_with_units();
  if (formats.empty()) GTEST_SKIP() << "this build finds no units";
  std::string text = cases_text(3000, 3000);
  text.replace(text.find('\n', 100) + 1, 1, "x");
  for (Compression format : formats) {
    const std::string bytes =
        damaged(members(format, text, even_cuts(text, 9)), 6);
    for (int threads : {2, 4, 15}) {
      const Outcome outcome = answer(bytes, threads, 1);
      EXPECT_FALSE(outcome.ok);
      ASSERT_EQ(outcome.messages.size(), 1u);
      EXPECT_NE(outcome.messages[0].find("case "), std::string::npos)
          << format_name(format) << ": " << outcome.messages[0];
    }
  }
}

TEST(UnitRunTest, GzipHeadersWithANameAndAnExtraField) {
  if (!units_found_in(Compression::kGzip)) GTEST_SKIP() << "no gzip";
  const std::string text = cases_text(2000, 2000);
  const std::vector<std::size_t> cuts = even_cuts(text, 5);
  std::string bytes;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    // An extra field holding a gzip header's bytes too.
    bytes += testing::gzip_with_header(
        text.substr(from, to - from), "piece" + std::to_string(i),
        std::string("BC\x02\0\x1f\x8b\x08\0", 8));
    from = to;
  }
  expect_the_one_thread_run("named members", bytes);
  EXPECT_EQ(answer(bytes, 4, 1).answers.size(), 2000u);
}

// A gzip member whose length, written at its end (ISIZE), is the bytes of a
// gzip header (1f 8b 08 00): a false start of a unit four bytes before the
// next member's true one; the member before it is decoded over it.
TEST(UnitRunTest, AFalseGzipHeaderInsideAMember) {
  if (!units_found_in(Compression::kGzip)) GTEST_SKIP() << "no gzip";
  std::string text = cases_text(60000, 60000);
  const std::size_t length = 0x00088b1f;
  ASSERT_GT(text.size(), 2 * length);
  const std::vector<std::string> parts =
      members(Compression::kGzip, text, {1000, 1000 + length});
  const std::string& member = parts[1];
  ASSERT_EQ(member.substr(member.size() - 4), std::string("\x1f\x8b\x08\0", 4));
  const std::string bytes = joined(parts);
  std::vector<CompressedUnit> units;
  {
    std::FILE* const file = file_holding(bytes);
    units = find_units(fileno(file), static_cast<off_t>(bytes.size()),
                       Compression::kGzip, 1);
    std::fclose(file);
  }
  // The false start found among the true ones.
  const off_t false_start =
      static_cast<off_t>(parts[0].size() + parts[1].size() - 4);
  bool found = false;
  for (const CompressedUnit& u : units)
    found = found || u.offset == false_start;
  EXPECT_TRUE(found);
  const Outcome one = answer(bytes, 1, 0);
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(one.answers.size(), 60000u);
  for (int threads : {2, 4, 15}) {
    EXPECT_EQ(answer(bytes, threads, 1), one) << threads << " workers";
  }
  // Damage in the member after the false start is still the one run's.
  std::vector<std::string> broken = parts;
  broken[2][broken[2].size() / 3] ^= 0x40;
  const Outcome damaged_one = answer(joined(broken), 1, 0);
  EXPECT_FALSE(damaged_one.ok);
  EXPECT_EQ(answer(joined(broken), 4, 1), damaged_one);
}

// A member that decodes to more than a worker holds (blanks, which
// compress to almost nothing) is answered from its start by one decoding
// source, as are the members after it. (The size at its end keeps a unit
// from starting after it, so it stands in the last unit: units of the
// usual size.)
TEST(UnitRunTest, AMemberLargerThanAWorkerHolds) {
  const std::vector<Compression> formats = formats_with_units();
  if (formats.empty()) GTEST_SKIP() << "this build finds no units";
  std::string text = cases_text(3000, 3000);
  const std::size_t middle = text.find('\n', text.size() / 2) + 1;
  text.insert(middle, std::string(UnitRun::kMostDecoded + 1000, ' '));
  for (Compression format : formats) {
    const std::string bytes = joined(members(
        format, text, {middle - 5000, middle + UnitRun::kMostDecoded + 3000}));
    const Outcome one = answer(bytes, 1, 0);
    EXPECT_TRUE(one.ok) << format_name(format);
    EXPECT_EQ(one.answers.size(), 3000u);
    EXPECT_EQ(answer(bytes, 4, 0), one) << format_name(format);
  }
}

TEST(UnitRunTest, UnitsTileTheFileAtFrameStarts) {
  if (!units_found_in(Compression::kZstd)) GTEST_SKIP() << "no zstd";
  const std::string text = cases_text(2000, 2000);
  const std::vector<std::string> parts =
      members(Compression::kZstd, text, even_cuts(text, 4));
  const std::string bytes = joined(parts) + "junk";
  std::FILE* const file = file_holding(bytes);
  const std::vector<CompressedUnit> units = find_units(
      fileno(file), static_cast<off_t>(bytes.size()), Compression::kZstd, 1);
  std::fclose(file);
  ASSERT_EQ(units.size(), 4u);
  off_t at = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].offset, at);
    at += static_cast<off_t>(parts[i].size());
  }
  // The bytes after the last frame are the last unit's.
  EXPECT_EQ(units.back().offset + units.back().size,
            static_cast<off_t>(bytes.size()));
}

}  // namespace
}  // namespace zq
