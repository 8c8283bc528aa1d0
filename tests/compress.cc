/*
 * Builds compressed inputs in memory for the tests, well formed or bent in one chosen way. A
 * helper for each format compresses a whole text with its library in one pass. It is compiled in
 * where its ZQ_READS macro is defined, and throws std::logic_error elsewhere. compressed() chooses
 * among these helpers, and the functions that need an odd stream start from their output or drive
 * liblzma themselves. They then find a field by walking the container's layout, change its bytes
 * and remake the checksum that covers it, so that a reader gets as far as the changed field.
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
#ifdef ZQ_READS_BZIP2
#include <bzlib.h>
#endif
#ifdef ZQ_READS_LZ4
#include <lz4frame.h>
#endif

namespace zq::testing {
namespace {

// A negative level stands for the library's default. A null name or extra leaves that field out of
// the header, while an empty string still writes it, because zlib goes by the pointer.
[[maybe_unused]] std::string gzip(const std::string& text, int level,
                                  const std::string* name = nullptr,
                                  const std::string* extra = nullptr) {
#ifdef ZQ_READS_GZIP
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&z, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED,
                   16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  gz_header header{};
  // zlib keeps pointers to these and reads them only in deflate(), so the copies must live until
  // then. It reads the name up to its zero byte, which the string's data() supplies.
  std::string held_name = name != nullptr ? *name : "";
  std::string held_extra = extra != nullptr ? *extra : "";
  if (name != nullptr || extra != nullptr) {
    header.os = 3;
    if (name != nullptr) {
      header.name = reinterpret_cast<Bytef*>(held_name.data());
    }
    if (extra != nullptr) {
      header.extra = reinterpret_cast<Bytef*>(held_extra.data());
      header.extra_len = static_cast<uInt>(held_extra.size());
    }
    if (deflateSetHeader(&z, &header) != Z_OK) {
      throw std::runtime_error("deflateSetHeader");
    }
  }
  // Asked for after deflateSetHeader, so that the bound counts the name and the extra field too.
  // With this much room a single deflate() with Z_FINISH writes the whole stream.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Freed before the result is looked at, so that the throw below leaks nothing.
  deflateEnd(&z);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
#else
  (void)text;
  (void)level;
  (void)name;
  (void)extra;
  throw std::logic_error("no gzip");
#endif
}

[[maybe_unused]] std::string xz(const std::string& text, int level) {
#ifdef ZQ_READS_XZ
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // The position in `out` at which liblzma starts writing; it comes back as the length of the
  // stream.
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
  // Ends the frame with a checksum of the content, which zstd leaves out by default at this
  // interface.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
  // The size or error code is already held in `size`, so the context can go before the throw.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2");
  out.resize(size);
  return out;
#else
  (void)text;
  (void)level;
  throw std::logic_error("no zstd");
#endif
}

[[maybe_unused]] std::string bzip2(const std::string& text, int level) {
#ifdef ZQ_READS_BZIP2
  // At most 1% and 600 bytes more than the text.
  auto size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
  std::string out(size, '\0');
  // `size` goes in as the room in `out` and comes back as the bytes written. bzip2 takes levels 1
  // to 9 and refuses 0, which ends in the throw.
  if (BZ2_bzBuffToBuffCompress(out.data(), &size,
                               const_cast<char*>(text.data()),
                               static_cast<unsigned>(text.size()),
                               level < 0 ? 9 : level, 0, 0) != BZ_OK) {
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  }
  out.resize(size);
  return out;
#else
  (void)text;
  (void)level;
  throw std::logic_error("no bzip2");
#endif
}

[[maybe_unused]] std::string lz4(const std::string& text, int level) {
#ifdef ZQ_READS_LZ4
  // Blocks of 64 KiB, each with its checksum, and the content's checksum:
  // damage anywhere fails a check.
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = LZ4F_max64KB;
  preferences.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  preferences.compressionLevel = level < 0 ? 0 : level;
  // The bound must be taken with the same preferences as the compression, since the checksums they
  // turn on add bytes to each block and to the end.
  std::string out(LZ4F_compressFrameBound(text.size(), &preferences), '\0');
  const std::size_t size = LZ4F_compressFrame(
      out.data(), out.size(), text.data(), text.size(), &preferences);
  if (LZ4F_isError(size)) throw std::runtime_error("LZ4F_compressFrame");
  out.resize(size);
  return out;
#else
  (void)text;
  (void)level;
  throw std::logic_error("no lz4");
#endif
}

}  // namespace

// A format without a case here gives the text back unchanged, just as suffix() gives it no ending.
std::string compressed(Compression format, const std::string& text, int level) {
  switch (format) {
    case Compression::kGzip:
      return gzip(text, level);
    case Compression::kXz:
      return xz(text, level);
    case Compression::kZstd:
      return zstd(text, level);
    case Compression::kBzip2:
      return bzip2(text, level);
    case Compression::kLz4:
      return lz4(text, level);
    default:
      break;
  }
  return text;
}

// Each piece is a complete stream of its own, and n cuts give n + 1 of them. The cuts are offsets
// into the text and must not decrease; equal ones give a stream of no text. Ten bytes cut at {4,
// 4, 7} become streams of 4, 0, 3 and 3 bytes.
std::vector<std::string> compressed_pieces(
    Compression format, const std::string& text,
    const std::vector<std::size_t>& cuts) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    out.push_back(compressed(format, text.substr(from, cut - from)));
    from = cut;
  }
  out.push_back(compressed(format, text.substr(from)));
  return out;
}

std::string gzip_with_header(const std::string& text, const std::string& name,
                             const std::string& extra) {
  return gzip(text, -1, &name, &extra);
}

#ifdef ZQ_READS_XZ
namespace {

// The block header at `header` in the xz stream `out` made to ask for a
// dictionary of `dictionary` bytes (0: left as it is), its CRC32 made again.
// Returns where the block's data starts and, in *data_size, its size, where
// the header holds it (else 0).
std::size_t ask_for_dictionary(std::string& out, std::size_t header,
                               std::uint64_t dictionary,
                               std::uint64_t* data_size) {
  // The block header: its size, its flags, the sizes that the flags say it
  // holds, and the filter: LZMA2's id and its one property byte; its CRC32
  // last.
  const auto byte = [&out](std::size_t at) {
    return static_cast<unsigned char>(out.at(at));
  };
  // The first byte counts the header in units of four bytes, less one: a 2 means 12 bytes.
  const std::size_t header_size = (std::size_t{byte(header)} + 1) * 4;
  const unsigned flags = byte(header + 1);
  // The two low bits are the number of filters less one. The code below reads a single filter, so
  // a chain is refused.
  if ((flags & 3U) != 0) throw std::logic_error("more than one filter");
  std::size_t at = header + 2;
  // Reads xz's variable-length integer and moves `at` past it: seven bits to a byte, lowest first,
  // the high bit set while more follow. The bytes 0x96 0x01 give 0x16 + (1 << 7) = 150.
  const auto number = [&] {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = byte(at++);
      value |= std::uint64_t{b & 0x7fU} << shift;
      if ((b & 0x80U) == 0) return value;
    }
  };
  *data_size = 0;
  if ((flags & 0x40U) != 0) *data_size = number();
  // The uncompressed size is read only to bring `at` to the filter behind it.
  if ((flags & 0x80U) != 0) number();
  if (byte(at) != LZMA_FILTER_LZMA2 || byte(at + 1) != 1) {
    throw std::logic_error("not LZMA2");
  }
  // The stream stays untouched here, which lets xz_in_blocks use this function just to step over a
  // block.
  if (dictionary == 0) return header + header_size;
  // LZMA2's property byte b: a dictionary of (2 | b % 2) << (b / 2 + 11).
  int property = 0;
  // Only sizes of exactly this form are found. For 65536, property 8 gives 2 << 15 and the loop
  // stops; a size such as 5000 runs on to 40 and throws.
  while (property < 40 && (std::uint64_t{2U | (property & 1U)}
                           << (property / 2 + 11)) != dictionary) {
    ++property;
  }
  if (property == 40) throw std::logic_error("no such LZMA2 dictionary");
  out[at + 2] = static_cast<char>(property);
  // The CRC32 covers the header up to itself and is stored low byte first. Left stale, it would
  // make a decoder reject the header before it considered the dictionary. The header keeps its
  // length, so the sizes in the stream's index still hold.
  const std::size_t crc_at = header + header_size - 4;
  std::uint32_t crc =
      lzma_crc32(reinterpret_cast<const uint8_t*>(out.data()) + header,
                 crc_at - header, 0);
  for (std::size_t i = 0; i < 4; ++i, crc >>= 8) {
    out[crc_at + i] = static_cast<char>(crc & 0xffU);
  }
  return header + header_size;
}

}  // namespace
#endif

std::string gzip_with_every_field(const std::string& text,
                                  bool header_crc_right) {
#ifdef ZQ_READS_GZIP
  const std::string plain = gzip(text, -1);
  // zlib's header is the ten bytes of no fields: its flags (the fourth
  // byte) 0. FEXTRA (4), FNAME (8), FCOMMENT (16) and FHCRC (2) added, in
  // the order that they follow the ten bytes.
  std::string header = plain.substr(0, 10);
  header[3] = static_cast<char>(4 | 8 | 16 | 2);
  header += std::string("\x05\0zq\x02\0", 6) + "-1";  // one subfield
  // The length is given so that the string keeps the zero byte that ends the field.
  header += std::string("cases.txt\0", 10);
  header += std::string("made for a test\0", 16);
  // The header's check is the low 16 bits of the CRC32 of all the header bytes before it, so it is
  // taken once the fields are in place.
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(header.data()),
            static_cast<uInt>(header.size())));
  // Flips a bit among the 16 that are stored, so the mismatch is certain to show.
  if (!header_crc_right) crc ^= 1;
  header += static_cast<char>(crc & 0xffU);
  header += static_cast<char>(crc >> 8 & 0xffU);
  // The deflate data and the trailer are reused as they are: the trailer's CRC32 and length are of
  // the text, not of the header.
  return header + plain.substr(10);
#else
  (void)text;
  (void)header_crc_right;
  throw std::logic_error("no gzip");
#endif
}

// The compressed data is left alone; only the dictionary size that the block header declares
// changes. A `dictionary` of 0 gives the plain stream.
std::string xz_asking_for_dictionary(const std::string& text,
                                     std::uint64_t dictionary) {
#ifdef ZQ_READS_XZ
  // The first block header follows the stream header (12 bytes).
  std::string out = xz(text, 0);
  std::uint64_t data_size = 0;
  ask_for_dictionary(out, 12, dictionary, &data_size);
  return out;
#else
  (void)text;
  (void)dictionary;
  throw std::logic_error("no xz");
#endif
}

// Each block holds block_size bytes of the text, the last one what remains. `asking` counts blocks
// from 0 and must name one that the stream has; it is ignored when `dictionary` is 0.
std::string xz_in_blocks(const std::string& text, std::size_t block_size,
                         std::size_t asking, std::uint64_t dictionary) {
#ifdef ZQ_READS_XZ
  // Zeroed first, which leaves the timeout at 0: lzma_code then blocks until it is done or out of
  // room, and the single call below can finish the stream.
  lzma_mt options{};
  options.threads = 2;
  options.block_size = block_size;
  options.preset = 0;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) {
    throw std::runtime_error("lzma_stream_encoder_mt");
  }
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(text.data());
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  const lzma_ret done = lzma_code(&stream, LZMA_FINISH);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  if (done != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  if (dictionary != 0) {
    // The blocks' headers hold their data's sizes: block `asking` found
    // past those before it (data padded to four bytes, then the CRC64).
    std::size_t header = 12;
    for (std::size_t block = 0;; ++block) {
      std::uint64_t data_size = 0;
      const std::size_t data = ask_for_dictionary(
          out, header, block == asking ? dictionary : 0, &data_size);
      if (block == asking) break;
      if (data_size == 0) throw std::logic_error("a block without its size");
      // With a header at 12 whose data starts at 24 and is 101 bytes long, the data is padded to
      // 104 and the check adds 8, so the next header is at 136.
      header = data + (static_cast<std::size_t>(data_size) + 3) / 4 * 4 + 8;
    }
  }
  return out;
#else
  (void)text;
  (void)block_size;
  (void)asking;
  (void)dictionary;
  throw std::logic_error("no xz");
#endif
}

// Holds for a stream of exactly one block with a CRC64 check. In a stream of 100 bytes the footer
// is at 88; a stored size of 1 means an index of 8 bytes, at 80, and so a check at 72.
std::size_t xz_block_check_at(const std::string& stream) {
  // The stream footer (12 bytes) holds the index's size, over four, less
  // one; the one block's check of 8 bytes is just before the index.
  const std::size_t footer = stream.size() - 12;
  std::uint32_t backward = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The size lies behind the footer's own CRC32 of four bytes, low byte first.
    backward |=
        std::uint32_t{static_cast<unsigned char>(stream.at(footer + 4 + i))}
        << (8 * i);
  }
  const std::size_t index = footer - (std::size_t{backward} + 1) * 4;
  return index - 8;
}

// Only the header changes, and no checksum covers it: the frame's checksum is of the content, so
// nothing needs remaking.
std::string zstd_naming_dictionary(const std::string& text, unsigned char id) {
  std::string out = zstd(text, -1);
  // After the mark, the frame header descriptor: its two low bits the
  // dictionary id's size (none here), its bit 5 a single segment (no window
  // descriptor); the id follows the window descriptor.
  const auto descriptor = static_cast<unsigned char>(out.at(4));
  if ((descriptor & 3U) != 0) throw std::logic_error("names a dictionary");
  out[4] = static_cast<char>(descriptor | 1U);
  // The mark takes bytes 0 to 3 and the descriptor byte 4, so the id goes in at 5, or at 6 where a
  // window descriptor comes first. What follows moves up by one byte.
  out.insert(out.begin() + ((descriptor & 0x20U) != 0 ? 5 : 6),
             static_cast<char>(id));
  return out;
}

// Holds just the formats whose helpers are compiled in, so a test that loops over it does not meet
// their std::logic_error. It is empty when no macro is defined.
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
#ifdef ZQ_READS_BZIP2
      Compression::kBzip2,
#endif
#ifdef ZQ_READS_LZ4
      Compression::kLz4,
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
    case Compression::kBzip2:
      return ".bz2";
    case Compression::kLz4:
      return ".lz4";
    default:
      break;
  }
  return "";
}

}  // namespace zq::testing
