#include "decompress/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/compress.h"

namespace zq {
namespace {

// Lines of numbers that compress about as cases do: a few bytes of output
// per byte of input, so that a frame or member spans many of a decoder's
// blocks.
std::string number_lines(std::size_t size) {
  std::string text;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text += std::to_string(state % 100000) + ' ' +
            std::to_string((state >> 20) % 1000) + '\n';
  }
  text.resize(size);
  return text;
}

// Bytes that do not compress: stored in blocks as they are.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

struct Decoded {
  std::string bytes;
  int step = 0;  // the last step: kDecodedAll or the failure
};

// Decodes all of `data`, given at once (or `piece` bytes more a call), with
// `room` bytes of output a call.
Decoded decode_all(Compression format, const std::string& data,
                   std::size_t room, std::size_t piece = 0) {
  const std::unique_ptr<Decoder> decoder = make_decoder(format);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* const data_end = in + data.size();
  const unsigned char* in_end = piece == 0 ? data_end : in;
  std::vector<unsigned char> out(room);
  Decoded result;
  for (;;) {
    if (in == in_end && in_end != data_end) {
      in_end += std::min(piece, static_cast<std::size_t>(data_end - in_end));
    }
    unsigned char* o = out.data();
    const unsigned char* const in_before = in;
    result.step =
        decoder->decode(&in, in_end, &o, out.data() + room, in_end == data_end);
    result.bytes.append(reinterpret_cast<const char*>(out.data()),
                        static_cast<std::size_t>(o - out.data()));
    if (result.step < 0 || result.step == Decoder::kDecodedAll) break;
    if (result.step == 0 && o == out.data() && in == in_before) {
      ADD_FAILURE() << "no progress";
      break;
    }
  }
  return result;
}

// Damage inside a member, several of its decoder's blocks after its start,
// the members before it whole: every byte decoded before the failure is
// given, the same bytes whatever room the output has (a decoder that gave
// a block out and failed on the next in one call, telling neither, lost
// the block, or the whole member where all of it fitted in the room); of
// blocks decoded and of blocks stored.
TEST(DecoderTest, TheSameBytesBeforeDamageWhateverTheRoom) {
  const std::size_t piece = 1000003;
  struct Row {
    const char* what;
    std::string text;
  };
  const Row rows[] = {{"numbers", number_lines(3 * piece)},
                      {"random bytes", random_bytes(3 * piece)}};
  for (const Row& row : rows) {
    const std::string& text = row.text;
    for (const Compression format : testing::readable_compressed_formats()) {
      std::string data;
      std::size_t last_start = 0;
      for (std::size_t from = 0; from < text.size(); from += piece) {
        last_start = data.size();
        data += testing::compressed(format, text.substr(from, piece));
      }
      const std::string name =
          std::string(format_name(format)) + " of " + row.what;
      // Three quarters into the last member.
      std::string damaged = data;
      damaged[last_start + (damaged.size() - last_start) * 3 / 4] ^= 0x10;
      const Decoded whole = decode_all(format, data, std::size_t{8} << 20);
      EXPECT_EQ(whole.step, Decoder::kDecodedAll) << name;
      EXPECT_TRUE(whole.bytes == text) << name;
      const Decoded large = decode_all(format, damaged, std::size_t{8} << 20);
      EXPECT_LT(large.step, 0) << name;
      for (const std::size_t room :
           {std::size_t{1}, std::size_t{1} << 10, std::size_t{1} << 17}) {
        const Decoded small = decode_all(format, damaged, room);
        EXPECT_EQ(small.step, large.step) << name << " room " << room;
        EXPECT_EQ(small.bytes.size(), large.bytes.size())
            << name << " room " << room;
        EXPECT_TRUE(small.bytes == large.bytes) << name << " room " << room;
      }
      // The members before the damaged one, whole.
      ASSERT_GE(large.bytes.size(), 2 * piece) << name;
      EXPECT_TRUE(large.bytes.compare(0, 2 * piece, text, 0, 2 * piece) == 0)
          << name;
    }
  }
}

// An lz4 frame whose third block's header is damaged (a size past the
// frame's block size), or its data: the two blocks before it are given,
// and nothing after, whatever the room (a call that decoded a block in
// place and then read the next block's header failed having given it,
// telling nothing of it).
TEST(DecoderTest, Lz4BlocksBeforeADamagedBlockGivenWhateverTheRoom) {
  const std::string text = number_lines(std::size_t{3} << 20);
  const std::string data = testing::compressed(Compression::kLz4, text);
  // The frame's header: magic, flags, block size byte, its content size and
  // dictionary id where the flags have them, then its checksum byte.
  ASSERT_GT(data.size(), 7u);
  const auto flags = static_cast<unsigned char>(data[4]);
  const bool block_checksums = (flags & 0x10) != 0;
  std::size_t at =
      4 + 2 + ((flags & 0x08) != 0 ? 8 : 0) + ((flags & 0x01) != 0 ? 4 : 0) + 1;
  const std::size_t block =
      std::size_t{1} << (8 +
                         2 * ((static_cast<unsigned char>(data[5]) >> 4) & 7));
  auto size_at = [&data](std::size_t i) {
    std::uint32_t size = 0;
    for (int b = 3; b >= 0; --b) {
      size = size << 8 | static_cast<unsigned char>(data[i + b]);
    }
    return size;
  };
  for (int blocks = 0; blocks < 2; ++blocks) {
    ASSERT_LT(at + 4, data.size());
    const std::uint32_t size = size_at(at);
    ASSERT_EQ(size & 0x80000000U, 0u) << "a block stored as it is";
    at += 4 + size + (block_checksums ? 4 : 0);
  }
  ASSERT_LT(at + 8, data.size());
  ASSERT_NE(size_at(at), 0u) << "fewer than three blocks";
  struct Row {
    const char* what;
    std::size_t where;
    unsigned char value;
  };
  const Row rows[] = {{"header", at + 2, 0x7f}, {"data", at + 4, 0xff}};
  for (const Row& row : rows) {
    std::string damaged = data;
    damaged[row.where] = static_cast<char>(row.value);
    const Decoded large = decode_all(Compression::kLz4, damaged, 4 * block);
    EXPECT_LT(large.step, 0) << row.what;
    EXPECT_EQ(large.bytes.size(), 2 * block) << row.what;
    EXPECT_TRUE(large.bytes == text.substr(0, 2 * block)) << row.what;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}}) {
      for (const std::size_t room : {std::size_t{1}, std::size_t{1} << 10,
                                     block, block + 1, std::size_t{8} << 20}) {
        const Decoded other =
            decode_all(Compression::kLz4, damaged, room, piece);
        EXPECT_EQ(other.step, large.step)
            << row.what << " room " << room << " piece " << piece;
        EXPECT_TRUE(other.bytes == large.bytes)
            << row.what << " room " << room << " piece " << piece << ": "
            << other.bytes.size();
      }
    }
  }
}

}  // namespace
}  // namespace zq
