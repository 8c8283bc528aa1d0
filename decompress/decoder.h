// A compressed format's decoder, in steps: each takes what input it can and
// gives what output there is room for. Several gzip members, xz streams,
// zstd frames, bzip2 streams or lz4 frames one after another are read as
// one, as `gzip -d`, `xz -d`, `zstd -d`, `bzip2 -d` and `lz4 -d` read them.
#ifndef ZQ_DECOMPRESS_DECODER_H_
#define ZQ_DECOMPRESS_DECODER_H_

#include <cstddef>
#include <memory>

#include "decompress/format.h"

namespace zq {

class Decoder {
 public:
  // What decode() returns besides 0 and a DecodeFailure (common/
  // byte_source.h): the compressed data has ended, every byte given out;
  // a member (an xz stream, a zstd frame) has ended, and what follows is
  // not looked at yet.
  static constexpr int kDecodedAll = 1;
  static constexpr int kMemberEnded = 2;

  virtual ~Decoder() = default;

  // Decodes from *in up to in_end into *out up to out_end, moving *in and
  // *out past the bytes taken and given; `input_ended` when nothing follows
  // in_end. Returns 0 to go on (with more room, or more input: it takes all
  // the input it can while it has room), kMemberEnded, kDecodedAll, or the
  // DecodeFailure that stops it. Throws std::bad_alloc when out of memory.
  virtual int decode(const unsigned char** in, const unsigned char* in_end,
                     unsigned char** out, unsigned char* out_end,
                     bool input_ended) = 0;

  // Whether the last member has ended (its check passed) and the next not
  // begun.
  virtual bool between_members() const = 0;

  // The room a block of the data decodes into without a copy through the
  // decoder's own buffer (an lz4 frame's block, once its header is read); 0
  // where any room will do.
  virtual std::size_t block_size() const { return 0; }
  // Where the decoder stands between two such blocks, the room that the next
  // needs to be decoded without that copy; else 0.
  virtual std::size_t room_wanted() const { return 0; }

  // Whether the member's data and check have ended and what follows is read
  // as its padding, which is part of it (xz's stream padding: zero bytes, a
  // multiple of four, up to the next stream or the end).
  virtual bool in_padding() const { return false; }

  // Makes a decoder that has not begun one that stands where a member has
  // just ended: what follows is read as the next member's start, or the
  // end, as after any member (for bytes read from a member's end on). Of
  // the formats whose members are found apart (decompress/units.h).
  virtual void start_between_members();
};

// Between two frames of a format whose frames start with the four bytes
// `mark` (zstd, lz4): whether the `left` bytes at `in` start another frame
// or a skippable frame (magic 0x184D2A50 to 0x184D2A5F, which zstd and lz4
// share). Returns kFrameStarts when they do, 0 when more input must tell,
// Decoder::kDecodedAll when the input ended between frames, and
// kDataAfterTheEnd when what follows is not such a frame (too few bytes to
// be one at the end, as `zstd -d` has it).
inline constexpr int kFrameStarts = 3;
int next_frame(const unsigned char* in, std::size_t left, bool input_ended,
               const unsigned char (&mark)[4]);

// A decoder of `format`, which this build reads (format_readable), on up to
// `threads` threads of its own where the format's library decodes on many
// (xz); 1 decodes on the caller's thread alone.
std::unique_ptr<Decoder> make_decoder(Compression format, int threads = 1);

// Each format's, built where its library is found.
std::unique_ptr<Decoder> gzip_decoder();
std::unique_ptr<Decoder> xz_decoder(int threads);
std::unique_ptr<Decoder> zstd_decoder();
std::unique_ptr<Decoder> bzip2_decoder();
std::unique_ptr<Decoder> lz4_decoder();

}  // namespace zq

#endif  // ZQ_DECOMPRESS_DECODER_H_
