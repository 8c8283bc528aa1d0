// The bytes of an opened case file as the case reader takes them: as they
// are, or decompressed, by the format that its first bytes show
// (decompress/format.h). Reading starts when the source is made: enough to
// tell the format, so that a run can know that it can start before it
// creates its answer file.
//
// A compressed file is read as a plain one is, as it comes: each next()
// gives what the compressed bytes there give, and waits for more only when
// they give nothing, so a pipe held open after the last counted case is not
// waited on; never a member's bytes with the next member's, so that where
// the cases end tells the member to check. Memory is a block of each and the
// decompressor's own state.
// Damaged data (ending early, corrupt, a failed check) is a DecodeFailure,
// after every byte decoded before it.
#ifndef ZQ_DECOMPRESS_CASE_SOURCE_H_
#define ZQ_DECOMPRESS_CASE_SOURCE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decompress/format.h"
#include "read/byte_source.h"

namespace zq {

class CaseSource : public ByteSource {
 public:
  Compression format() const { return format_; }
  // The compressed bytes read so far; 0 for a plain file, whose bytes the
  // run counts itself.
  virtual std::uint64_t compressed_bytes_read() const { return 0; }

  // Of a compressed file, once no other thread reads it: decodes on to the
  // end of the member under way (a gzip member, an xz stream with its
  // padding, a zstd frame), where its check is, and returns the
  // DecodeFailure met, or 0 (also for a plain file). The members before it
  // were checked as they ended; where the counted cases end in a member
  // that has ended (ByteSource::cases_end_within), nothing after it is
  // judged. A pipe's bytes are waited for, but for an xz stream's padding;
  // `stop`, when set, is asked a few times a second meanwhile, and true
  // gives up (0).
  virtual int damage_in_this_member(const std::function<bool()>& stop) {
    (void)stop;
    return 0;
  }

  // Of a compressed file whose bytes have ended where a member ended, at
  // damage after it (bytes that are not compressed data, a member cut or
  // corrupt before it gave a byte): that DecodeFailure, else 0. It is no
  // fault of the members before it, whose check passed; it is the run's
  // failure only when the run needed more bytes than there were.
  virtual int damage_after_the_end() const { return 0; }

  // Of a compressed regular file: its descriptor, which its members may be
  // read from by offset (decompress/units.h); else -1.
  virtual int compressed_descriptor() const { return -1; }

  // Once a run has read the cases from other sources of the same file
  // (open_member_source): what damage_in_this_member and
  // damage_after_the_end are to give from then on, as those sources found.
  virtual void judged(int in_this_member, int after_the_end) {
    (void)in_this_member;
    (void)after_the_end;
  }

 protected:
  explicit CaseSource(Compression format) : format_(format) {}

 private:
  Compression format_;
};

// What a run that read cases from `source` checks once they are read:
// after reading that succeeded (`ok`) or stopped at a `fault` in the case
// file (`ended`: its bytes ended before the count), the damage to report in
// its place (0 for none); 0 after any other failure.
int damage_to_report(CaseSource& source, bool ok, bool fault, bool ended,
                     const std::function<bool()>& stop = {});

// Reads the start of descriptor `fd` (which stays the caller's), named
// `name` in messages, and returns its source: at most `block_size` bytes a
// call (0: the case reader's usual block). A plain file's is read with read(2)
// on `fd` (descriptor()) once its first bytes have been given. On failure (the
// read fails, or the format is one this build does not read) returns null and
// sets *error. `stop`, when set, is asked a few times a second while a read
// waits for bytes: true ends the wait (EINTR for a plain file, ECANCELED for a
// compressed one). `threads`: those its decompressor may decode on besides
// the caller's (make_decoder), the run's own.
std::unique_ptr<CaseSource> open_case_source(
    int fd, const std::string& name, std::size_t block_size, Failure* error,
    const std::function<bool()>& stop = {}, int threads = 1);

// As above, for the bytes that `raw` gives (a caller's file without a
// descriptor), which the source then owns and reads as they come: it waits
// for them as `raw` does. A plain file's rest is `raw`'s own.
std::unique_ptr<CaseSource> open_case_source(std::unique_ptr<ByteSource> raw,
                                             const std::string& name,
                                             std::size_t block_size,
                                             Failure* error, int threads = 1);

// The decoded bytes of the compressed regular file `fd` (which stays the
// caller's, read with pread), of `format`, from `offset` on: where the file
// starts (0), or where one of its members ends, read as the file's own
// source reads what follows that member's end; at most `block_size` bytes a
// call.
std::unique_ptr<CaseSource> open_member_source(int fd, off_t offset,
                                               Compression format,
                                               std::size_t block_size);

}  // namespace zq

#endif  // ZQ_DECOMPRESS_CASE_SOURCE_H_
