// Reads the case file: the count, then seven numbers a case, as tokens
// separated by whitespace (space, tab, CR, LF, VT, FF) in any layout.
//
// The file is read as it comes, up to a block at a time: each read takes
// what is there, every token that has ended in it is decided, and more is
// asked for only to finish a token (one that reaches the end of the bytes
// read has not ended until whitespace or the end of the file follows). So
// nothing past the last token asked for is read beyond its block, and a
// reader of a pipe never waits for bytes it does not need. Memory is one
// block whatever the file holds: a token longer than that is converted
// exactly in pieces, and one that cannot be a number is refused at the
// first byte that rules it out. Failures are returned as a value
// (read/failure.h) that names the file, and the line where there is one (a
// line ends at LF, CR LF or a CR alone), and the case:
//   zq.in:7: case 3: expected a number, found "five"
#ifndef ZQ_READ_CASE_READER_H_
#define ZQ_READ_CASE_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "read/byte_source.h"
#include "read/failure.h"
#include "read/number.h"
#include "zq/case.h"

namespace zq {

class CaseReader {
 public:
  static constexpr std::size_t kBlockSize = 1 << 18;

  // Reads from `file`, which stays the caller's; `name` is the file's name
  // in messages. A file with a descriptor is read with read(2) on it, so
  // nothing of it may have been read through `file` before; one without
  // (fmemopen) with fread.
  CaseReader(std::FILE* file, std::string name,
             std::size_t block_size = kBlockSize);

  // Reads from `source`, which stays the caller's, as a part of a case file
  // that begins at the start of a token on line `line` (or, with line 1, as
  // the whole file).
  CaseReader(ByteSource* source, std::string name, long line);

  // Reads the case count into *n. On failure returns false and sets *error.
  bool read_count(int* n, Failure* error);

  // Reads case number `number` (from 1) of `total` into *c. On failure
  // returns false and sets *error; *c is then partly overwritten. Only
  // error->kind is touched when it succeeds.
  bool read_case(int number, int total, Case* c, Failure* error);

  // The line on which the last case read began.
  long case_line() const { return case_line_; }

  // The failure `detail` of case `number`, which began on `line`:
  // "zq.in:LINE: case NUMBER: DETAIL".
  Failure case_failure(long line, int number, std::string detail) const;

  // Whether reading stopped because the file could not be read (rather
  // than at something in it).
  bool read_failed() const { return read_failed_; }

  // Where reading stands, for a reader that takes over from here: the bytes
  // read and not yet used, the line they begin on, and whether the byte
  // before them is a CR that ended a line. The bytes stay valid until the
  // next read.
  std::string_view unread() const { return {data_ + pos_, end_ - pos_}; }
  long line() const { return line_; }
  bool after_cr() const { return after_cr_; }
  bool at_end() const { return at_end_; }
  // The bytes read from the source so far, used or not.
  std::uint64_t bytes_read() const { return bytes_read_; }
  ByteSource* source() const { return source_; }
  const std::string& name() const { return name_; }

 private:
  enum class Next { kToken, kEnd, kError };

  // Moves past the whitespace in the bytes read, counting lines: the token's
  // first byte where it stops at one, else (at the end of the bytes read)
  // nullptr.
  const char* skip_space_read();
  // Moves to the start of the next token and sets token_line_ to its line.
  Next skip_space(Failure* error);
  // Takes the token at pos_ into *token, reading on as long as it has not
  // ended and its bytes still matter.
  Next take_token(TokenValue* token, Failure* error);
  // Reads the next token as a number, with the message for case `number`
  // when it is not one: the general way, for a token at the end of the
  // bytes read or one that is not a number.
  [[gnu::noinline]] Next next_number(int number, double* value, Failure* error);
  // Reads what is there, up to a block, once every byte read is used; false
  // at the end of the file or on an error.
  bool refill(Failure* error);

  std::unique_ptr<ByteSource> owned_source_;
  ByteSource* source_;
  std::string name_;
  const char* data_ = nullptr;  // the bytes read
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool read_failed_ = false;
  bool at_end_ = false;
  bool after_cr_ = false;  // the last byte read was a CR (of whitespace)
  long line_ = 1;
  long token_line_ = 1;
  long case_line_ = 1;
};

// `token` in double quotes for a message, cut to a readable length, with
// bytes that do not print shown as \xHH.
std::string quote_token(std::string_view token);

}  // namespace zq

#endif  // ZQ_READ_CASE_READER_H_
