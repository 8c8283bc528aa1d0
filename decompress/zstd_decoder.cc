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
      frame_ended_ = false;
    }
    // libzstd tells neither the bytes given nor those taken by a call that
    // fails, and one call may give out a block and then fail on the next:
    // the bytes before a failure would hang on the room given. So a call
    // either gives out what is held, taking no input, or decodes (a block
    // at most) with no room, giving nothing: every byte decoded before the
    // failure is given, whatever the room.
    for (;;) {
      if (held_ && *out == out_end) return 0;
      if (held_) {
        ZSTD_inBuffer none{*in, 0, 0};
        ZSTD_outBuffer output{*out, static_cast<std::size_t>(out_end - *out),
                              0};
        const std::size_t result =
            ZSTD_decompressStream(stream_, &output, &none);
        *out += output.pos;
        if (ZSTD_isError(result)) return failure(ZSTD_getErrorCode(result));
        if (result == 0) return frame_end();
        if (output.pos < output.size) held_ = false;
        if (*out == out_end) return 0;
      }
      if (*in == in_end) return 0;
      ZSTD_inBuffer input{*in, static_cast<std::size_t>(in_end - *in), 0};
      ZSTD_outBuffer no_room{*out, 0, 0};
      const std::size_t result =
          ZSTD_decompressStream(stream_, &no_room, &input);
      *in += input.pos;
      if (ZSTD_isError(result)) return failure(ZSTD_getErrorCode(result));
      if (result == 0) return frame_end();
      // Nothing taken: it waits for more input.
      if (input.pos == 0) return 0;
      held_ = true;
    }
  }

  bool between_members() const override { return frame_ended_; }
  void start_between_members() override { frame_ended_ = true; }

 private:
  // A frame has ended and all of it is given out; the next bytes start
  // another.
  int frame_end() {
    frame_ended_ = true;
    held_ = false;
    return kMemberEnded;
  }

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
  // Whether decoded bytes may be held, not yet given out.
  bool held_ = false;
};

}  // namespace

std::unique_ptr<Decoder> zstd_decoder() {
  return std::make_unique<ZstdDecoder>();
}

}  // namespace zq
