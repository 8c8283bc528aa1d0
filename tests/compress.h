// Compressed bytes for the tests, made with the libraries that the build
// reads them with: one gzip member, xz stream, zstd frame, bzip2 stream or
// lz4 frame (with its checksums) a call.
#ifndef ZQ_TESTS_COMPRESS_H_
#define ZQ_TESTS_COMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decompress/format.h"

namespace zq::testing {

// `text` compressed in `format` (one this build reads) at `level` (-1: the
// format's default).
std::string compressed(Compression format, const std::string& text,
                       int level = -1);

// `text` cut at the offsets `cuts`, each piece compressed alone (a gzip
// member, an xz stream, a zstd frame ... each).
std::vector<std::string> compressed_pieces(
    Compression format, const std::string& text,
    const std::vector<std::size_t>& cuts);

// `text` as one gzip member whose header has every field: extra, name,
// comment and the header's CRC (its low 16 bits; one bit flipped where not
// `header_crc_right`).
std::string gzip_with_every_field(const std::string& text,
                                  bool header_crc_right);

// `text` as one gzip member whose header holds the file name `name`
// (FNAME) and the extra field `extra` (FEXTRA).
std::string gzip_with_header(const std::string& text, const std::string& name,
                             const std::string& extra);

// `text` as one xz stream whose block header asks for a dictionary of
// `dictionary` bytes (2^n or 3 * 2^(n-1), from 4 KiB to 3 GiB), made with a
// small one: nothing of that size is allocated to make it.
std::string xz_asking_for_dictionary(const std::string& text,
                                     std::uint64_t dictionary);

// `text` as one xz stream of blocks of `block_size` bytes (decoded), each
// block's header holding its sizes, as `xz -T` writes them; with a
// `dictionary`, block number `asking` (from 0) asks for one of that size
// (as xz_asking_for_dictionary's).
std::string xz_in_blocks(const std::string& text, std::size_t block_size,
                         std::size_t asking = 0, std::uint64_t dictionary = 0);

// Where the check field (CRC64) of an xz stream of one block (compressed())
// is: its first byte's offset.
std::size_t xz_block_check_at(const std::string& stream);

// `text` as one zstd frame whose header names dictionary `id` (made with
// none).
std::string zstd_naming_dictionary(const std::string& text, unsigned char id);

// The compressed formats this build reads.
std::vector<Compression> readable_compressed_formats();

// A file name's usual ending for `format`: ".gz", ".xz", ".zst", ".bz2",
// ".lz4".
std::string suffix(Compression format);

}  // namespace zq::testing

#endif  // ZQ_TESTS_COMPRESS_H_
