/*
 * Compresses a whole text in one call for the tests and tells them which formats they may ask for.
 * compressed() passes the text to one helper per format, which sizes its output by the library's
 * worst-case bound, compresses in a single step and trims the result. A helper whose ZQ_READS_
 * macro is unset throws std::logic_error, so callers take their formats from
 * readable_compressed_formats(), which tests the same macros.
 */
#include "tests/compress.h"

#include <stdexcept>

#ifdef ZQ_READS_GZIP
#include <zlib.h>
#endif
#ifdef ZQ_READS_XZ
#include <lzma.h>
#endif
#ifdef ZQ_READS_ZSTD
#include <zstd.h>
#endif

namespace zq::testing {
namespace {

[[maybe_unused]] std::string gzip(const std::string& text, int level) {
#ifdef ZQ_READS_GZIP
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED,
                   16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound depends on the stream's settings, so it is taken after deflateInit2; with that much
  // room one Z_FINISH call can end the stream.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked only after deflateEnd, so that a throw does not leak the stream's state.
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
#else
  (void)text;
  (void)level;
  throw std::logic_error("no gzip");
#endif
}

[[maybe_unused]] std::string xz(const std::string& text, int level) {
#ifdef ZQ_READS_XZ
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // The encoder starts writing at this offset and moves it to the end of its output.
  std::size_t size = 0;
  if (lzma_easy_buffer_encode(
          level < 0 ? LZMA_PRESET_DEFAULT : static_cast<uint32_t>(level),
          LZMA_CHECK_CRC64, nullptr,
          reinterpret_cast<const uint8_t*>(text.data()), text.size(),
          reinterpret_cast<uint8_t*>(out.data()), &size,
          out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode");
  }
  out.resize(size);
  return out;
#else
  (void)text;
  (void)level;
  throw std::logic_error("no xz");
#endif
}

[[maybe_unused]] std::string zstd(const std::string& text, int level) {
#ifdef ZQ_READS_ZSTD
  ZSTD_CCtx* const context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel,
                         level < 0 ? ZSTD_CLEVEL_DEFAULT : level);
  // Off by default in zstd; without it a flipped byte could decode unnoticed.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(context);
  // An error comes back as a size too, so it must be ruled out before resize.
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2");
  out.resize(size);
  return out;
#else
  (void)text;
  (void)level;
  throw std::logic_error("no zstd");
#endif
}

}  // namespace

std::string compressed(Compression format, const std::string& text, int level) {
  switch (format) {
    case Compression::kGzip:
      return gzip(text, level);
    case Compression::kXz:
      return xz(text, level);
    case Compression::kZstd:
      return zstd(text, level);
    // Gives the text back unchanged, whatever the level.
    case Compression::kNone:
      break;
  }
  return text;
}

std::vector<Compression> readable_compressed_formats() {
  return {
#ifdef ZQ_READS_GZIP
      Compression::kGzip,
#endif
#ifdef ZQ_READS_XZ
      Compression::kXz,
#endif
#ifdef ZQ_READS_ZSTD
      Compression::kZstd,
#endif
  };
}

std::string suffix(Compression format) {
  switch (format) {
    case Compression::kGzip:
      return ".gz";
    case Compression::kXz:
      return ".xz";
    case Compression::kZstd:
      return ".zst";
    case Compression::kNone:
      break;
  }
  return "";
}

}  // namespace zq::testing
