// The units of a compressed regular file that decode on their own: runs of
// whole members (gzip members, zstd frames and skippable frames), found
// without decoding, by reading headers with pread, so that each can be
// decoded by a thread of its own. Memory is a block, whatever the file's
// size.
//
// A zstd frame's end is found from its header and its blocks' headers. A
// gzip member's end is not written in it: a unit starts at a header's bytes
// (1f 8b 08 and flags), which may also stand inside a member's compressed
// data. Such a false start is told by decoding: the member before it does
// not end there (decompress/decoder.h), and the unit is the tail of that
// member; where members end is the decoder's to say, never the finder's.
#ifndef ZQ_DECOMPRESS_UNITS_H_
#define ZQ_DECOMPRESS_UNITS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress/format.h"

namespace zq {

struct CompressedUnit {
  off_t offset = 0;  // its first byte in the file
  off_t size = 0;    // its compressed bytes
};

// Whether the units of `format` can be found (a format read by this build).
bool units_found_in(Compression format);

// The units of the first `size` bytes of the regular file `fd` (which stays
// the caller's), of `format`, in file order: each of at least `unit_size`
// compressed bytes but the last, the first at 0, together the whole file.
// Bytes that do not start a member (damage, bytes after the end) are in the
// unit before them. At least one unit; one where units are not found, and
// where a member may decode to more than `most_decoded` bytes (a zstd frame
// by its blocks; a gzip member by the size its end holds): a run is to read
// such a file as a stream.
std::vector<CompressedUnit> find_units(int fd, off_t size, Compression format,
                                       std::size_t unit_size,
                                       std::uint64_t most_decoded = UINT64_MAX);

}  // namespace zq

#endif  // ZQ_DECOMPRESS_UNITS_H_
