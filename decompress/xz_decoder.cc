// xz through liblzma: streams one after another, with the padding of zero
// bytes between them, each checked against its check field.
#include <lzma.h>

#include <cstdint>
#include <new>

#include "common/byte_source.h"
#include "decompress/decoder.h"

namespace zq {
namespace {

class XzDecoder : public Decoder {
 public:
  XzDecoder() { start(); }
  ~XzDecoder() override { lzma_end(&stream_); }
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  bool between_members() const override { return between_streams_; }

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    if (between_streams_) {
      // Padding, then another stream or the end.
      while (*in != in_end && **in == 0) ++*in;
      const auto left = static_cast<std::size_t>(in_end - *in);
      if (left == 0) return input_ended ? kDecodedAll : 0;
      static const unsigned char kMark[] = {0xfd, '7', 'z', 'X', 'Z', 0};
      for (std::size_t i = 0; i < left && i < sizeof kMark; ++i) {
        if ((*in)[i] != kMark[i]) return kDataAfterTheEnd;
      }
      if (left < sizeof kMark) return input_ended ? kDataEndsEarly : 0;
      lzma_end(&stream_);
      stream_ = LZMA_STREAM_INIT;
      start();
    }
    stream_.next_in = *in;
    stream_.avail_in = static_cast<std::size_t>(in_end - *in);
    stream_.next_out = *out;
    stream_.avail_out = static_cast<std::size_t>(out_end - *out);
    const lzma_ret result =
        lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
    *in = stream_.next_in;
    *out = stream_.next_out;
    switch (result) {
      case LZMA_OK:
        return 0;
      case LZMA_STREAM_END:
        between_streams_ = true;
        return kMemberEnded;
      case LZMA_BUF_ERROR:
        return input_ended ? kDataEndsEarly : 0;
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      case LZMA_MEMLIMIT_ERROR:
        return kDataNeedsTooMuchMemory;
      case LZMA_OPTIONS_ERROR:
        return kDataUnsupported;
      default:  // LZMA_FORMAT_ERROR, LZMA_DATA_ERROR (a failed check too)
        return kDataCorrupt;
    }
  }

 private:
  void start() {
    // No memory limit, as xz has none by default: the stream's dictionary
    // (64 MiB at xz -9) is what it takes.
    between_streams_ = false;
    if (lzma_stream_decoder(&stream_, UINT64_MAX, 0) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool between_streams_ = false;
};

}  // namespace

std::unique_ptr<Decoder> xz_decoder() { return std::make_unique<XzDecoder>(); }

}  // namespace zq
