// zstd through libzstd: frames one after another, skippable frames among
// them, each checked against its checksum where it has one; a frame's
// window up to zstd's own default limit (128 MiB), as `zstd -d` allows.
#include <zstd.h>
#include <zstd_errors.h>

#include <new>

#include "common/byte_source.h"
#include "decompress/decoder.h"

namespace zq {
namespace {

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr || ZSTD_isError(ZSTD_initDStream(stream_))) {
      ZSTD_freeDStream(stream_);
      throw std::bad_alloc();
    }
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    // Between frames, with no input: nothing is held back. (Called so,
    // the stream would start waiting for a frame that may never come.)
    if (*in == in_end && frame_ended_) return input_ended ? kDecodedAll : 0;
    ZSTD_inBuffer input{*in, static_cast<std::size_t>(in_end - *in), 0};
    ZSTD_outBuffer output{*out, static_cast<std::size_t>(out_end - *out), 0};
    const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
    *in += input.pos;
    *out += output.pos;
    if (ZSTD_isError(result)) return failure(ZSTD_getErrorCode(result));
    // 0: a frame has ended and all of it is given out; the next bytes start
    // another.
    frame_ended_ = result == 0;
    return frame_ended_ ? kMemberEnded : 0;
  }

  bool between_members() const override { return frame_ended_; }

 private:
  int failure(ZSTD_ErrorCode code) const {
    switch (code) {
      case ZSTD_error_memory_allocation:
        throw std::bad_alloc();
      case ZSTD_error_checksum_wrong:
        return kDataCheckFails;
      case ZSTD_error_frameParameter_windowTooLarge:
        return kDataNeedsTooMuchMemory;
      case ZSTD_error_frameParameter_unsupported:
      case ZSTD_error_version_unsupported:
        return kDataUnsupported;
      case ZSTD_error_prefix_unknown:
        // Not a frame's mark: after a whole frame, bytes that are not zstd.
        return frame_ended_ ? kDataAfterTheEnd : kDataCorrupt;
      default:
        return kDataCorrupt;
    }
  }

  ZSTD_DStream* stream_;
  bool frame_ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> zstd_decoder() {
  return std::make_unique<ZstdDecoder>();
}

}  // namespace zq
