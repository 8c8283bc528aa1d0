/*
 * Tells a file's compression from its leading bytes and lists the formats this build can decode.
 * format_of tries the fixed marks first and a skippable zstd frame only when none fits; nullopt
 * asks the caller to come back with more bytes. The readable list is built from format_readable
 * and format_name, so all three agree.
 */
#include "decompress/format.h"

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

}  // namespace

std::optional<Compression> format_of(std::string_view start, bool at_end) {
  if (start.empty())
    return at_end ? std::optional(Compression::kNone) : std::nullopt;
  for (const Mark& mark : kMarks) {
    // Both sides are cut to the shorter length, so 1f alone fits gzip's mark and 1f 8c does not.
    const std::string_view head = start.substr(0, mark.bytes.size());
    if (mark.bytes.substr(0, head.size()) != head) continue;
    // The whole mark, or the start of one that no case file starts with.
    if (head.size() == mark.bytes.size() || at_end) return mark.format;
    // The marks differ in their first byte, so no later one could fit.
    return std::nullopt;
  }
  bool whole = false;
  if (skippable_start(start, &whole)) {
    if (whole) return Compression::kZstd;
    // Unlike a cut-short mark, 5f 2a at the end falls through to kNone.
    if (!at_end) return std::nullopt;
  }
  return Compression::kNone;
}

const char* format_name(Compression format) {
  switch (format) {
    case Compression::kGzip:
      return "gzip";
    case Compression::kXz:
      return "xz";
    case Compression::kZstd:
      return "zstd";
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
  return format == Compression::kNone ||
         (format == Compression::kGzip && kGzip) ||
         (format == Compression::kXz && kXz) ||
         (format == Compression::kZstd && kZstd);
}

std::string readable_formats() {
  std::vector<const char*> names;
  for (const Compression format :
       {Compression::kGzip, Compression::kXz, Compression::kZstd}) {
    if (format_readable(format)) names.push_back(format_name(format));
  }
  if (names.empty()) return "none";
  std::string text = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) {
    // Three names get ", " at i = 1 and " and " at i = 2; two get only " and ".
    text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace zq
