// lz4 through liblz4's frame API: frames one after another, skippable
// frames among them, each checked against its checksums where it has them,
// as `lz4 -d` reads them. A frame's block is at most 4 MiB.
#define LZ4F_STATIC_LINKING_ONLY  // the error codes' names
#include <lz4frame.h>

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
    // Each call takes what input it can and gives what there is room for;
    // it holds back nothing it could give while there is room.
    for (;;) {
      std::size_t in_size = static_cast<std::size_t>(in_end - *in);
      std::size_t out_size = static_cast<std::size_t>(out_end - *out);
      const std::size_t result =
          LZ4F_decompress(context_, *out, &out_size, *in, &in_size, nullptr);
      *in += in_size;
      *out += out_size;
      if (LZ4F_isError(result)) return failure(result);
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

  LZ4F_dctx* context_ = nullptr;
  bool frame_ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> lz4_decoder() {
  return std::make_unique<Lz4Decoder>();
}

}  // namespace zq
