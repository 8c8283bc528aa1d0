#include "decompress/units.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zq {
namespace {

// Reads up to `size` bytes at `offset` into `buffer`; the bytes read (fewer
// at the end of the file, or where a read fails).
std::size_t read_at(int fd, unsigned char* buffer, std::size_t size,
                    off_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::uint32_t little_endian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// The offset just after the zstd frame, or skippable frame, that starts at
// `at`; -1 where no whole frame starts there. The frame header's size comes
// from its descriptor byte, then each block's 3-byte header gives where the
// next is, as ZSTD_findFrameCompressedSize walks them, but by pread: the
// frame is never held in memory. *most_decoded: the most bytes it may
// decode to (a block decodes to 128 KiB at most).
off_t zstd_frame_end(int fd, off_t at, off_t size,
                     std::uint64_t* most_decoded) {
  constexpr std::uint64_t kMostBlockBytes = std::uint64_t{1} << 17;
  *most_decoded = 0;
  unsigned char head[14];
  const std::size_t got = read_at(fd, head, sizeof head, at);
  if (got < 8) return -1;
  const std::uint32_t magic = little_endian32(head);
  if ((magic & 0xfffffff0u) == 0x184d2a50u) {
    const off_t end = at + 8 + static_cast<off_t>(little_endian32(head + 4));
    return end <= size ? end : -1;
  }
  if (magic != 0xfd2fb528u) return -1;
  const unsigned descriptor = head[4];
  const unsigned content_flag = descriptor >> 6;
  const bool single_segment = (descriptor & 0x20) != 0;
  const bool checksum = (descriptor & 0x04) != 0;
  if ((descriptor & 0x08) != 0) return -1;  // reserved
  static const int kDictionaryBytes[] = {0, 1, 2, 4};
  static const int kContentBytes[] = {0, 2, 4, 8};
  const int content =
      content_flag == 0 && single_segment ? 1 : kContentBytes[content_flag];
  off_t pos = at + 5 + (single_segment ? 0 : 1) +
              kDictionaryBytes[descriptor & 3] + content;
  for (;;) {
    unsigned char block[3];
    if (read_at(fd, block, 3, pos) < 3) return -1;
    const std::uint32_t header = block[0] | block[1] << 8 | block[2] << 16;
    const unsigned type = (header >> 1) & 3;
    if (type == 3) return -1;  // reserved
    pos += 3 + (type == 1 ? 1 : static_cast<off_t>(header >> 3));
    if (pos > size) return -1;
    *most_decoded += kMostBlockBytes;
    if ((header & 1) != 0) break;  // the last block
  }
  if (checksum) pos += 4;
  return pos <= size ? pos : -1;
}

// Whether the bytes at `p` look like a gzip member's header: its magic,
// deflate, and flags with their reserved bits clear.
bool gzip_header_at(const unsigned char* p) {
  return p[0] == 0x1f && p[1] == 0x8b && p[2] == 0x08 && (p[3] & 0xe0) == 0;
}

// The first offset from `from` on where a gzip header's bytes stand; `size`
// where none does.
off_t next_gzip_header(int fd, off_t from, off_t size) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<unsigned char> buffer(kBlock + 3);
  off_t at = from;
  while (at < size) {
    const std::size_t got = read_at(fd, buffer.data(), buffer.size(), at);
    if (got < 4) return size;
    const unsigned char* p = buffer.data();
    const unsigned char* const last = buffer.data() + got - 3;
    while (p < last) {
      p = static_cast<const unsigned char*>(
          std::memchr(p, 0x1f, static_cast<std::size_t>(last - p)));
      if (p == nullptr) break;
      if (gzip_header_at(p)) return at + (p - buffer.data());
      ++p;
    }
    at += static_cast<off_t>(got - 3);
  }
  return size;
}

}  // namespace

bool units_found_in(Compression format) {
  bool found = false;
#ifdef ZQ_READS_GZIP
  found = found || format == Compression::kGzip;
#endif
#ifdef ZQ_READS_ZSTD
  found = found || format == Compression::kZstd;
#endif
  (void)format;
  return found;
}

std::vector<CompressedUnit> find_units(int fd, off_t size, Compression format,
                                       std::size_t unit_size,
                                       std::uint64_t most_decoded) {
  const off_t least = static_cast<off_t>(std::max<std::size_t>(unit_size, 1));
  std::vector<off_t> starts{0};
  if (format == Compression::kZstd && units_found_in(format)) {
    // Frame by frame, each unit begun at the first frame start at least
    // `least` past the last one's.
    off_t at = 0;
    while (at < size) {
      std::uint64_t frame_decoded = 0;
      const off_t end = zstd_frame_end(fd, at, size, &frame_decoded);
      if (end < 0) break;
      if (frame_decoded > most_decoded) return {CompressedUnit{0, size}};
      if (at - starts.back() >= least) starts.push_back(at);
      at = end;
    }
  } else if (format == Compression::kGzip && units_found_in(format)) {
    // A member's last four bytes are its size (mod 2^32): a header's bytes
    // after a size above `most_decoded` do not start a unit, and neither
    // does any where the last member is larger, so that one gzip member (a
    // false start inside it most likely) or members too large to hold are
    // read as a stream.
    const auto size_before = [fd](off_t at) {
      unsigned char bytes[4];
      return at >= 4 && read_at(fd, bytes, 4, at - 4) == 4
                 ? std::uint64_t{little_endian32(bytes)}
                 : std::uint64_t{0};
    };
    if (most_decoded != UINT64_MAX && size_before(size) > most_decoded) {
      return {CompressedUnit{0, size}};
    }
    off_t from = least;
    for (;;) {
      const off_t next = next_gzip_header(fd, from, size);
      if (next >= size) break;
      if (most_decoded != UINT64_MAX && size_before(next) > most_decoded) {
        from = next + 1;
        continue;
      }
      starts.push_back(next);
      from = next + least;
    }
  }
  std::vector<CompressedUnit> units;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const off_t end = i + 1 < starts.size() ? starts[i + 1] : size;
    units.push_back(CompressedUnit{starts[i], end - starts[i]});
  }
  return units;
}

}  // namespace zq
