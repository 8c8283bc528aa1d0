#include "decompress/format.h"

#include <vector>

namespace zq {
namespace {

struct Mark {
  Format format;
  std::string_view bytes;
};

// Each format's mark, its first bytes.
constexpr Mark kMarks[] = {
    {Format::kGzip, std::string_view("\x1f\x8b", 2)},
    {Format::kXz, std::string_view("\xfd" "7zXZ\0", 6)},
    {Format::kZstd, std::string_view("\x28\xb5\x2f\xfd", 4)},
};

// A zstd file may start with a skippable frame: 0x184D2A50 to 0x184D2A5F,
// little-endian.
constexpr std::string_view kSkippableEnd("\x2a\x4d\x18", 3);

bool skippable_start(std::string_view start, bool* whole) {
  *whole = start.size() >= 4;
  if (start.empty()) return false;
  const auto first = static_cast<unsigned char>(start[0]);
  if ((first & 0xf0U) != 0x50) return false;
  const std::string_view rest = start.substr(1, 3);
  return kSkippableEnd.substr(0, rest.size()) == rest;
}

}  // namespace

std::optional<Format> format_of(std::string_view start, bool at_end) {
  if (start.empty()) return at_end ? std::optional(Format::kPlain) : std::nullopt;
  for (const Mark& mark : kMarks) {
    const std::string_view head = start.substr(0, mark.bytes.size());
    if (mark.bytes.substr(0, head.size()) != head) continue;
    // The whole mark, or the start of one that no case file starts with.
    if (head.size() == mark.bytes.size() || at_end) return mark.format;
    return std::nullopt;
  }
  bool whole = false;
  if (skippable_start(start, &whole)) {
    if (whole) return Format::kZstd;
    if (!at_end) return std::nullopt;
  }
  return Format::kPlain;
}

const char* format_name(Format format) {
  switch (format) {
    case Format::kGzip:
      return "gzip";
    case Format::kXz:
      return "xz";
    case Format::kZstd:
      return "zstd";
    case Format::kPlain:
      break;
  }
  return "plain";
}

bool format_readable(Format format) {
  switch (format) {
    case Format::kPlain:
      return true;
    case Format::kGzip:
#ifdef ZQ_READS_GZIP
      return true;
#else
      return false;
#endif
    case Format::kXz:
#ifdef ZQ_READS_XZ
      return true;
#else
      return false;
#endif
    case Format::kZstd:
#ifdef ZQ_READS_ZSTD
      return true;
#else
      return false;
#endif
  }
  return false;
}

std::string readable_formats() {
  std::vector<const char*> names;
  for (const Format format : {Format::kGzip, Format::kXz, Format::kZstd}) {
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
