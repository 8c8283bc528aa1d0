// gzip through ISA-L's inflate where the build has it (ZQ_GZIP_WITH_ISAL),
// else zlib's: members one after another, each checked against its CRC-32
// and length.
#ifdef ZQ_GZIP_WITH_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "decompress/decoder.h"
#include "read/byte_source.h"

namespace zq {
namespace {

// Another member, or the end, after a member's end at *in: kFrameStarts
// when the next member's mark is there, else what Decoder::decode()
// returns.
int next_member(const unsigned char* in, std::size_t left, bool input_ended) {
  if (left == 0) return input_ended ? Decoder::kDecodedAll : 0;
  // Anything else is not gzip data.
  if (in[0] != 0x1f || (left >= 2 && in[1] != 0x8b)) return kDataAfterTheEnd;
  if (left < 2) return input_ended ? kDataEndsEarly : 0;
  return kFrameStarts;
}

#ifdef ZQ_GZIP_WITH_ISAL

class GzipDecoder : public Decoder {
 public:
  GzipDecoder() { start(); }

  bool between_members() const override { return between_members_; }
  void start_between_members() override { between_members_ = true; }

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    if (between_members_) {
      const int next =
          next_member(*in, static_cast<std::size_t>(in_end - *in), input_ended);
      if (next != kFrameStarts) return next;
      start();
      between_members_ = false;
    }
    if (!flags_checked_) {
      // The header's flags (its fourth byte), whose reserved bits ISA-L
      // passes over: set, the member is not one that zlib or gzip reads.
      if (in_end - *in < 4 && !input_ended) return 0;
      if (in_end - *in >= 4 && ((*in)[3] & 0xe0) != 0) return kDataCorrupt;
      flags_checked_ = true;
    }
    state_.next_in = const_cast<unsigned char*>(*in);
    state_.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(in_end - *in), UINT32_MAX));
    state_.next_out = *out;
    state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(out_end - *out), UINT32_MAX));
    const int result = isal_inflate(&state_);
    *in = state_.next_in;
    *out = state_.next_out;
    switch (result) {
      case ISAL_DECOMP_OK:
      case ISAL_END_INPUT:
      case ISAL_OUT_OVERFLOW:
        if (state_.block_state != ISAL_BLOCK_FINISH) return 0;
        between_members_ = true;
        return kMemberEnded;
      case ISAL_INCORRECT_CHECKSUM:
        // The trailer's CRC-32 or length, once the header has been read;
        // the header's own CRC is damage to the header, as zlib names it.
        return state_.wrapper_flag != 0 ? kDataCheckFails : kDataCorrupt;
      default:
        return kDataCorrupt;
    }
  }

 private:
  void start() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
    flags_checked_ = false;
  }

  inflate_state state_{};
  bool between_members_ = false;
  bool flags_checked_ = false;  // the member's reserved flags are clear
};

#else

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
        const int next = next_member(
            *in, static_cast<std::size_t>(in_end - *in), input_ended);
        if (next != kFrameStarts) return next;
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

#endif

}  // namespace

std::unique_ptr<Decoder> gzip_decoder() {
  return std::make_unique<GzipDecoder>();
}

}  // namespace zq
