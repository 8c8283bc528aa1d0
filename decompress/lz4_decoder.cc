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
      frame_given_ = 0;
    }
    // Each call takes what input it can and gives what there is room for;
    // it holds back nothing it could give while there is room, but a block
    // that would not fit whole after bytes given (room_wanted).
    unsigned char* const out_start = *out;
    for (;;) {
      std::size_t in_size = static_cast<std::size_t>(in_end - *in);
      std::size_t out_size = static_cast<std::size_t>(out_end - *out);
      if (header_read_ && block_ > 0) {
        // liblz4 decodes a block in place only into room for all of it,
        // else through its own buffer, then copied: the room it is given
        // ends where a block does.
        const std::size_t into = frame_given_ % block_;
        if (into != 0) {
          out_size = std::min(out_size, block_ - into);
        } else if (out_size >= block_) {
          out_size -= out_size % block_;
        } else if (*out != out_start) {
          return 0;
        }
      }
      const std::size_t result =
          LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
      *in += in_size;
      *out += out_size;
      frame_given_ += out_size;
      if (LZ4F_isError(result)) return failure(result);
      if (!header_read_) read_header();
      if (result == 0) {
        // The frame has ended and all of it is given out.
        frame_ended_ = true;
        return kMemberEnded;
      }
      if (*out == out_end) return 0;
      // Nothing more taken or given: more input is needed, and when
      // none is to come, the frame was cut short.
      if (in_size == 0 && out_size == 0) {
        return input_ended && *in == in_end ? kDataEndsEarly : 0;
      }
    }
  }

 private:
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

  LZ4F_dctx* context_ = nullptr;
  bool frame_ended_ = false;
  bool header_read_ = false;       // of the frame under way
  std::size_t block_ = 0;          // the last frame's block size read
  std::uint64_t frame_given_ = 0;  // the bytes its blocks gave
};

}  // namespace

std::unique_ptr<Decoder> lz4_decoder() {
  return std::make_unique<Lz4Decoder>();
}

}  // namespace zq
