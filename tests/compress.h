// Compressed bytes for the tests, made with the libraries that the build
// reads them with: one gzip member, xz stream or zstd frame (with its
// checksum) a call.
#ifndef ZQ_TESTS_COMPRESS_H_
#define ZQ_TESTS_COMPRESS_H_

#include <string>
#include <vector>

#include "decompress/format.h"

namespace zq::testing {

// `text` compressed in `format` (one this build reads) at `level` (-1: the
// format's default).
std::string compressed(Compression format, const std::string& text,
                       int level = -1);

// The compressed formats this build reads.
std::vector<Compression> readable_compressed_formats();

// A file name's usual ending for `format`: ".gz", ".xz", ".zst".
std::string suffix(Compression format);

}  // namespace zq::testing

#endif  // ZQ_TESTS_COMPRESS_H_
