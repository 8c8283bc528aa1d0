#include "python/src/file_parts.h"

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parallel/case_tokens.h"
#include "parallel/part.h"
#include "python/src/failure.h"
#include "read/byte_source.h"
#include "read/case_reader.h"
#include "read/page_block.h"
#include "read/token_count.h"
#include "run/answer_writer.h"
#include "run/partial_run.h"
#include "solve/endpoint_rule.h"
#include "solve/solver.h"

namespace py = pybind11;

namespace zq {
namespace {

// The solvers by the number that zq.dask names them with (the module's
// SOLVER_* constants).
enum SolverKind : int {
  kSolverFull = 0,
  kSolverPartial = 1,
  kSolverPartialMarking = 2,
};

const Solver& solver_of(int kind) {
  switch (kind) {
    case kSolverFull:
      return kFullSolver;
    case kSolverPartial:
      return kPartialSolver;
    case kSolverPartialMarking:
      return kPartialMarkingSolver;
    default:
      throw py::value_error("no solver " + std::to_string(kind));
  }
}

// How block_part is asked to answer, where `first` is not a case (the
// module's START_* constants): from the first line that starts in the
// block, or from its first token.
enum StartMode : int {
  kStartFromLine = 0,
  kStartFromFirstToken = -1,
};

// What went wrong outside the interpreter lock, raised once it is held, as
// zq.dask raises it (python/src/failure.h).
struct Pending {
  Failure failure;

  void raise_if_any() const {
    if (failure.failed()) raise_failure(failure, true);
  }
};

// A file descriptor, closed with its owner.
class File {
 public:
  File(const std::string& path, int flags) {
    do {
      fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  // Closes it now: 0, or the errno of a close that failed.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Where the bytes of a case file come from: a local file, by its path, read
// with pread; or a callable read(offset, size) -> bytes (the byte ranges of
// a file of an fsspec file system), called with the interpreter lock held.
// A Python exception from the callable is kept, and raised by
// raise_if_any() in place of the read failure it caused.
class Source {
 public:
  explicit Source(const py::object& source) {
    if (py::isinstance<py::bytes>(source)) {
      path_ = source.cast<std::string>();
    } else {
      read_ = source;
    }
  }

  // Opens a local file, named `name` in messages; false, with *pending
  // set, if it cannot be opened. Called without the interpreter lock.
  bool open(const std::string& name, Pending* pending) {
    if (!read_.has_value()) {
      file_ = std::make_unique<File>(path_, O_RDONLY);
      if (file_->fd() < 0) {
        pending->failure = Failure::of_file(FailureKind::kOpen, name, errno);
        return false;
      }
    }
    return true;
  }

  // Up to `want` bytes at `offset`, fewer at the end of the file, or
  // before a read that failed (whose failure the next read, from there,
  // gives); -1, with *error_value set, on a failed read.
  std::int64_t read_at(char* out, std::size_t want, std::int64_t offset,
                       int* error_value) {
    if (read_.has_value()) return call_read(out, want, offset, error_value);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(file_->fd(), out + got, want - got,
                  static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && got > 0) break;
      if (n < 0) {
        *error_value = errno;
        return -1;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
  }

  // The bytes from `offset` on, as the case reader takes them.
  std::unique_ptr<ByteSource> from(std::int64_t offset, std::size_t block,
                                   int* error_value);

  // The bytes read a piece at a time: larger pieces for a callable, each of
  // which may be a request over a network.
  std::size_t piece() const {
    return read_.has_value() ? std::size_t{8} << 20 : std::size_t{1} << 20;
  }
  // The pieces of a search that usually ends in the first few lines.
  std::size_t first_piece() const {
    return read_.has_value() ? piece() : std::size_t{1} << 16;
  }

  // Raises the callable's exception, if one stopped a read.
  void raise_if_any() {
    if (error_.has_value()) {
      error_->restore();
      error_.reset();
      throw py::error_already_set();
    }
  }

 private:
  std::int64_t call_read(char* out, std::size_t want, std::int64_t offset,
                         int* error_value) {
    py::gil_scoped_acquire locked;
    try {
      const py::bytes got = (*read_)(offset, want);
      char* data = nullptr;
      py::ssize_t size = 0;
      if (PYBIND11_BYTES_AS_STRING_AND_SIZE(got.ptr(), &data, &size) != 0) {
        throw py::error_already_set();
      }
      const auto n = std::min(static_cast<std::size_t>(size), want);
      std::memcpy(out, data, n);
      return static_cast<std::int64_t>(n);
    } catch (py::error_already_set& error) {
      if (!error_.has_value()) error_ = std::move(error);
      *error_value = EIO;
      return -1;
    }
  }

  std::string path_;
  std::optional<py::object> read_;
  std::unique_ptr<File> file_;
  std::optional<py::error_already_set> error_;
};

// A Source's bytes from an offset on, a block at a time.
class RangeSource : public ByteSource {
 public:
  RangeSource(Source* source, std::int64_t offset, std::size_t block)
      : source_(source), at_(offset), block_(block) {}
  int next(const char** data, std::size_t* size) override {
    int error_value = 0;
    const std::int64_t got =
        source_->read_at(block_.data(), block_.size(), at_, &error_value);
    *data = block_.data();
    *size = 0;
    if (got < 0) return error_value;
    at_ += got;
    *size = static_cast<std::size_t>(got);
    return 0;
  }

 private:
  Source* source_;
  std::int64_t at_;
  std::vector<char> block_;
};

std::unique_ptr<ByteSource> Source::from(std::int64_t offset, std::size_t block,
                                         int* error_value) {
  if (read_.has_value()) {
    return std::make_unique<RangeSource>(this, offset, block);
  }
  if (::lseek(file_->fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    *error_value = errno;
    return nullptr;
  }
  return std::make_unique<DescriptorSource>(file_->fd(), block);
}

// Hands each piece of [offset, offset + size) of `source` to take(data,
// size, byte before, piece's offset) until it returns true. Returns 0, or
// the errno of a failed read.
template <typename Take>
int walk_pieces(Source* source, std::int64_t offset, std::int64_t size,
                const Take& take, std::size_t piece = 0) {
  const std::size_t most = piece != 0 ? piece : source->piece();
  PageBlock buffer;
  int error_value = 0;
  char before = ' ';
  if (offset > 0 && source->read_at(&before, 1, offset - 1, &error_value) < 0) {
    return error_value;
  }
  const std::int64_t end = offset + size;
  for (std::int64_t at = offset; at < end;) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(end - at, static_cast<std::int64_t>(most)));
    // Placed as the bytes lie in the file's pages.
    buffer.reset(want, PageBlock::skew_of(static_cast<off_t>(at)));
    const std::int64_t got =
        source->read_at(buffer.data(), want, at, &error_value);
    if (got <= 0) return got < 0 ? error_value : 0;
    const auto n = static_cast<std::size_t>(got);
    if (take(buffer.data(), n, before, at)) break;
    before = buffer[n - 1];
    at += got;
  }
  return 0;
}

// A block's counts, and where its guessed first case starts: the number of
// tokens that start in the block before it, or -1 where none does.
struct BlockCounts {
  TokenCounts counts;
  std::int64_t guess = -1;
};

// Adds the counts of the bytes [offset, offset + size) to *counts. Returns
// 0, or the errno of a failed read.
int count_block(Source* source, std::int64_t offset, std::int64_t size,
                TokenCounts* counts) {
  return walk_pieces(
      source, offset, size,
      [&](const char* data, std::size_t got, char before, std::int64_t) {
        *counts += count_tokens(data, data + got, before);
        return false;
      });
}

// Where a block's guessed first case starts: the first token at or after
// the first line that starts in it (with `from_line` false, its first
// token). Sets *start to its offset, -1 where no such token starts in the
// block, and *before to the counts of the bytes before it (of the whole
// block where there is none). Returns 0, or the errno of a failed read.
int find_guessed_start(Source* source, std::int64_t offset, std::int64_t size,
                       bool from_line, std::int64_t* start,
                       TokenCounts* before) {
  bool line_found = !from_line;
  *start = -1;
  return walk_pieces(
      source, offset, size,
      [&](const char* data, std::size_t got, char byte_before,
          std::int64_t at) {
        const char* from = data;
        if (!line_found) {
          if (byte_before != '\n') {
            const void* newline = std::memchr(data, '\n', got);
            from = newline == nullptr ? data + got
                                      : static_cast<const char*>(newline) + 1;
            const TokenCounts counts = count_tokens(data, from, byte_before);
            *before += counts;
            if (newline == nullptr) return false;
            byte_before = '\n';
          }
          line_found = true;
        }
        TokenCounts counts;
        const char* const found =
            find_token(from, data + got, byte_before, 0, &counts);
        *before += counts;
        if (found == nullptr) return false;
        *start = at + (found - data);
        return true;
      },
      source->first_piece());
}

// Cases answered, and how their lines are kept: in memory, or written to
// a part file (`part`, named `part_name` in messages).
struct Answered {
  PartAnswers part;
  bool ok = true;
  Failure write_failure;
};

// Answers `range`, whose first case's first token is token k (from 0) of
// those that start in [offset, offset + size), on `line`.
int answer_from_token(Source* source, const std::string& name,
                      std::int64_t offset, std::int64_t size, std::uint64_t k,
                      long line, const CaseRange& range, const Solver& solver,
                      Answered* out) {
  // Where it starts, and its line. Where it does not start in the range
  // (at the file's end) the reader starts after the range, and finds the
  // end there.
  std::int64_t start = offset + size;
  int error_value = walk_pieces(
      source, offset, size,
      [&](const char* data, std::size_t got, char before, std::int64_t at) {
        TokenCounts counts;
        const char* const found =
            find_token(data, data + got, before, k, &counts);
        line += static_cast<long>(counts.lines);
        if (found != nullptr) {
          start = at + (found - data);
          return true;
        }
        k -= counts.tokens;
        return false;
      });
  if (error_value != 0) return error_value;
  const std::unique_ptr<ByteSource> bytes =
      source->from(start, CaseReader::kBlockSize, &error_value);
  if (bytes == nullptr) return error_value;
  out->ok = answer_part(bytes.get(), name, range, line, solver, &out->part);
  return 0;
}

// Answers a block on the guess that a case starts at its first token at or
// after its first line start (`from_line`; else at its first token), on
// `line`, as many as start in the block; and counts the block, the bytes
// from that token on as the answers read them. Returns 0, or the errno of
// a failed read of the block.
int answer_guessed(Source* source, const std::string& name, std::int64_t offset,
                   std::int64_t size, bool from_line, long line,
                   const Solver& solver, BlockCounts* counts, Answered* out) {
  std::int64_t start = -1;
  int error_value = find_guessed_start(source, offset, size, from_line, &start,
                                       &counts->counts);
  if (error_value != 0 || start < 0) return error_value;
  counts->guess = static_cast<std::int64_t>(counts->counts.tokens);
  const std::unique_ptr<ByteSource> bytes =
      source->from(start, CaseReader::kBlockSize, &error_value);
  if (bytes == nullptr) return error_value;
  TokenCounts counted;
  out->ok = answer_counted_part(
      bytes.get(), static_cast<std::uint64_t>(offset + size - start), name,
      line + static_cast<long>(counts->counts.lines), solver, &out->part,
      &counted, &error_value);
  counts->counts += counted;
  return error_value;
}

// Writes the answers' lines to the file `part`, named `part_name` in
// messages.
void write_part(const std::string& part, const std::string& part_name,
                Answered* out) {
  File file(part, O_WRONLY | O_CREAT | O_TRUNC);
  if (file.fd() < 0) {
    out->write_failure =
        Failure::of_file(FailureKind::kWrite, part_name, errno);
    return;
  }
  AnswerWriter writer(file.fd(), part_name);
  Failure error;
  const std::vector<unsigned char>& answers = out->part.answers;
  bool ok = put_answer_bytes(writer, answers.data(), answers.size(), &error);
  if (ok) ok = writer.flush(&error);
  const int closed = file.close();
  if (!ok) {
    out->write_failure = error;
  } else if (closed != 0) {
    out->write_failure =
        Failure::of_file(FailureKind::kWrite, part_name, closed);
  }
}

// What a part's task reports: its answers (None where they went to a part
// file), and the fields of its report by name: how many answers, the bytes
// of their lines, the fields of the failure that stopped them (as
// zq._core.Failure takes them; kind 0 if none: a fault in the file, a
// failure to read it, or to write the part), the block's counts (token
// starts and line ends) and the tokens before its guessed start (-1 where
// none).
py::tuple report(const Answered& done, const Failure& failure, bool in_memory,
                 const BlockCounts& counts) {
  const std::vector<unsigned char>& answers = done.part.answers;
  py::object list = py::none();
  if (in_memory) {
    py::array_t<std::uint8_t> array(static_cast<py::ssize_t>(answers.size()));
    std::copy(answers.begin(), answers.end(), array.mutable_data());
    list = std::move(array);
  }
  const auto yes = static_cast<std::int64_t>(
      std::count(answers.begin(), answers.end(), std::uint8_t{1}));
  const auto length = 3 * static_cast<std::int64_t>(answers.size()) + yes;
  // By name: zq.dask's PartReport takes them so.
  py::dict fields;
  fields["answered"] = answers.size();
  fields["length"] = length;
  const py::tuple failed = failure_fields(failure);
  const char* const failure_names[] = {"kind", "errno", "file",
                                       "line", "case",  "detail"};
  for (std::size_t i = 0; i < failed.size(); ++i) {
    fields[failure_names[i]] = failed[i];
  }
  fields["tokens"] = counts.counts.tokens;
  fields["lines"] = counts.counts.lines;
  fields["guess"] = counts.guess;
  return py::make_tuple(list, fields);
}

py::tuple case_count(const py::object& from, const std::string& name) {
  Source source(from);
  Pending pending;
  int n = 0;
  std::int64_t offset = 0;
  long line = 1;
  {
    py::gil_scoped_release unlocked;
    int error_value = 0;
    if (source.open(name, &pending)) {
      // Small reads: the client reads little more than the count.
      const std::unique_ptr<ByteSource> bytes =
          source.from(0, 64, &error_value);
      if (bytes == nullptr) {
        pending.failure =
            Failure::of_file(FailureKind::kRead, name, error_value);
      } else {
        CaseReader reader(bytes.get(), name, 1);
        // A fault in the count, or a failure to read it, is raised below.
        if (reader.read_count(&n, &pending.failure)) {
          offset = static_cast<std::int64_t>(reader.bytes_read()) -
                   static_cast<std::int64_t>(reader.unread().size());
          line = reader.line();
        }
      }
    }
  }
  source.raise_if_any();
  pending.raise_if_any();
  return py::make_tuple(n, offset, line);
}

py::tuple count_part(const py::object& from, const std::string& name,
                     std::int64_t offset, std::int64_t size) {
  Source source(from);
  Pending pending;
  BlockCounts counts;
  {
    py::gil_scoped_release unlocked;
    if (source.open(name, &pending)) {
      const int error_value =
          count_block(&source, offset, size, &counts.counts);
      if (error_value != 0) {
        pending.failure =
            Failure::of_file(FailureKind::kRead, name, error_value);
      }
    }
  }
  source.raise_if_any();
  pending.raise_if_any();
  return py::make_tuple(counts.counts.tokens, counts.counts.lines);
}

// The task of a block: counts it where asked, answers its cases, and keeps
// their lines in memory or writes them to the part file. `first` 0: the
// cases are guessed to start at the first line that starts in the block
// (the usual layout, checked by the caller from the counts); -1: at its
// first token; either way as many as start there from that token on.
py::tuple block_part(const py::object& from, const std::string& name,
                     std::int64_t offset, std::int64_t size,
                     std::uint64_t tokens, long line, int first, int count,
                     int total, int solver_kind, bool counted,
                     const py::object& part, const std::string& part_name) {
  const Solver& solver = solver_of(solver_kind);
  const bool guess = first == kStartFromLine || first == kStartFromFirstToken;
  if (!guess && (first < 1 || count < 0 || first - 1 > total - count)) {
    throw py::value_error("cases " + std::to_string(first) + " to " +
                          std::to_string(first + count - 1) + " are not of " +
                          std::to_string(total));
  }
  const std::uint64_t first_token =
      case_start_token(guess ? 1 : static_cast<std::uint64_t>(first));
  if (!guess && count > 0 && first_token < tokens) {
    throw py::value_error("case " + std::to_string(first) +
                          " starts before the part");
  }
  const bool in_memory = part.is_none();
  const std::string part_path = in_memory ? "" : part.cast<std::string>();
  Source source(from);
  Pending pending;
  BlockCounts counts;
  Answered done;
  {
    py::gil_scoped_release unlocked;
    if (source.open(name, &pending)) {
      int error_value = 0;
      if (guess) {
        error_value =
            answer_guessed(&source, name, offset, size, first == kStartFromLine,
                           line, solver, &counts, &done);
        // The block's counts end at a failed read: a failure after the
        // answers of the cases read before it, whose first case the counts
        // tell the caller.
        if (error_value != 0) {
          if (done.ok) {
            done.ok = false;
            done.part.failure =
                Failure::of_file(FailureKind::kRead, name, error_value);
          }
          error_value = 0;
        }
      } else {
        if (counted) {
          error_value = count_block(&source, offset, size, &counts.counts);
        }
        if (error_value == 0 && count > 0) {
          error_value = answer_from_token(
              &source, name, offset, size, first_token - tokens, line,
              CaseRange{first, count, total}, solver, &done);
        }
      }
      if (error_value != 0) {
        pending.failure =
            Failure::of_file(FailureKind::kRead, name, error_value);
      } else if (!in_memory) {
        write_part(part_path, part_name, &done);
      }
    }
  }
  source.raise_if_any();
  pending.raise_if_any();
  if (done.write_failure.failed()) {
    return report(done, done.write_failure, in_memory, counts);
  }
  return report(done, done.ok ? Failure{} : done.part.failure, in_memory,
                counts);
}

}  // namespace

void register_file_parts(py::module_& m) {
  m.attr("SOLVER_FULL") = static_cast<int>(kSolverFull);
  m.attr("SOLVER_PARTIAL") = static_cast<int>(kSolverPartial);
  m.attr("SOLVER_PARTIAL_MARKING") = static_cast<int>(kSolverPartialMarking);
  // The answer the marking solver gives a case with no end inside.
  m.attr("NO_END_INSIDE") = static_cast<int>(kNoEndInsideMark);
  // zq_partial's reply to a count of 3, on standard output.
  m.attr("COUNT_THREE_REPLY") = kCountThreeReply;
  m.attr("START_FROM_LINE") = static_cast<int>(kStartFromLine);
  m.attr("START_FROM_FIRST_TOKEN") = static_cast<int>(kStartFromFirstToken);
  m.def("case_start_token", &case_start_token, py::arg("case"),
        "The token, the count being token 0, where case `case` (from 1) "
        "starts.");
  m.def("cases_begun", &cases_begun, py::arg("tokens"),
        "How many cases start among a case file's tokens [0, tokens), the "
        "count being token 0.");
  m.def("case_count", &case_count, py::arg("source"), py::arg("name"));
  m.def("count_part", &count_part, py::arg("source"), py::arg("name"),
        py::arg("offset"), py::arg("size"));
  m.def("block_part", &block_part, py::arg("source"), py::arg("name"),
        py::kw_only(), py::arg("offset"), py::arg("size"), py::arg("tokens"),
        py::arg("line"), py::arg("first"), py::arg("count"), py::arg("total"),
        py::arg("solver"), py::arg("counted"), py::arg("part"),
        py::arg("part_name"));
}

}  // namespace zq
