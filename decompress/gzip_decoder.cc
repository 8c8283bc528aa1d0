// gzip through zlib: members one after another, each checked against its
// CRC-32 and length.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "decompress/decoder.h"
#include "read/byte_source.h"

namespace zq {
namespace {

class GzipDecoder : public Decoder {
 public:
  GzipDecoder() {
    // 16 + the largest window: a gzip wrapper, no other.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipDecoder() override { inflateEnd(&stream_); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  bool between_members() const override { return between_members_; }
  void start_between_members() override { between_members_ = true; }

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    for (;;) {
      if (between_members_) {
        // Another member, or the end; anything else is not gzip data.
        const auto left = static_cast<std::size_t>(in_end - *in);
        if (left == 0) return input_ended ? kDecodedAll : 0;
        if ((*in)[0] != 0x1f || (left >= 2 && (*in)[1] != 0x8b)) {
          return kDataAfterTheEnd;
        }
        if (left < 2) return input_ended ? kDataEndsEarly : 0;
        if (inflateReset(&stream_) != Z_OK) return kDataCorrupt;
        between_members_ = false;
      }
      stream_.next_in = const_cast<unsigned char*>(*in);
      stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(
          static_cast<std::size_t>(in_end - *in), UINT_MAX));
      stream_.next_out = *out;
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(
          static_cast<std::size_t>(out_end - *out), UINT_MAX));
      const int result = inflate(&stream_, Z_NO_FLUSH);
      *in = stream_.next_in;
      *out = stream_.next_out;
      switch (result) {
        case Z_STREAM_END:
          between_members_ = true;
          return kMemberEnded;
        case Z_OK:
        case Z_BUF_ERROR:  // no input or no room: more is needed
          return 0;
        case Z_MEM_ERROR:
          throw std::bad_alloc();
        case Z_DATA_ERROR:
          // The trailer's checks: zlib's own words for them.
          if (stream_.msg != nullptr &&
              (std::strcmp(stream_.msg, "incorrect data check") == 0 ||
               std::strcmp(stream_.msg, "incorrect length check") == 0)) {
            return kDataCheckFails;
          }
          return kDataCorrupt;
        default:
          return kDataCorrupt;
      }
    }
  }

 private:
  z_stream stream_{};
  bool between_members_ = false;
};

}  // namespace

std::unique_ptr<Decoder> gzip_decoder() {
  return std::make_unique<GzipDecoder>();
}

}  // namespace zq
