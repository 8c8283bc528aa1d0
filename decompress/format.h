// How a case file may be compressed, told by the bytes it starts with
// (never by its name): not at all, or with gzip, xz or zstd. A case file as
// it is starts with whitespace, a sign, a digit or a point, which no
// compressed format starts with.
#ifndef ZQ_DECOMPRESS_FORMAT_H_
#define ZQ_DECOMPRESS_FORMAT_H_

#include <optional>
#include <string>
#include <string_view>

namespace zq {

enum class Compression { kNone, kGzip, kXz, kZstd };

// The format of a file that starts with `start`, where `at_end` says that
// nothing follows it; nullopt while more bytes are needed to tell. A file
// that ends within the first bytes of a compressed format's mark is of that
// format (and ends early).
std::optional<Compression> format_of(std::string_view start, bool at_end);

// "gzip", "xz", "zstd"; "none" for kNone.
const char* format_name(Compression format);

// Whether this build reads `format` (a decompressor missing when it was
// built leaves its format out).
bool format_readable(Compression format);

// The compressed formats this build reads, as "gzip, xz and zstd"; "none"
// when it reads none.
std::string readable_formats();

}  // namespace zq

#endif  // ZQ_DECOMPRESS_FORMAT_H_
