/*
 * Tells what follows a finished frame, and makes a format's decoder from those compiled in.
 * next_frame keeps no state: a caller given 0 asks again with the same bytes and more after them.
 * A format without a decoder here throws std::logic_error.
 */
#include "decompress/decoder.h"

#include <stdexcept>

#include "read/byte_source.h"

namespace zq {

void Decoder::start_between_members() {
  throw std::logic_error("no decoder between members of this format");
}

int next_frame(const unsigned char* in, std::size_t left, bool input_ended,
               const unsigned char (&mark)[4]) {
  // With no bytes both flags below would stay true, and a normal end would come out as
  // kDataAfterTheEnd.
  if (left == 0) return input_ended ? Decoder::kDecodedAll : 0;
  static const unsigned char kSkippable[] = {0x50, 0x2a, 0x4d, 0x18};
  bool frame = true;
  bool skippable = true;
  for (std::size_t i = 0; i < left && i < sizeof mark; ++i) {
    frame = frame && in[i] == mark[i];
    // The magic is little-endian, so its varying four bits are in the first byte: 0x5a & 0xf0
    // gives 0x50, a match.
    const unsigned char mask = i == 0 ? 0xf0 : 0xff;
    skippable = skippable && (in[i] & mask) == kSkippable[i];
  }
  // One wrong byte settles it, without waiting for all four.
  if (!frame && !skippable) return kDataAfterTheEnd;
  if (left < sizeof mark) return input_ended ? kDataAfterTheEnd : 0;
  return kFrameStarts;
}

std::unique_ptr<Decoder> make_decoder(Compression format, int threads) {
  (void)threads;  // for a build without xz
  switch (format) {
#ifdef ZQ_READS_GZIP
    case Compression::kGzip:
      return gzip_decoder();
#endif
#ifdef ZQ_READS_XZ
    case Compression::kXz:
      return xz_decoder(threads);
#endif
#ifdef ZQ_READS_ZSTD
    case Compression::kZstd:
      return zstd_decoder();
#endif
#ifdef ZQ_READS_BZIP2
    case Compression::kBzip2:
      return bzip2_decoder();
#endif
#ifdef ZQ_READS_LZ4
    case Compression::kLz4:
      return lz4_decoder();
#endif
    // A format whose ZQ_READS_ macro is unset has no case and ends here.
    default:
      break;
  }
  throw std::logic_error(std::string("no decoder of ") + format_name(format));
}

}  // namespace zq
