// Every fault a run meets, in turn: the Nth read, write, open or allocation
// after the case file's open fails once (tests/read_fault.cc, preloaded),
// for N = 1, 2, ... until a run no longer meets it, for both programs, the
// zq command on one and four threads (a file, a pipe, compressed files) and
// zq::answer_file. Each run ends soundly: with status 0 and the answers
// that no fault gives, or with status 1, one line naming the failure, and
// the answers before it kept as whole lines; never by a signal, nor stuck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/compress.h"
#include "tests/preloaded_faults.h"
#include "tests/program_run.h"

namespace zq::testing {
namespace {

// A few hundred cases, each with an end inside its circle (zq_partial
// answers them too), padded with blanks to a few kB, so that the file is
// several of the zq command's chunks (256 KiB) and stream blocks (1 MiB)
// while a run makes few calls.
std::string cases_text() {
  constexpr int kCases = 600;
  std::string text = std::to_string(kCases) + "\n";
  unsigned seed = 11;
  const auto next = [&seed](int most) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(most));
  };
  for (int i = 0; i < kCases; ++i) {
    const int cx = next(2000) - 1000;
    const int cy = next(2000) - 1000;
    const int r = 10 + next(100);
    const int x1 = cx + next(r) / 2;
    const int y1 = cy - next(r) / 2;
    const int x2 = next(2000) - 1000;
    const int y2 = next(2000) - 1000;
    for (const int v : {cx, cy, r, x1, y1, x2}) {
      text += std::to_string(v) + ".5 ";
    }
    text += std::to_string(y2) + ".25" +
            std::string(static_cast<std::size_t>(3000 + next(500)), ' ') + "\n";
  }
  return text;
}

enum class Input {
  kFile,
  kPipe,
  kGzip,
  kXz,
  kZstd,
  kBzip2,
  kLz4,
  kGzipMembers,
  kZstdFrames
};

// `text` in eight pieces, each compressed alone, one after another: units
// that the workers decode.
std::string in_pieces(Compression format, const std::string& text) {
  std::string out;
  for (std::size_t i = 0, from = 0; i < 8; ++i) {
    const std::size_t to = i == 7 ? text.size() : text.size() * (i + 1) / 8;
    out += compressed(format, text.substr(from, to - from));
    from = to;
  }
  return out;
}

// One program's run: how it is started, and on what.
struct Target {
  std::string name;
  const char* program;
  std::vector<std::string> args;  // "IN" for the case file's path
  Input input;
  const char* said_as;  // how its messages begin
  bool partial;         // zq_partial's answers
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

std::string describe(const ::testing::TestParamInfo<Target>& info) {
  return info.param.name;
}

struct Fault {
  const char* kind;
  // What the message line must hold, one of them: for an allocation, as
  // the run words it, or as the C library does (a FILE's buffer), or a
  // thread that could not start.
  std::vector<std::string> named;
};

const Fault kFaults[] = {
    {"alloc",
     {"out of memory", "Cannot allocate memory", "worker threads: Resource "}},
    {"read", {"Input/output error"}},
    {"write", {"Input/output error"}},
    {"open", {"Input/output error"}}};

bool names_the_failure(const std::string& message, const Fault& fault) {
  return std::any_of(fault.named.begin(), fault.named.end(),
                     [&](const std::string& words) {
                       return message.find(words) != std::string::npos;
                     });
}

// The case file's bytes, as `input` gives them, and its name.
std::string case_bytes(Input input, const std::string& text,
                       std::string* name) {
  *name = "cases.in";
  switch (input) {
    case Input::kFile:
    case Input::kPipe:
      return text;
    case Input::kGzip:
      *name += ".gz";
      return compressed(Compression::kGzip, text);
    case Input::kXz:
      *name += ".xz";
      return compressed(Compression::kXz, text);
    case Input::kZstd:
      *name += ".zst";
      return compressed(Compression::kZstd, text);
    case Input::kBzip2:
      *name += ".bz2";
      return compressed(Compression::kBzip2, text);
    case Input::kLz4:
      *name += ".lz4";
      return compressed(Compression::kLz4, text);
    case Input::kGzipMembers:
      *name += ".gz";
      return in_pieces(Compression::kGzip, text);
    case Input::kZstdFrames:
      *name += ".zst";
      return in_pieces(Compression::kZstd, text);
  }
  return text;
}

bool readable(Input input) {
  const std::vector<Compression> formats = readable_compressed_formats();
  const auto has = [&](Compression c) {
    return std::find(formats.begin(), formats.end(), c) != formats.end();
  };
  switch (input) {
    case Input::kGzip:
    case Input::kGzipMembers:
      return has(Compression::kGzip);
    case Input::kXz:
      return has(Compression::kXz);
    case Input::kZstd:
    case Input::kZstdFrames:
      return has(Compression::kZstd);
    case Input::kBzip2:
      return has(Compression::kBzip2);
    case Input::kLz4:
      return has(Compression::kLz4);
    default:
      return true;
  }
}

struct FaultRun {
  Outcome outcome;
  std::string answers;
  bool met = false;
};

// `target` on the case file `bytes`, its Nth call of `kind` failing (none
// where `kind` is null).
FaultRun run_target(const Target& target, const std::string& bytes,
                    const std::string& name, const char* kind,
                    std::uint64_t n) {
  const TempDir dir;
  const bool in_dir = target.args.empty();  // zq.in and zq.out
  const std::string in = in_dir ? "zq.in" : name;
  dir.write(in, bytes);
  Start start;
  start.deadline = 120;  // a guard against a run that hangs, no verdict
  for (const std::string& arg : target.args) {
    start.args.push_back(arg != "IN"                    ? arg
                         : target.input == Input::kPipe ? "/dev/stdin"
                                                        : in);
  }
  if (target.input == Input::kPipe) start.input = bytes;
  FaultRun run;
  if (kind == nullptr) {
    run.outcome = run_in(target.program, dir, start);
  } else {
    const Preloaded faulty(
        {{"ZQ_FAULT_KIND", kind},
         {"ZQ_FAULT_AT", std::to_string(n)},
         {"ZQ_FAULT_AFTER",
          target.input == Input::kPipe ? "/dev/stdin" : dir.file(in)},
         {"ZQ_FAULT_MET", dir.file("met")}});
    run.outcome = run_in(target.program, dir, start);
  }
  run.answers = dir.read("zq.out");
  if (run.answers == "<missing>") run.answers.clear();  // its open failed
  run.met = dir.read("met") != "<missing>";
  return run;
}

class NthFaultTest : public ::testing::TestWithParam<Target> {};

TEST_P(NthFaultTest, EveryRunEndsSoundly) {
  const Target& target = GetParam();
  if (!readable(target.input)) GTEST_SKIP() << "not a format this build reads";
  std::string name;
  const std::string bytes = case_bytes(target.input, cases_text(), &name);
  const FaultRun clean = run_target(target, bytes, name, nullptr, 0);
  ASSERT_TRUE(clean.outcome.exited && clean.outcome.status == 0)
      << clean.outcome.err;
  const std::string& want = clean.answers;
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 600);
  for (const Fault& fault : kFaults) {
    std::uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string("the call ") + std::to_string(n) + " of kind " +
                   fault.kind + " failing");
      const FaultRun got = run_target(target, bytes, name, fault.kind, n);
      const Outcome& o = got.outcome;
      ASSERT_FALSE(o.timed_out) << "a run that does not end";
      ASSERT_TRUE(o.exited) << "a run ended by a signal: " << o.err;
      if (o.status == 0) {
        ASSERT_TRUE(got.answers == want)
            << got.answers.size() << " bytes of answers, not " << want.size();
      } else {
        // answer_file's std::bad_alloc, which it may throw, is status 3.
        const bool thrown = o.status == 3 && o.err == "bad_alloc\n" &&
                            std::string(fault.kind) == "alloc";
        ASSERT_TRUE(o.status == 1 || thrown) << o.status << ": " << o.err;
        ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        ASSERT_EQ(o.err.back(), '\n') << o.err;
        if (!thrown) {
          ASSERT_EQ(o.err.rfind(target.said_as, 0), 0u) << o.err;
          ASSERT_TRUE(names_the_failure(o.err, fault)) << o.err;
        }
        ASSERT_TRUE(got.answers.empty() || got.answers.back() == '\n')
            << "a torn line";
        ASSERT_EQ(want.compare(0, got.answers.size(), got.answers), 0)
            << "answers that are not those before the fault";
      }
      if (!got.met) break;
      ASSERT_LT(n, 20000u) << "a run whose calls do not end";
    }
    // Every kind is met at least once.
    EXPECT_GT(n, 1u) << fault.kind;
  }
}

const char* const kFull = ZQ_FAULT_FULL_PATH;
const char* const kPartial = ZQ_FAULT_PARTIAL_PATH;
const char* const kZq = ZQ_FAULT_PATH;
const char* const kAnswerFile = ZQ_FAULT_ANSWER_FILE_PATH;

std::vector<Target> targets() {
  std::vector<Target> all = {
      {"zq_full", kFull, {}, Input::kFile, "zq_full: ", false},
      {"zq_partial", kPartial, {}, Input::kFile, "zq_partial: ", true},
  };
  const struct {
    const char* name;
    Input input;
  } inputs[] = {{"file", Input::kFile},
                {"pipe", Input::kPipe},
                {"gzip", Input::kGzip},
                {"xz", Input::kXz},
                {"zstd", Input::kZstd},
                {"bzip2", Input::kBzip2},
                {"lz4", Input::kLz4},
                // Decoded unit by unit by the workers, at -j 4.
                {"gzip_members", Input::kGzipMembers},
                {"zstd_frames", Input::kZstdFrames}};
  for (const char* jobs : {"1", "4"}) {
    for (const auto& input : inputs) {
      if (input.input >= Input::kGzipMembers && jobs[0] == '1') continue;
      for (const char* program : {"full", "partial"}) {
        // The compressed files in zq full only: the same decoders either
        // way.
        if (input.input >= Input::kGzip && program[0] == 'p') continue;
        all.push_back(Target{
            std::string("zq_") + program + "_j" + jobs + "_" + input.name,
            kZq,
            {program, "-j", jobs, "IN", "-o", "zq.out"},
            input.input,
            "zq: ",
            program[0] == 'p'});
      }
    }
  }
  for (const char* jobs : {"1", "4"}) {
    all.push_back(Target{std::string("answer_file_j") + jobs,
                         kAnswerFile,
                         {jobs, "IN", "zq.out"},
                         Input::kFile,
                         "failure: ",
                         false});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Runs, NthFaultTest, ::testing::ValuesIn(targets()),
                         describe);

}  // namespace
}  // namespace zq::testing
