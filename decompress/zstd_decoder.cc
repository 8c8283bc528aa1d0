// zstd through libzstd: frames one after another, skippable frames among
// them, each checked against its checksum where it has one; a frame's
// window up to zstd's own default limit (kDecodeWindowLimit, 128 MiB), as
// `zstd -d` allows.
#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <new>

#include "decompress/decoder.h"
#include "read/byte_source.h"

namespace zq {
namespace {

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {
    // The window's limit, as a power of two.
    int window_log = 0;
    while ((std::size_t{1} << (window_log + 1)) <= kDecodeWindowLimit) {
      ++window_log;
    }
    if (stream_ == nullptr || ZSTD_isError(ZSTD_initDStream(stream_)) ||
        ZSTD_isError(
            ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, window_log))) {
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
    if (frame_ended_) {
      // Between frames, with no input, nothing is held back (called so, the
      // stream would start waiting for a frame that may never come); then
      // another frame's mark (a skippable frame's too), or bytes that are
      // not zstd data.
      static const unsigned char kMark[] = {0x28, 0xb5, 0x2f, 0xfd};
      const int next = next_frame(*in, static_cast<std::size_t>(in_end - *in),
                                  input_ended, kMark);
      if (next != kFrameStarts) return next;
    }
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
  void start_between_members() override { frame_ended_ = true; }

 private:
  int failure(ZSTD_ErrorCode code) const {
    switch (code) {
      case ZSTD_error_memory_allocation:
        throw std::bad_alloc();
      case ZSTD_error_checksum_wrong:
        return kDataCheckFails;
      case ZSTD_error_frameParameter_windowTooLarge:
        return kDataNeedsTooMuchMemory;
      case ZSTD_error_dictionary_wrong:
        // A frame made with a dictionary, which is not given.
        return kDataNeedsADictionary;
      case ZSTD_error_frameParameter_unsupported:
      case ZSTD_error_version_unsupported:
        return kDataUnsupported;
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
