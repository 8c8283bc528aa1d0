// Cuts the bytes that follow a case file's count, given a block at a time
// as they are read, into parts of whole cases, each with its phase (its
// first case's number and line), by counting tokens and line ends
// (read/token_count.h): a part begins at its first case's first token and
// ends where the next part's begins, so that a case split across blocks is
// its part's whole. Parts hold about a block's cases, by the tokens a byte
// so far. The cut ends once the last counted case has ended, where the
// bytes show it (the token after it, or whitespace after its last), or at
// the end of the file. No threads: StreamRun (parallel/stream_run.h) gives
// it the blocks that its reader reads, and its workers the parts.
#ifndef ZQ_PARALLEL_CASE_SPLITTER_H_
#define ZQ_PARALLEL_CASE_SPLITTER_H_

#include <cstddef>
#include <cstdint>

#include "parallel/part.h"

namespace zq {

class CaseSplitter {
 public:
  // Where the parts go, one at a time: open, its bytes, close. A call a
  // part or a block, none a case.
  class Parts {
   public:
    // Part `index` (from 0) begins, of the cases `range`, the first on
    // `line`: the bytes added next are its. False stops the cut (the run
    // has ended).
    virtual bool open_part(std::uint64_t index, const CaseRange& range,
                           long line) = 0;
    // The open part's next bytes, some of the block being cut.
    virtual void add_bytes(const char* data, std::size_t size) = 0;
    // The open part has all its bytes: `read_errno` is why they ended
    // where a read failed, else 0.
    virtual void close_part(int read_errno) = 0;
    // The counted cases lie within the first `bytes` taken, of all the
    // blocks: what follows is not theirs. Told once, as they end.
    virtual void cases_end(std::uint64_t bytes) = 0;

   protected:
    ~Parts() = default;
  };

  // The `n` counted cases (at least 1) of the bytes after the count, which
  // ends on `line`; parts of about `block_size` bytes.
  CaseSplitter(int n, long line, std::size_t block_size, Parts& parts);

  // Cuts the next `size` bytes of the file. Returns false once a part could
  // not open; sets *done once the counted cases have ended within the bytes
  // taken, every part then closed and Parts::cases_end told.
  bool take(const char* data, std::size_t size, bool* done);

  // The bytes have ended, for `read_errno` when a read failed, else at the
  // end of the file: the open part is closed with it, and the cases that no
  // part has taken given to one more, whose first read meets the same end.
  void end_of_file(int read_errno);

 private:
  bool next_part();
  void give(const char* data, std::size_t size);
  void end_part(int read_errno);

  Parts& parts_;
  const std::uint64_t n_;
  const std::size_t block_size_;
  bool open_ = false;             // a part takes the bytes
  std::uint64_t opened_ = 0;      // parts opened
  std::uint64_t next_token_ = 1;  // index of the next token to start
  std::uint64_t boundary_ = 1;    // index of the next part's first token
  std::uint64_t next_case_ = 1;   // the next part's first case
  long line_;
  char before_ = 'x';  // the byte before the next one taken: the count's
  std::uint64_t bytes_seen_ = 0;
  std::uint64_t tokens_seen_ = 0;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_CASE_SPLITTER_H_
