// Fuzzes a whole run: an input's first byte picks the programs (even: zq_full
// alone; odd: zq_full and then zq_partial on the same file, to compare them)
// and the rest is written as "zq.in". Each run takes the steps of the
// program's main with a fresh zq::Batch, in a private working directory, and
// is checked for what any run must leave: exit status 0 or 1, one message on
// standard error exactly when it fails, and a "zq.out" of whole "YES"/"NO"
// lines, as many as the count on success and no more on failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/case_reader.h"
#include "zq_full/run.h"
#include "zq_partial/run.h"

namespace {

#define ZQ_CHECK(condition, what)                         \
  do {                                                    \
    if (!(condition)) fail(__LINE__, #condition, (what)); \
  } while (false)

[[noreturn]] void fail(int line, const char* condition,
                       const std::string& what) {
  std::fprintf(stderr, "run_fuzzer.cc:%d: check failed: %s\n  %s\n", line,
               condition, what.c_str());
  std::abort();
}

constexpr char kCountThreeReply[] = "NO\nNO\nYES\n";
constexpr char kNoEndInside[] =
    "no end lies strictly inside the circle (zq_full answers such cases)";

// The case count of "zq.in", or 0 when it cannot be read.
int read_count() {
  std::FILE* file = std::fopen("zq.in", "r");
  ZQ_CHECK(file != nullptr, "cannot open zq.in");
  zq::CaseReader reader(file, "zq.in");
  int n = 0;
  std::string error;
  if (!reader.read_count(&n, &error)) n = 0;
  std::fclose(file);
  return n;
}

struct Run {
  int status = -1;
  int count = 0;        // the case count, 0 until it is read
  std::string out;      // standard output
  std::string err;      // standard error
  std::string answers;  // zq.out
};

std::string read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `main`, with the standard streams it writes caught in memory. Only
// the FILE pointers change: libFuzzer and the sanitizers keep writing to
// the real standard error.
Run run(int (*main)()) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  ZQ_CHECK(out != nullptr && err != nullptr, "open_memstream");
  std::FILE* const real_out = stdout;
  std::FILE* const real_err = stderr;
  stdout = out;
  stderr = err;
  Run r;
  r.count = read_count();
  r.status = main();
  stdout = real_out;
  stderr = real_err;
  std::fclose(out);
  std::fclose(err);
  r.out.assign(out_text, out_size);
  r.err.assign(err_text, err_size);
  std::free(out_text);
  std::free(err_text);
  r.answers = read_file("zq.out");
  return r;
}

// The number of lines of `answers`, each of which must be YES or NO.
long answer_lines(const std::string& answers) {
  long lines = 0;
  std::size_t i = 0;
  while (i < answers.size()) {
    const std::size_t end = answers.find('\n', i);
    ZQ_CHECK(end != std::string::npos, "a partial line in zq.out");
    const std::string_view line(answers.data() + i, end - i);
    ZQ_CHECK(line == "YES" || line == "NO", std::string(line));
    ++lines;
    i = end + 1;
  }
  return lines;
}

void check(const Run& r, const std::string& program) {
  const long lines = answer_lines(r.answers);
  const long counted = r.count > 0 ? r.count : 0;
  const bool count_three = program == "zq_partial" && r.count == 3;
  if (r.status == 0) {
    ZQ_CHECK(r.err.empty(), r.err);
    ZQ_CHECK(r.out == (count_three ? kCountThreeReply : ""), r.out);
    ZQ_CHECK(lines == (count_three ? 0 : counted), r.answers);
    return;
  }
  ZQ_CHECK(r.status == 1, std::to_string(r.status));
  ZQ_CHECK(r.out.empty(), r.out);
  ZQ_CHECK(r.err.rfind(program + ": zq.in", 0) == 0, r.err);
  ZQ_CHECK(r.err.find('\n') == r.err.size() - 1, r.err);
  ZQ_CHECK(lines <= counted, r.answers);
}

}  // namespace

// The runs need a working directory of their own, while libFuzzer reads and
// writes its corpus, dictionary and artifacts by the paths it was given: so
// those paths are made absolute here, where libFuzzer lets its arguments be
// changed, and the working directory changes at the first input (a process
// that only starts others with -jobs never gets there).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string cwd = std::filesystem::current_path().string() + "/";
  const char* const path_flags[] = {"-artifact_prefix=",
                                    "-exact_artifact_path=",
                                    "-dict=",
                                    "-features_dir=",
                                    "-merge_control_file=",
                                    "-stop_file=",
                                    "-load_coverage_summary=",
                                    "-save_coverage_summary=",
                                    "-data_flow_trace="};
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  bool artifact_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') {
      arg.insert(0, cwd);
    }
    for (const char* flag : path_flags) {
      const std::size_t n = std::strlen(flag);
      if (arg.compare(0, n, flag) != 0) continue;
      if (arg.size() == n || arg[n] != '/') arg.insert(n, cwd);
      if (std::strcmp(flag, "-artifact_prefix=") == 0) artifact_prefix = true;
    }
    args.push_back(arg);
  }
  if (!artifact_prefix) args.push_back("-artifact_prefix=" + cwd);
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}

namespace {

std::string private_directory;

void remove_private_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(private_directory, ignored);
}

// Moves into a private working directory, in memory where there is room
// for one (every input is a file written and read back), and sends standard
// output to /dev/null: zq_partial's reply goes there.
void enter_private_directory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr && *tmp ? tmp : "/tmp";
  if (tmp == nullptr && std::filesystem::is_directory("/dev/shm")) {
    parent = "/dev/shm";
  }
  std::string dir = parent + "/zq-run-fuzzer-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("run_fuzzer: private working directory");
    std::exit(1);
  }
  private_directory = dir;
  std::atexit(remove_private_directory);
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
    std::perror("run_fuzzer: /dev/null");
    std::exit(1);
  }
  close(null);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const bool entered = (enter_private_directory(), true);
  (void)entered;
  if (size == 0) return 0;
  const bool partial = (data[0] & 1) != 0;
  {
    std::ofstream in("zq.in", std::ios::binary | std::ios::trunc);
    in.write(reinterpret_cast<const char*>(data) + 1,
             static_cast<std::streamsize>(size - 1));
    ZQ_CHECK(in.good(), "cannot write zq.in");
  }
  const Run full = run([] { return zq::run_full(); });
  check(full, "zq_full");
  if (!partial) return 0;
  const Run part = run(zq::run_partial);
  check(part, "zq_partial");
  if (part.count == 3) return 0;
  // zq_partial writes for each case what zq_full writes, and stops at the
  // same failure unless a case with no end inside stops it first.
  ZQ_CHECK(full.answers.compare(0, part.answers.size(), part.answers) == 0,
           part.answers);
  if (part.err.find(kNoEndInside) == std::string::npos) {
    ZQ_CHECK(part.status == full.status, part.err);
    ZQ_CHECK(part.answers == full.answers, part.answers);
    ZQ_CHECK(part.err.empty() || "zq_full" + part.err.substr(10) == full.err,
             part.err + full.err);
  }
  return 0;
}
