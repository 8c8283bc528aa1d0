#include "decompress/format.h"

#include <utility>
#include <vector>

namespace zq {
namespace {

struct Mark {
  Compression format;
  std::string_view bytes;
};

// Each format's mark, its first bytes.
constexpr Mark kMarks[] = {
    {Compression::kGzip, std::string_view("\x1f\x8b", 2)},
    {Compression::kXz, std::string_view("\xfd"
                                        "7zXZ\0",
                                        6)},
    {Compression::kZstd, std::string_view("\x28\xb5\x2f\xfd", 4)},
    {Compression::kBzip2, std::string_view("BZh", 3)},
    {Compression::kLz4, std::string_view("\x04\x22\x4d\x18", 4)},
};

// The marks of the formats told only to be named: each must be there whole.
constexpr Mark kUnreadMarks[] = {
    {Compression::kZip, std::string_view("PK\x03\x04", 4)},
    {Compression::kZip, std::string_view("PK\x05\x06", 4)},  // empty
    {Compression::k7z, std::string_view("7z\xbc\xaf\x27\x1c", 6)},
    {Compression::kRar, std::string_view("Rar!\x1a\x07", 6)},
    {Compression::kLzip, std::string_view("LZIP", 4)},
    {Compression::kLzop, std::string_view("\x89LZO\0\r\n\x1a\n", 9)},
    {Compression::kCompress, std::string_view("\x1f\x9d", 2)},
    {Compression::kLz4Legacy, std::string_view("\x02\x21\x4c\x18", 4)},
};

// A zstd file may start with a skippable frame: 0x184D2A50 to 0x184D2A5F,
// little-endian.
constexpr std::string_view kSkippableEnd("\x2a\x4d\x18", 3);

// True while the bytes so far agree with a skippable frame's start; when `whole` is false, that is
// only a prefix match.
bool skippable_start(std::string_view start, bool* whole) {
  *whole = start.size() >= 4;
  if (start.empty()) return false;
  const auto first = static_cast<unsigned char>(start[0]);
  if ((first & 0xf0U) != 0x50) return false;
  const std::string_view rest = start.substr(1, 3);
  // For 5f 2a only 2a is compared; a lone 5f leaves `rest` empty, which matches.
  return kSkippableEnd.substr(0, rest.size()) == rest;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A tar archive: its first header's name (up to a zero byte, within 100
// bytes) and "ustar" at 257, told where the first bytes read hold them: its
// first byte is never one that a case file starts with (whitespace, a sign,
// a digit, a point before a digit), and its name holds no control
// character. No more bytes are waited for to tell it.
constexpr std::size_t kTarMagicAt = 257;
constexpr std::string_view kTarMagic("ustar", 5);

bool tar_start(std::string_view start) {
  if (start.size() < kTarMagicAt + kTarMagic.size()) return false;
  const char first = start[0];
  if (first == ' ' || (first >= '\t' && first <= '\r') || first == '+' ||
      first == '-' || is_digit(first) || (first == '.' && is_digit(start[1]))) {
    return false;
  }
  for (std::size_t i = 0; i < 100; ++i) {
    const auto c = static_cast<unsigned char>(start[i]);
    if (c == 0) break;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return start.substr(kTarMagicAt, kTarMagic.size()) == kTarMagic;
}

}  // namespace

std::optional<Compression> format_of(std::string_view start, bool at_end) {
  if (start.empty())
    return at_end ? std::optional(Compression::kNone) : std::nullopt;
  bool waiting = false;  // for the rest of a mark
  for (const Mark& mark : kMarks) {
    const std::string_view head = start.substr(0, mark.bytes.size());
    if (mark.bytes.substr(0, head.size()) != head) continue;
    // The whole mark, or the start of one that no case file starts with.
    if (head.size() == mark.bytes.size() || at_end) return mark.format;
    return std::nullopt;
  }
  for (const Mark& mark : kUnreadMarks) {
    const std::string_view head = start.substr(0, mark.bytes.size());
    if (mark.bytes.substr(0, head.size()) != head) continue;
    if (head.size() == mark.bytes.size()) return mark.format;
    waiting = waiting || !at_end;
  }
  if (waiting) return std::nullopt;
  bool whole = false;
  if (skippable_start(start, &whole)) {
    if (whole) return Compression::kZstd;
    if (!at_end) return std::nullopt;
  }
  return tar_start(start) ? Compression::kTar : Compression::kNone;
}

const char* format_name(Compression format) {
  switch (format) {
    case Compression::kGzip:
      return "gzip";
    case Compression::kXz:
      return "xz";
    case Compression::kZstd:
      return "zstd";
    case Compression::kBzip2:
      return "bzip2";
    case Compression::kLz4:
      return "lz4";
    case Compression::kZip:
      return "zip";
    case Compression::kTar:
      return "tar";
    case Compression::k7z:
      return "7z";
    case Compression::kRar:
      return "rar";
    case Compression::kLzip:
      return "lzip";
    case Compression::kLzop:
      return "lzop";
    case Compression::kCompress:
      return "compress";
    case Compression::kLz4Legacy:
      return "lz4's legacy format";
    case Compression::kNone:
      break;
  }
  return "none";
}

bool format_readable(Compression format) {
  constexpr bool kGzip =
#ifdef ZQ_READS_GZIP
      true;
#else
      false;
#endif
  constexpr bool kXz =
#ifdef ZQ_READS_XZ
      true;
#else
      false;
#endif
  constexpr bool kZstd =
#ifdef ZQ_READS_ZSTD
      true;
#else
      false;
#endif
  constexpr bool kBzip2 =
#ifdef ZQ_READS_BZIP2
      true;
#else
      false;
#endif
  constexpr bool kLz4 =
#ifdef ZQ_READS_LZ4
      true;
#else
      false;
#endif
  return format == Compression::kNone ||
         (format == Compression::kGzip && kGzip) ||
         (format == Compression::kXz && kXz) ||
         (format == Compression::kZstd && kZstd) ||
         (format == Compression::kBzip2 && kBzip2) ||
         (format == Compression::kLz4 && kLz4);
}

Failure unread_format_failure(const std::string& name, Compression format) {
  std::string detail;
  switch (format) {
    case Compression::kZip:
    case Compression::kTar:
    case Compression::k7z:
    case Compression::kRar:
      detail = std::string("a ") + format_name(format) +
               " archive, which zq does not read";
      break;
    case Compression::kLzip:
    case Compression::kLzop:
    case Compression::kCompress:
    case Compression::kLz4Legacy:
      detail = std::string("compressed with ") + format_name(format) +
               ", which zq does not read";
      break;
    default:
      detail = std::string("compressed with ") + format_name(format) +
               ", which this build of zq does not read";
      break;
  }
  return Failure::of_file(FailureKind::kCompressedData, name, 0,
                          std::move(detail));
}

std::string readable_formats() {
  std::vector<const char*> names;
  for (const Compression format :
       {Compression::kGzip, Compression::kXz, Compression::kZstd,
        Compression::kBzip2, Compression::kLz4}) {
    if (format_readable(format)) names.push_back(format_name(format));
  }
  if (names.empty()) return "none";
  std::string text = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) {
    text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace zq
