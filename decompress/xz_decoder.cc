// xz through liblzma: streams one after another, each checked against its
// check field and followed by its stream padding (zero bytes, a multiple of
// four), as `xz -d` reads them; a stream's dictionary up to the limit that
// zstd's window has (kDecodeWindowLimit), refused before it is allocated.
// On more than one thread, liblzma's threaded decoder: the blocks of a
// stream whose block headers hold their sizes (as `xz -T` writes them) are
// decoded on that many threads at once, the others on one, as before.
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "decompress/decoder.h"
#include "read/byte_source.h"

namespace zq {
namespace {

// liblzma's limit on the decoder's memory: the largest dictionary allowed
// and the little that the decoder takes besides it.
constexpr std::uint64_t kMemoryLimit =
    std::uint64_t{kDecodeWindowLimit} + (std::uint64_t{1} << 20);

// The most threads that liblzma's threaded decoder takes.
constexpr int kMostThreads = 16384;

// What the threaded decoder may hold at once, its threads' dictionaries and
// their blocks' bytes in and out (about 40 MiB a thread for `xz -6`'s
// blocks): a quarter of the physical memory, as `xz -d -T0` allows itself,
// so that zq starts as many threads as xz would; 512 MiB where the memory
// is unknown, and at most a quarter of a 32-bit address space. Past it,
// blocks wait for the threads before them, or are decoded on one thread.
std::uint64_t threading_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t limit = std::uint64_t{512} << 20;
  if (pages > 0 && page_size > 0) {
    limit = static_cast<std::uint64_t>(pages) / 4 *
            static_cast<std::uint64_t>(page_size);
  }
  return std::min<std::uint64_t>(limit, SIZE_MAX / 4);
}

class XzDecoder : public Decoder {
 public:
  explicit XzDecoder(int threads)
      : threads_(static_cast<std::uint32_t>(
            std::clamp<int>(threads, 1, kMostThreads))) {
    start();
  }
  ~XzDecoder() override { lzma_end(&stream_); }
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  bool between_members() const override { return state_ == State::kBetween; }
  bool in_padding() const override { return state_ == State::kPadding; }

  int decode(const unsigned char** in, const unsigned char* in_end,
             unsigned char** out, unsigned char* out_end,
             bool input_ended) override {
    for (;;) {
      if (state_ == State::kPadding) {
        // Zero bytes, a multiple of four, then another stream or the end.
        while (*in != in_end && **in == 0) {
          ++*in;
          ++padding_;
        }
        const bool bad = padding_ % 4 != 0;
        if (*in == in_end) {
          if (!input_ended) return 0;
          return bad ? kDataCorrupt : kDecodedAll;
        }
        if (bad) return kDataCorrupt;
        state_ = State::kBetween;
        return kMemberEnded;
      }
      if (state_ == State::kBetween) {
        // Another stream, or bytes that are not xz data.
        const auto left = static_cast<std::size_t>(in_end - *in);
        if (left == 0) return input_ended ? kDecodedAll : 0;
        static const unsigned char kMark[] = {0xfd, '7', 'z', 'X', 'Z', 0};
        for (std::size_t i = 0; i < left && i < sizeof kMark; ++i) {
          if ((*in)[i] != kMark[i]) return kDataAfterTheEnd;
        }
        if (left < sizeof kMark) return input_ended ? kDataEndsEarly : 0;
        lzma_end(&stream_);
        stream_ = LZMA_STREAM_INIT;
        start();
      }
      stream_.next_in = *in;
      stream_.avail_in = static_cast<std::size_t>(in_end - *in);
      stream_.next_out = *out;
      stream_.avail_out = static_cast<std::size_t>(out_end - *out);
      const lzma_ret result =
          lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
      *in = stream_.next_in;
      *out = stream_.next_out;
      switch (result) {
        case LZMA_OK:
          return 0;
        case LZMA_STREAM_END:
          state_ = State::kPadding;
          padding_ = 0;
          continue;
        case LZMA_BUF_ERROR:
          return input_ended ? kDataEndsEarly : 0;
        case LZMA_MEM_ERROR:
          throw std::bad_alloc();
        case LZMA_MEMLIMIT_ERROR:
          return kDataNeedsTooMuchMemory;
        case LZMA_OPTIONS_ERROR:
          return kDataUnsupported;
        default:  // LZMA_FORMAT_ERROR, LZMA_DATA_ERROR (a failed check too)
          return kDataCorrupt;
      }
    }
  }

 private:
  enum class State { kStream, kPadding, kBetween };

  void start() {
    state_ = State::kStream;
    if (threads_ == 1) {
      if (lzma_stream_decoder(&stream_, kMemoryLimit, 0) != LZMA_OK) {
        throw std::bad_alloc();
      }
      return;
    }
    // No flags: it stops at the stream's end, as the one-thread decoder
    // does, for the padding and the next stream to be read here; and it
    // gives every byte decoded before damage, not failing fast.
    lzma_mt options{};
    options.threads = threads_;
    options.timeout = 0;
    options.memlimit_threading = threading_memory_limit();
    // Made with a stop limit as high, which liblzma holds the threads'
    // limit to; then the stop limit set to the one-thread decoder's: each
    // block's dictionary is held to it (LZMA_MEMLIMIT_ERROR, before it is
    // allocated), and the threads to theirs.
    options.memlimit_stop = options.memlimit_threading;
    if (lzma_stream_decoder_mt(&stream_, &options) != LZMA_OK) {
      throw std::bad_alloc();
    }
    if (lzma_memlimit_set(&stream_, kMemoryLimit) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }

  std::uint32_t threads_;  // 1: the one-thread decoder
  lzma_stream stream_ = LZMA_STREAM_INIT;
  State state_ = State::kStream;
  std::uint64_t padding_ = 0;  // zero bytes after the stream
};

}  // namespace

std::unique_ptr<Decoder> xz_decoder(int threads) {
  return std::make_unique<XzDecoder>(threads);
}

}  // namespace zq
