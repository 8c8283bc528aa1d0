// Fuzzes a whole run: an input's first byte picks the programs (even: zq_full
// alone; odd: zq_full and then zq_partial on the same file, to compare them)
// and the rest is the case file. Each program's run is taken again on
// threads, at a block size and thread count that byte also picks, and must
// leave exactly what the one-thread run leaves. Each run takes the program's
// steps on a fresh zq::SolverRun over files in memory, and is checked for what
// any run must leave: exit status 0 or 1, one message on standard error exactly
// when it fails, and an answer file of whole "YES"/"NO" lines, as many as the
// count on success and no more on failure.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "parallel/parallel_run.h"
#include "read/case_reader.h"
#include "run/full_run.h"
#include "run/partial_run.h"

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

// A file in memory holding `size` bytes of `data`, read from its start.
int memory_file(const char* name, const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  ZQ_CHECK(fd >= 0, "memfd_create");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ZQ_CHECK(n > 0, "write to a memory file");
    done += static_cast<std::size_t>(n);
  }
  ZQ_CHECK(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

// The whole text of descriptor `fd`, from its start.
std::string text_of(int fd) {
  std::string text;
  char buffer[4096];
  ZQ_CHECK(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A stream in memory whose text is taken when it is closed.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&text_, &size_)) {
    ZQ_CHECK(file_ != nullptr, "open_memstream");
  }
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(text_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* file() const { return file_; }
  std::string take() {
    std::fclose(file_);
    file_ = nullptr;
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

struct Run {
  int status = -1;
  int count = 0;        // the case count, 0 until it is read
  std::string out;      // standard output
  std::string err;      // standard error
  std::string answers;  // zq.out
};

// The case count of the case file, or 0 when it cannot be read.
int read_count(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fdopen(memory_file("count", data, size), "r");
  ZQ_CHECK(file != nullptr, "fdopen");
  zq::CaseReader reader(file, "zq.in");
  int n = 0;
  zq::Failure error;
  if (!reader.read_count(&n, &error)) n = 0;
  std::fclose(file);
  return n;
}

// The steps of a program's run on the case file `data`, over streams in
// memory.
Run run(const std::uint8_t* data, std::size_t size, const char* program,
        const std::function<bool(zq::SolverRun&)>& steps) {
  Run r;
  r.count = read_count(data, size);
  std::FILE* cases = fdopen(memory_file("zq.in", data, size), "r");
  ZQ_CHECK(cases != nullptr, "fdopen");
  const int answers = memory_file("zq.out", nullptr, 0);
  MemoryStream out, err;
  {
    zq::SolverRun solver_run(
        program,
        zq::Streams{cases, "zq.in", answers, "zq.out", out.file(), err.file()});
    r.status = solver_run.end(steps(solver_run));
  }
  r.out = out.take();
  r.err = err.take();
  r.answers = text_of(answers);
  close(answers);
  std::fclose(cases);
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
  ZQ_CHECK(r.err.find('\n') == r.err.size() - 1, r.err);  // one failure
  ZQ_CHECK(lines <= counted, r.answers);
}

// The run on threads leaves what the one-thread run leaves.
void check_same(const Run& threaded, const Run& one) {
  ZQ_CHECK(threaded.status == one.status, threaded.err + one.err);
  ZQ_CHECK(threaded.err == one.err, threaded.err + one.err);
  ZQ_CHECK(threaded.out == one.out, threaded.out + one.out);
  ZQ_CHECK(threaded.answers == one.answers, threaded.answers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const bool partial = (data[0] & 1) != 0;
  static const std::size_t kBlockSizes[] = {1, 2, 3, 5, 8, 13, 64, 4096};
  zq::ParallelOptions threads;
  threads.threads = 1 + (data[0] >> 1) % 4;
  threads.block_size = kBlockSizes[(data[0] >> 3) % 8];
  const Run full =
      run(data + 1, size - 1, "zq_full", [](zq::SolverRun& solver_run) {
        return zq::answer_every_case(solver_run);
      });
  check(full, "zq_full");
  check_same(run(data + 1, size - 1, "zq_full",
                 [&threads](zq::SolverRun& solver_run) {
                   return zq::full_steps_in_parallel(solver_run, threads);
                 }),
             full);
  if (!partial) return 0;
  const Run part =
      run(data + 1, size - 1, "zq_partial", [](zq::SolverRun& solver_run) {
        return zq::answer_by_the_ends(solver_run);
      });
  check(part, "zq_partial");
  check_same(run(data + 1, size - 1, "zq_partial",
                 [&threads](zq::SolverRun& solver_run) {
                   return zq::partial_steps_in_parallel(solver_run, threads);
                 }),
             part);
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
