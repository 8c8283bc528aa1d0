#include "decompress/decoder.h"

#include <stdexcept>

namespace zq {

std::unique_ptr<Decoder> make_decoder(Compression format) {
  switch (format) {
#ifdef ZQ_READS_GZIP
    case Compression::kGzip:
      return gzip_decoder();
#endif
#ifdef ZQ_READS_XZ
    case Compression::kXz:
      return xz_decoder();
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
    default:
      break;
  }
  throw std::logic_error(std::string("no decoder of ") + format_name(format));
}

}  // namespace zq
