// lz4 through liblz4's frame API: frames one after another, skippable
// frames among them, each checked against its checksums where it has them,
// as `lz4 -d` reads them. A frame's block is at most 4 MiB.
#define LZ4F_STATIC_LINKING_ONLY  // the error codes' names
#include <lz4frame.h>

#include <algorithm>
#include <cstddef>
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
    }
    // liblz4 tells neither the bytes given nor those taken by a call that
    // fails, and one call may give out a block and then fail on what
    // follows it: the bytes before a failure would hang on the room given.
    // So a call gives out what is held, taking no input; or decodes (a
    // block at most) with no room, giving nothing; or, where a block is
    // stored as it is (it copies such a block only with room), copies no
    // more than is left of it, so that nothing after it is read. Every byte
    // decoded before a failure is given, whatever the room.
    for (;;) {
      if (*out == out_end) return 0;
      if (held_) {
        std::size_t in_size = 0;
        std::size_t out_size = static_cast<std::size_t>(out_end - *out);
        const std::size_t result =
            LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
        *out += out_size;
        if (LZ4F_isError(result)) return failure(result);
        if (result == 0) return frame_end();
        if (*out == out_end) return 0;
        held_ = false;
      }
      std::size_t in_size = static_cast<std::size_t>(in_end - *in);
      std::size_t out_size = 0;
      std::size_t result =
          LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
      *in += in_size;
      if (LZ4F_isError(result)) return failure(result);
      if (result == 0) return frame_end();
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
    return kMemberEnded;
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
};

}  // namespace

std::unique_ptr<Decoder> lz4_decoder() {
  return std::make_unique<Lz4Decoder>();
}

}  // namespace zq
