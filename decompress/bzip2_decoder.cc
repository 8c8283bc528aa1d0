// bzip2 through libbz2: streams one after another, each block checked
// against its CRC and each stream against its combined CRC, as
// `bzip2 -d` reads them.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "decompress/decoder.h"
#include "read/byte_source.h"

namespace zq {
namespace {

class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() { start(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  bool between_members() const override { return between_members_; }

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    if (between_members_) {
      // Another stream ("BZh"), or the end; anything else is not bzip2
      // data.
      const auto left = static_cast<std::size_t>(in_end - *in);
      if (left == 0) return input_ended ? kDecodedAll : 0;
      static const unsigned char kMark[] = {'B', 'Z', 'h'};
      for (std::size_t i = 0; i < left && i < sizeof kMark; ++i) {
        if ((*in)[i] != kMark[i]) return kDataAfterTheEnd;
      }
      if (left < sizeof kMark) return input_ended ? kDataEndsEarly : 0;
      BZ2_bzDecompressEnd(&stream_);
      stream_ = bz_stream{};
      start();
    }
    // libbz2 counts in unsigned int: a call takes at most that much.
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(*in));
    stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(
        static_cast<std::size_t>(in_end - *in), UINT_MAX));
    stream_.next_out = reinterpret_cast<char*>(*out);
    stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(
        static_cast<std::size_t>(out_end - *out), UINT_MAX));
    const int result = BZ2_bzDecompress(&stream_);
    const bool moved =
        reinterpret_cast<const unsigned char*>(stream_.next_in) != *in ||
        reinterpret_cast<unsigned char*>(stream_.next_out) != *out;
    *in = reinterpret_cast<const unsigned char*>(stream_.next_in);
    *out = reinterpret_cast<unsigned char*>(stream_.next_out);
    switch (result) {
      case BZ_STREAM_END:
        between_members_ = true;
        return kMemberEnded;
      case BZ_OK:
        // With nothing more to come and nothing taken or given, the
        // stream was cut short.
        return input_ended && !moved && *in == in_end && *out != out_end
                   ? kDataEndsEarly
                   : 0;
      case BZ_MEM_ERROR:
        throw std::bad_alloc();
      default:
        // BZ_DATA_ERROR (a failed CRC too), BZ_DATA_ERROR_MAGIC.
        return kDataCorrupt;
    }
  }

 private:
  void start() {
    between_members_ = false;
    // Not the small, slower decoder: a block of 900 kB takes about 3.7 MB.
    const int result = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (result != BZ_OK) throw std::bad_alloc();
  }

  bz_stream stream_{};
  bool between_members_ = false;
};

}  // namespace

std::unique_ptr<Decoder> bzip2_decoder() {
  return std::make_unique<Bzip2Decoder>();
}

}  // namespace zq
