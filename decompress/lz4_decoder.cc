// lz4 through liblz4's frame API: frames one after another, skippable
// frames among them, each checked against its checksums where it has them,
// as `lz4 -d` reads them. A frame's block is at most 4 MiB.
#define LZ4F_STATIC_LINKING_ONLY  // the error codes' names
#include <lz4frame.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "decompress/decoder.h"
#include "read/byte_source.h"

namespace zq {
namespace {

class Lz4Decoder : public Decoder {
 public:
  Lz4Decoder() {
    if (LZ4F_isError(
            LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) {
      throw std::bad_alloc();
    }
  }
  ~Lz4Decoder() override { LZ4F_freeDecompressionContext(context_); }
  Lz4Decoder(const Lz4Decoder&) = delete;
  Lz4Decoder& operator=(const Lz4Decoder&) = delete;

  bool between_members() const override { return frame_ended_; }

  std::size_t block_size() const override { return block_; }

  // Every block of a frame but its last gives the frame's block size, as
  // lz4 writes them: where the bytes given so far are a whole number of
  // blocks, the next starts. (A frame of shorter blocks is decoded as well,
  // only more of it through liblz4's buffer.)
  std::size_t room_wanted() const override {
    return header_read_ && block_ > 0 && frame_given_ % block_ == 0 ? block_
                                                                    : 0;
  }

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    if (frame_ended_) {
      // Another frame's mark (a skippable frame's too), or bytes that are
      // not lz4 data.
      static const unsigned char kMark[] = {0x04, 0x22, 0x4d, 0x18};
      const int next = next_frame(*in, static_cast<std::size_t>(in_end - *in),
                                  input_ended, kMark);
      if (next != kFrameStarts) return next;
      frame_ended_ = false;
      header_read_ = false;
      at_block_ = false;
      in_block_ = false;
      frame_given_ = 0;
    }
    // liblz4 tells neither the bytes given nor those taken by a call that
    // fails, and one call may give out a block and then fail on what
    // follows it: the bytes before a failure would hang on the room given.
    // So a call gives out what is held, taking no input; or decodes (a
    // block at most) with no room, giving nothing; or, where a block is
    // stored as it is (it copies such a block only with room), copies no
    // more than is left of it, so that nothing after it is read. Every byte
    // decoded before a failure is given, whatever the room.
    //
    // Where the room holds a whole block (of the frame's block size), a
    // block is decoded in place, without liblz4's buffer's copy: its header
    // read alone, then its own bytes and checksum alone, so that a call that
    // gives bytes ends with the block and reads nothing after it. A block
    // that would not fit whole after bytes given is left for the next room
    // (room_wanted).
    unsigned char* const out_start = *out;
    for (;;) {
      if (*out == out_end) return 0;
      if (held_) {
        std::size_t in_size = 0;
        std::size_t out_size = static_cast<std::size_t>(out_end - *out);
        const std::size_t result =
            LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
        *out += out_size;
        frame_given_ += out_size;
        if (LZ4F_isError(result)) return failure(result);
        if (result == 0) return frame_end();
        if (*out == out_end) return 0;
        held_ = false;
        // A block given out whole: the next block's header is next.
        at_block_ = out_size != 0 && header_read_ && block_ > 0;
      }
      if (at_block_ || in_block_) {
        int stop = 0;
        if (!whole_block(in, in_end, out, out_end, out_start, input_ended,
                         &stop)) {
          return stop;
        }
        continue;
      }
      std::size_t in_size = static_cast<std::size_t>(in_end - *in);
      if (!header_read_) {
        // The frame's header alone, so that its first block is read as the
        // others are.
        const std::size_t header = LZ4F_headerSize(*in, in_size);
        if (!LZ4F_isError(header) && header <= in_size) in_size = header;
      }
      std::size_t out_size = 0;
      std::size_t result =
          LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
      *in += in_size;
      if (LZ4F_isError(result)) return failure(result);
      if (result == 0) return frame_end();
      if (!header_read_) {
        read_header();
        if (header_read_ && block_ > 0 &&
            in_size == LZ4F_headerSize(*in - in_size, in_size)) {
          at_block_ = true;
          continue;
        }
      }
      if (in_size != 0) {
        held_ = true;
        continue;
      }
      if (*in == in_end) {
        // More input is needed, and when none is to come, the frame was
        // cut short.
        return input_ended ? kDataEndsEarly : 0;
      }
      // A stored block: what is left of it, its checksum and the next
      // block's header are what the hint counts; its bytes alone are
      // copied (a byte at a time where the hint cannot tell them).
      const std::size_t after = 4 + 4;
      in_size = std::min(static_cast<std::size_t>(in_end - *in),
                         result > after ? result - after : 1);
      out_size = static_cast<std::size_t>(out_end - *out);
      result =
          LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
      *in += in_size;
      *out += out_size;
      frame_given_ += out_size;
      if (LZ4F_isError(result)) return failure(result);
      if (result == 0) return frame_end();
      if (in_size == 0 && out_size == 0) return 0;
    }
  }

 private:
  // The frame has ended and all of it is given out.
  int frame_end() {
    frame_ended_ = true;
    held_ = false;
    at_block_ = false;
    in_block_ = false;
    return kMemberEnded;
  }

  // Where liblz4 stands before a compressed block's header, or after it
  // with `left_` of the block's bytes and checksum still to take, and the
  // room holds a whole block: the header is read alone, the block's bytes
  // are taken (liblz4 keeps those that come before the rest), and the last
  // of them alone are taken with room for one block, where liblz4 decodes
  // it in place, giving all of it or, where it fails, nothing. True to go
  // round again (elsewhere, the way above); else *stop is what decode()
  // returns: 0 where the block is left for the next room or more input is
  // needed, the frame's end, or what failed.
  bool whole_block(const unsigned char** in, const unsigned char* in_end,
                   unsigned char** out, const unsigned char* out_end,
                   const unsigned char* out_start, bool input_ended,
                   int* stop) {
    const std::size_t room = static_cast<std::size_t>(out_end - *out);
    if (room < block_ && *out != out_start && frame_given_ % block_ == 0) {
      *stop = 0;
      return false;
    }
    if (room < block_) return elsewhere();
    std::size_t in_size = 0;
    std::size_t out_size = 0;
    std::size_t result = 0;
    if (at_block_) {
      if (in_end - *in < 4) {
        if (*in != in_end) return elsewhere();
        *stop = input_ended ? kDataEndsEarly : 0;
        return false;
      }
      const std::uint32_t header = static_cast<std::uint32_t>((*in)[0]) |
                                   static_cast<std::uint32_t>((*in)[1]) << 8 |
                                   static_cast<std::uint32_t>((*in)[2]) << 16 |
                                   static_cast<std::uint32_t>((*in)[3]) << 24;
      // The frame's end, a block stored as it is, or one larger than the
      // frame allows: the way above.
      if (header == 0 || (header & 0x80000000U) != 0 || header > block_) {
        return elsewhere();
      }
      // Its header alone, with no room: liblz4 stops after it and tells
      // the block's bytes, its checksum and the next block's header.
      in_size = 4;
      result =
          LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
      *in += in_size;
      if (LZ4F_isError(result)) {
        *stop = failure(result);
        return false;
      }
      if (in_size != 4 || out_size != 0 || result < 4 + header) {
        return elsewhere();
      }
      at_block_ = false;
      in_block_ = true;
      left_ = result - 4;
    }
    const std::size_t here = static_cast<std::size_t>(in_end - *in);
    if (here < left_) {
      if (here != 0) {
        in_size = here;
        result =
            LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
        *in += in_size;
        if (LZ4F_isError(result)) {
          *stop = failure(result);
          return false;
        }
        if (in_size != here || out_size != 0) return elsewhere();
        left_ -= here;
      }
      *stop = input_ended ? kDataEndsEarly : 0;
      return false;
    }
    in_size = left_;
    out_size = block_;
    result = LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
    if (LZ4F_isError(result)) {
      *stop = failure(result);
      return false;
    }
    *in += in_size;
    *out += out_size;
    frame_given_ += out_size;
    if (result == 0) {
      *stop = frame_end();
      return false;
    }
    in_block_ = false;
    at_block_ = in_size == left_;
    // Elsewhere, liblz4 may hold what it decoded.
    held_ = !at_block_;
    return true;
  }

  // liblz4 stands where the way above reads on.
  bool elsewhere() {
    at_block_ = false;
    in_block_ = false;
    held_ = true;
    return true;
  }

  // The frame's block size, once liblz4 has read the frame's header (0 for
  // a skippable frame).
  void read_header() {
    LZ4F_frameInfo_t info{};
    std::size_t none = 0;
    if (LZ4F_isError(LZ4F_getFrameInfo(context_, &info, nullptr, &none))) {
      return;
    }
    header_read_ = true;
    block_ =
        info.frameType == LZ4F_frame ? LZ4F_getBlockSize(info.blockSizeID) : 0;
    if (LZ4F_isError(block_)) block_ = 0;
  }

  static int failure(std::size_t result) {
    // LZ4F_getErrorCode's own reckoning, which the shared library does not
    // export.
    switch (
        static_cast<LZ4F_errorCodes>(-static_cast<std::ptrdiff_t>(result))) {
      case LZ4F_ERROR_allocation_failed:
        throw std::bad_alloc();
      case LZ4F_ERROR_contentChecksum_invalid:
      case LZ4F_ERROR_blockChecksum_invalid:
      case LZ4F_ERROR_headerChecksum_invalid:
        return kDataCheckFails;
      case LZ4F_ERROR_headerVersion_wrong:
      case LZ4F_ERROR_maxBlockSize_invalid:
      case LZ4F_ERROR_reservedFlag_set:
        return kDataUnsupported;
      default:
        return kDataCorrupt;
    }
  }

  LZ4F_dctx* context_ = nullptr;
  bool frame_ended_ = false;
  // Whether decoded bytes may be held, not yet given out.
  bool held_ = false;
  bool header_read_ = false;  // of the frame under way
  // Whether liblz4 stands before a block's header, nothing of it read; or
  // after a compressed block's header, `left_` of its bytes to take.
  bool at_block_ = false;
  bool in_block_ = false;
  std::size_t left_ = 0;
  std::size_t block_ = 0;          // the last frame's block size read
  std::uint64_t frame_given_ = 0;  // the bytes its blocks gave
};

}  // namespace

std::unique_ptr<Decoder> lz4_decoder() {
  return std::make_unique<Lz4Decoder>();
}

}  // namespace zq
