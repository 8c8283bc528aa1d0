// How a case file may be compressed, told by the bytes it starts with
// (never by its name): not at all, or with gzip, xz, zstd, bzip2 or lz4.
// A case file as it is starts with whitespace, a sign, a digit or a point,
// which no compressed format starts with. Some formats are told only to be
// named: archives (zip, tar, 7z, rar) and compressors that zq does not read
// (lzip, lzop, compress, lz4's legacy format).
#ifndef ZQ_DECOMPRESS_FORMAT_H_
#define ZQ_DECOMPRESS_FORMAT_H_

#include <optional>
#include <string>
#include <string_view>

#include "read/failure.h"

namespace zq {

enum class Compression {
  kNone,
  kGzip,
  kXz,
  kZstd,
  kBzip2,
  kLz4,
  // Told, never read.
  kZip,
  kTar,
  k7z,
  kRar,
  kLzip,
  kLzop,
  kCompress,
  kLz4Legacy,  // lz4 -l
};

// The format of a file that starts with `start`, where `at_end` says that
// nothing follows it; nullopt while more bytes are needed to tell. A file
// that ends within the first bytes of a readable format's mark is of that
// format (and ends early). A tar archive is told by "ustar" at offset 257,
// where `start` holds it and its first bytes could be a member's name.
std::optional<Compression> format_of(std::string_view start, bool at_end);

// "gzip", "xz", "zstd", "bzip2", "lz4", "zip", "tar", ...; "none" for kNone.
const char* format_name(Compression format);

// Whether this build reads `format` (a decompressor missing when it was
// built leaves its format out; an archive is never read).
bool format_readable(Compression format);

// Why the file `name` of `format`, which this build does not read, is not
// read: a kCompressedData failure, "NAME: compressed with bzip2, which this
// build of zq does not read", "NAME: a zip archive, which zq does not read".
Failure unread_format_failure(const std::string& name, Compression format);

// The compressed formats this build reads, as "gzip, xz and zstd"; "none"
// when it reads none.
std::string readable_formats();

}  // namespace zq

#endif  // ZQ_DECOMPRESS_FORMAT_H_
