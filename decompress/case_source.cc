#include "decompress/case_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decompress/decoder.h"
#include "read/case_reader.h"

namespace zq {
namespace {

// Compressed bytes read at a time, at least.
constexpr std::size_t kCompressedBlock = std::size_t{1} << 18;

// The bytes a case source reads, as they are: a descriptor's, with read(2),
// or another source's (a caller's file without one), the part of its last
// bytes not yet taken held for the next read.
class RawBytes {
 public:
  RawBytes(int fd, std::function<bool()> stop)
      : fd_(fd), stop_(std::move(stop)) {}
  explicit RawBytes(std::unique_ptr<ByteSource> source)
      : source_(std::move(source)) {}

  // Reads up to `size` bytes into `buffer`, *got set to what it read (0 at
  // the end). Returns 0 or the failure.
  int read(char* buffer, std::size_t size, std::size_t* got) {
    if (source_ == nullptr) return read_waiting(fd_, buffer, size, stop_, got);
    *got = 0;
    if (held_size_ == 0) {
      const int failure = source_->next(&held_, &held_size_);
      if (failure != 0) return failure;
    }
    *got = std::min(size, held_size_);
    std::memcpy(buffer, held_, *got);
    held_ += *got;
    held_size_ -= *got;
    return 0;
  }

  // The bytes that follow: what is held first, then the rest as it comes.
  int next(const char** data, std::size_t* size) {
    if (held_size_ > 0) {
      *data = held_;
      *size = held_size_;
      held_size_ = 0;
      return 0;
    }
    return source_->next(data, size);
  }

  // The descriptor that the bytes not yet taken may be read from.
  int descriptor() const {
    if (source_ == nullptr) return fd_;
    return held_size_ == 0 ? source_->descriptor() : -1;
  }

  void stop_waiting() {
    if (source_ != nullptr) source_->stop_waiting();
  }

  // The source that reads a plain file's rest: read(2) on the descriptor,
  // or this one.
  bool has_source() const { return source_ != nullptr; }

 private:
  int fd_ = -1;
  std::function<bool()> stop_;
  std::unique_ptr<ByteSource> source_;
  const char* held_ = nullptr;
  std::size_t held_size_ = 0;
};

// A plain file: the bytes read to tell its format, then the rest with
// read(2), or from the source they were read from.
class PlainSource : public CaseSource {
 public:
  PlainSource(std::vector<char> start, RawBytes raw, std::size_t block_size,
              std::function<bool()> stop)
      : CaseSource(Compression::kNone),
        start_(std::move(start)),
        raw_(std::move(raw)) {
    if (!raw_.has_source()) {
      rest_ = std::make_unique<DescriptorSource>(raw_.descriptor(), block_size,
                                                 std::move(stop));
    }
  }

  int next(const char** data, std::size_t* size) override {
    if (!start_given_) {
      start_given_ = true;
      if (!start_.empty()) {
        *data = start_.data();
        *size = start_.size();
        return 0;
      }
    }
    return rest_ != nullptr ? rest_->next(data, size) : raw_.next(data, size);
  }

  int descriptor() const override {
    return start_given_ ? raw_.descriptor() : -1;
  }

  void stop_waiting() override { raw_.stop_waiting(); }

 private:
  std::vector<char> start_;
  bool start_given_ = false;
  RawBytes raw_;
  std::unique_ptr<DescriptorSource> rest_;  // null: read from raw_
};

class DecompressingSource : public CaseSource {
 public:
  DecompressingSource(Compression format, RawBytes raw, bool waits,
                      PageAlignedBytes<unsigned char> start, std::size_t got,
                      bool input_ended, std::size_t block_size,
                      std::function<bool()> stop, int threads,
                      bool between_members = false)
      : CaseSource(format),
        raw_(std::move(raw)),
        fd_(raw_.has_source() ? -1 : raw_.descriptor()),
        waits_(waits),
        decoder_(make_decoder(format, threads)),
        in_(std::move(start)),
        in_end_(got),
        input_ended_(input_ended),
        out_(std::max<std::size_t>(block_size, 1)),
        read_(got),
        run_stop_(std::move(stop)) {
    if (waits_ && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    if (between_members) {
      // As just after a member's end, all of its bytes given.
      decoder_->start_between_members();
      at_member_end_ = true;
      member_ended_ = true;
    }
  }
  ~DecompressingSource() override {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }
  DecompressingSource(const DecompressingSource&) = delete;
  DecompressingSource& operator=(const DecompressingSource&) = delete;

  int next(const char** data, std::size_t* size) override {
    *data = reinterpret_cast<const char*>(out_.data());
    return decode_into(out_.data(), out_.size(), size);
  }

  bool makes_into() const override { return true; }

  std::size_t preferred_block() const override {
    return decoder_->block_size();
  }

  int next_into(char* buffer, std::size_t room, std::size_t* size) override {
    return decode_into(reinterpret_cast<unsigned char*>(buffer), room, size);
  }

  // Decodes the next bytes into `begin`, of `room` bytes, as next() gives
  // them: *size set to how many.
  int decode_into(unsigned char* begin, std::size_t room, std::size_t* size) {
    unsigned char* const end = begin + room;
    unsigned char* out = begin;
    // Whether the bytes given end where a member ends: given before, or
    // now, for a member's bytes are never given with the next one's, so
    // that the run's last case tells the member to check.
    bool after_member_end = at_member_end_;
    bool ended_at_member = false;
    while (failure_ == 0 && !ended_ && !padding_unseen_) {
      const bool ended_before = input_ended_;
      const unsigned char* in = in_.data() + in_pos_;
      const unsigned char* const in_before = in;
      unsigned char* const out_before = out;
      const int step =
          decoder_->decode(&in, in_.data() + in_end_, &out, end, input_ended_);
      in_pos_ = static_cast<std::size_t>(in - in_.data());
      if (step == Decoder::kMemberEnded) {
        if (out != begin || to_member_end_) {
          ended_at_member = true;
          break;
        }
        after_member_end = true;  // the member gave nothing now
        continue;
      }
      // Where else it stops: the full block, a block that a decoder leaves
      // for the next room (decoded there in place, not copied through the
      // decoder's own buffer), or (on a pipe) what is
      // decoded, given before a wait for more; bytes already there are
      // read first, for a decoder on threads of its own (xz's) decodes
      // ahead only as far as it has been given bytes.
      if ((step == 0 &&
           (out == end || (out != begin && static_cast<std::size_t>(end - out) <
                                               decoder_->room_wanted()))) ||
          (step == 0 && !ended_before && out != begin && waits_ &&
           !bytes_ready())) {
        break;
      }
      int failure = 0;
      if (step == Decoder::kDecodedAll) {
        ended_ = true;
      } else if (step != 0) {
        failure = step;
      } else if (ended_before) {
        // Told that nothing follows, it can only go on or end.
        if (in == in_before && out == out_before) failure = kDataEndsEarly;
      } else {
        failure = read_more();
      }
      if (failure < 0 &&
          (decoder_->in_padding() || (after_member_end && out == begin))) {
        // Damage in the padding that ends a member, all of whose bytes are
        // given, or after a member's end before the next gave a byte: the
        // bytes end here, and the damage is held for the run to name if it
        // needed more (damage_after_the_end) and, in padding, for the
        // member's check.
        held_failure_ = failure;
        held_in_padding_ = decoder_->in_padding();
        ended_ = true;
        break;
      }
      failure_ = failure;
    }
    at_member_end_ = ended_at_member || (after_member_end && out == begin);
    *size = static_cast<std::size_t>(out - begin);
    given_ += *size;
    if (at_member_end_) {
      member_ended_ = true;
      last_member_end_ = given_;
    }
    return *size > 0 ? 0 : failure_;
  }

  std::uint64_t compressed_bytes_read() const override {
    return read_.load(std::memory_order_relaxed);
  }

  int damage_in_this_member(const std::function<bool()>& stop) override {
    if (judged_) return judged_in_member_;
    // The member where the counted cases end has ended, read ahead of them.
    if (member_ended_ &&
        cases_end_.load(std::memory_order_relaxed) <= last_member_end_) {
      return 0;
    }
    if (held_failure_ != 0) return held_in_padding_ ? held_failure_ : 0;
    // The bytes given end where a member ends.
    if (at_member_end_) return 0;
    // The run's stop taken back: its wake-up bytes drained too.
    stop_ = false;
    char drained[64];
    while (wake_[0] >= 0 && read(wake_[0], drained, sizeof drained) > 0) {
    }
    if (failure_ == ECANCELED) failure_ = 0;
    asked_ = &stop;
    to_member_end_ = true;
    const char* data = nullptr;
    std::size_t size = 0;
    while (failure_ == 0 && !ended_ && !padding_unseen_ && !at_member_end_ &&
           !decoder_->between_members()) {
      next(&data, &size);
    }
    asked_ = nullptr;
    to_member_end_ = false;
    if (held_failure_ != 0) return held_in_padding_ ? held_failure_ : 0;
    return failure_ < 0 ? failure_ : 0;
  }

  int damage_after_the_end() const override {
    return judged_ ? judged_after_end_ : held_failure_;
  }

  int compressed_descriptor() const override { return waits_ ? -1 : fd_; }

  void judged(int in_this_member, int after_the_end) override {
    judged_ = true;
    judged_in_member_ = in_this_member;
    judged_after_end_ = after_the_end;
  }

  void cases_end_within(std::uint64_t bytes) override {
    cases_end_.store(bytes, std::memory_order_relaxed);
  }

  void stop_waiting() override {
    stop_ = true;
    raw_.stop_waiting();
    if (wake_[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
    }
  }

 private:
  // Whether a read of the pipe would take bytes without waiting (never for
  // another source's bytes, which are not polled).
  bool bytes_ready() const {
    if (fd_ < 0) return false;
    pollfd polled{fd_, POLLIN, 0};
    return poll(&polled, 1, 0) > 0 && (polled.revents & POLLIN) != 0;
  }

  // Reads more compressed bytes after those not yet decoded. Returns 0
  // (input_ended_ set at the end of the file) or the failure.
  int read_more() {
    std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
    in_end_ -= in_pos_;
    in_pos_ = 0;
    // A decoder takes all it can: a full buffer it cannot use is damage.
    if (in_end_ == in_.size()) return kDataCorrupt;
    if (waits_ && to_member_end_ && decoder_->in_padding()) {
      // The member's data and check have ended: its padding is judged by
      // the bytes there, never waited for.
      pollfd polled{fd_, POLLIN, 0};
      if (poll(&polled, 1, 0) <= 0 || polled.revents == 0) {
        padding_unseen_ = true;
        return 0;
      }
    }
    for (;;) {
      if (stop_) return ECANCELED;
      if (waits_) {
        // With no wake-up pipe, or a caller to ask, the stop is looked at a
        // few times a second.
        const std::function<bool()>* const asker =
            asked_ != nullptr ? asked_ : &run_stop_;
        const bool ask = static_cast<bool>(*asker);
        pollfd polled[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(polled, wake_[0] >= 0 ? 2 : 1,
                               wake_[0] >= 0 && !ask ? -1 : 100);
        if (ready < 0 && errno != EINTR) return errno;
        if (ask && (*asker)()) stop_ = true;
        if (stop_) return ECANCELED;
        if (ready <= 0 || polled[0].revents == 0) continue;
      }
      std::size_t got = 0;
      if (raw_.has_source()) {
        // Another source's bytes: it waits for them itself.
        const int failure =
            raw_.read(reinterpret_cast<char*>(in_.data()) + in_end_,
                      in_.size() - in_end_, &got);
        if (failure != 0) return failure;
      } else {
        const ssize_t n =
            ::read(fd_, in_.data() + in_end_, in_.size() - in_end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        got = static_cast<std::size_t>(n);
      }
      if (got == 0) input_ended_ = true;
      in_end_ += got;
      read_.fetch_add(static_cast<std::uint64_t>(got),
                      std::memory_order_relaxed);
      return 0;
    }
  }

  RawBytes raw_;
  int fd_;      // -1: read from raw_'s source
  bool waits_;  // a pipe, a FIFO, a terminal: poll before reading
  std::unique_ptr<Decoder> decoder_;
  PageAlignedBytes<unsigned char> in_;  // compressed bytes read
  std::size_t in_pos_ = 0;              // the first not yet decoded
  std::size_t in_end_;
  bool input_ended_;
  std::vector<unsigned char> out_;
  int failure_ = 0;  // once it has stopped
  bool ended_ = false;
  std::atomic<std::uint64_t> read_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};  // written to stop a wait in poll
  const std::function<bool()>* asked_ = nullptr;  // a caller's stop
  std::function<bool()> run_stop_;  // asked while a read waits, when set
  bool to_member_end_ = false;      // next() stops where a member ends
  // Whether the bytes given end where a member ended, none of the next given.
  bool at_member_end_ = false;
  std::uint64_t given_ = 0;  // the decoded bytes given
  // Where the last member that has ended ends, among the bytes given.
  bool member_ended_ = false;
  std::uint64_t last_member_end_ = 0;
  // Where the counted cases end, when told (cases_end_within).
  std::atomic<std::uint64_t> cases_end_{UINT64_MAX};
  // The damage that the bytes given ended at, once given.
  int held_failure_ = 0;
  bool held_in_padding_ = false;
  // On a pipe, the member's padding not waited for: no more bytes were
  // there when its check was asked for.
  bool padding_unseen_ = false;
  // Judged by the run from other sources of the file (judged()).
  bool judged_ = false;
  int judged_in_member_ = 0;
  int judged_after_end_ = 0;
};

// A regular file's bytes from an offset on, read with pread(2).
class OffsetBytes : public ByteSource {
 public:
  OffsetBytes(int fd, off_t offset) : fd_(fd), at_(offset) {}

  int next(const char** data, std::size_t* size) override {
    *size = 0;
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), at_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      at_ += got;
      *data = buffer_.data();
      *size = static_cast<std::size_t>(got);
      return 0;
    }
  }

 private:
  const int fd_;
  off_t at_;
  std::vector<char> buffer_ = std::vector<char>(kCompressedBlock);
};

}  // namespace

int damage_to_report(CaseSource& source, bool ok, bool fault, bool ended,
                     const std::function<bool()>& stop) {
  if (!ok && !fault) return 0;
  const int damage = source.damage_in_this_member(stop);
  // Bytes that ended early may have ended at damage after the last member.
  if (damage == 0 && ended) return source.damage_after_the_end();
  return damage;
}

namespace {

// The source of the bytes `raw` reads, by the format their start shows.
std::unique_ptr<CaseSource> open_raw(RawBytes raw, bool waits,
                                     const std::string& name,
                                     std::size_t block_size, Failure* error,
                                     const std::function<bool()>& stop,
                                     int threads) {
  // 0: the case reader's usual block.
  if (block_size == 0) block_size = CaseReader::kBlockSize;
  // Read as a block of the file would be, until the format is known.
  std::vector<char> start(std::max(block_size, kCompressedBlock));
  std::size_t got = 0;
  bool at_end = false;
  std::optional<Compression> format;
  while (!(format = format_of({start.data(), got}, at_end))) {
    std::size_t n = 0;
    const int failure = raw.read(start.data() + got, start.size() - got, &n);
    if (failure != 0) {
      *error = read_failure(name, failure);
      return nullptr;
    }
    at_end = n == 0;
    got += n;
  }
  if (!format_readable(*format)) {
    *error = unread_format_failure(name, *format);
    return nullptr;
  }
  if (*format == Compression::kNone) {
    start.resize(got);
    return std::make_unique<PlainSource>(std::move(start), std::move(raw),
                                         block_size, stop);
  }
  PageAlignedBytes<unsigned char> compressed(start.begin(), start.end());
  return std::make_unique<DecompressingSource>(
      *format, std::move(raw), waits, std::move(compressed), got, at_end,
      block_size, stop, threads);
}

}  // namespace

std::unique_ptr<CaseSource> open_case_source(int fd, const std::string& name,
                                             std::size_t block_size,
                                             Failure* error,
                                             const std::function<bool()>& stop,
                                             int threads) {
  struct stat st {};
  const bool waits =
      fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  return open_raw(RawBytes(fd, stop), waits, name, block_size, error, stop,
                  threads);
}

std::unique_ptr<CaseSource> open_member_source(int fd, off_t offset,
                                               Compression format,
                                               std::size_t block_size) {
  if (block_size == 0) block_size = CaseReader::kBlockSize;
  RawBytes raw(std::make_unique<OffsetBytes>(fd, offset));
  return std::make_unique<DecompressingSource>(
      format, std::move(raw), false,
      PageAlignedBytes<unsigned char>(std::max(block_size, kCompressedBlock)),
      0, false, block_size, std::function<bool()>{}, 1, offset > 0);
}

std::unique_ptr<CaseSource> open_case_source(std::unique_ptr<ByteSource> raw,
                                             const std::string& name,
                                             std::size_t block_size,
                                             Failure* error, int threads) {
  return open_raw(RawBytes(std::move(raw)), false, name, block_size, error, {},
                  threads);
}

}  // namespace zq
