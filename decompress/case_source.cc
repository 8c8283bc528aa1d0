#include "decompress/case_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/case_reader.h"
#include "decompress/decoder.h"

namespace zq {
namespace {

// Compressed bytes read at a time, at least.
constexpr std::size_t kCompressedBlock = std::size_t{1} << 18;

// A plain file: the bytes read to tell its format, then the rest with
// read(2).
class PlainSource : public CaseSource {
 public:
  PlainSource(int fd, std::vector<char> start, std::size_t block_size,
              std::function<bool()> stop)
      : CaseSource(Compression::kNone),
        start_(std::move(start)),
        rest_(fd, block_size, std::move(stop)) {}

  int next(const char** data, std::size_t* size) override {
    if (!start_given_) {
      start_given_ = true;
      if (!start_.empty()) {
        *data = start_.data();
        *size = start_.size();
        return 0;
      }
    }
    return rest_.next(data, size);
  }

  int descriptor() const override {
    return start_given_ ? rest_.descriptor() : -1;
  }

 private:
  std::vector<char> start_;
  bool start_given_ = false;
  DescriptorSource rest_;
};

class DecompressingSource : public CaseSource {
 public:
  DecompressingSource(Compression format, int fd, bool waits,
                      std::vector<unsigned char> start, std::size_t got,
                      bool input_ended, std::size_t block_size,
                      std::function<bool()> stop)
      : CaseSource(format),
        fd_(fd),
        waits_(waits),
        decoder_(make_decoder(format)),
        in_(std::move(start)),
        in_end_(got),
        input_ended_(input_ended),
        out_(std::max<std::size_t>(block_size, 1)),
        read_(got),
        run_stop_(std::move(stop)) {
    if (waits_ && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
    }
  }
  ~DecompressingSource() override {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }
  DecompressingSource(const DecompressingSource&) = delete;
  DecompressingSource& operator=(const DecompressingSource&) = delete;

  int next(const char** data, std::size_t* size) override {
    unsigned char* const begin = out_.data();
    unsigned char* const end = begin + out_.size();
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
      // Where else it stops: the full block, or (on a pipe) what is
      // decoded, given before a wait for more.
      if ((step == 0 && out == end) ||
          (step == 0 && !ended_before && out != begin && waits_)) {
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
    *data = reinterpret_cast<const char*>(begin);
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

  int damage_after_the_end() const override { return held_failure_; }

  void cases_end_within(std::uint64_t bytes) override {
    cases_end_.store(bytes, std::memory_order_relaxed);
  }

  void stop_waiting() override {
    stop_ = true;
    if (wake_[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
    }
  }

 private:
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
      const ssize_t got =
          ::read(fd_, in_.data() + in_end_, in_.size() - in_end_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) input_ended_ = true;
      in_end_ += static_cast<std::size_t>(got);
      read_.fetch_add(static_cast<std::uint64_t>(got),
                      std::memory_order_relaxed);
      return 0;
    }
  }

  int fd_;
  bool waits_;  // a pipe, a FIFO, a terminal: poll before reading
  std::unique_ptr<Decoder> decoder_;
  std::vector<unsigned char> in_;  // compressed bytes read
  std::size_t in_pos_ = 0;         // the first not yet decoded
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
};

}  // namespace

bool check_compressed(Batch& batch, CaseSource& source, bool ok,
                      const std::function<bool()>& stop) {
  const std::string& name = batch.reader().name();
  if (ok) {
    const int damage = source.damage_in_this_member(stop);
    if (damage == 0) return true;
    batch.add_failure(read_failure_message(name, damage), true);
    return false;
  }
  // What the case file holds is named so: "NAME:LINE: ...", "NAME: ended
  // after ...". (Not a stop, nor a failure to read or write.)
  if (batch.file_failed() || batch.failure_of_a_file() ||
      batch.first_failure().compare(0, name.size() + 1, name + ":") != 0) {
    return false;
  }
  int damage = source.damage_in_this_member(stop);
  // A run that met the end of the bytes ("NAME: ended after ..."): they may
  // have ended at damage after the last member that ended.
  if (damage == 0 &&
      batch.first_failure().compare(0, name.size() + 2, name + ": ") == 0) {
    damage = source.damage_after_the_end();
  }
  if (damage != 0) {
    batch.replace_failures(read_failure_message(name, damage), true);
  }
  return false;
}

std::unique_ptr<CaseSource> open_case_source(
    int fd, const std::string& name, std::size_t block_size, std::string* error,
    const std::function<bool()>& stop) {
  // 0: the case reader's usual block.
  if (block_size == 0) block_size = CaseReader::kBlockSize;
  struct stat st {};
  const bool waits =
      fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  // Read as a block of the file would be, until the format is known.
  std::vector<char> start(std::max(block_size, kCompressedBlock));
  std::size_t got = 0;
  bool at_end = false;
  std::optional<Compression> format;
  while (!(format = format_of({start.data(), got}, at_end))) {
    std::size_t n = 0;
    const int failure =
        read_waiting(fd, start.data() + got, start.size() - got, stop, &n);
    if (failure != 0) {
      *error = read_failure_message(name, failure);
      return nullptr;
    }
    at_end = n == 0;
    got += n;
  }
  if (!format_readable(*format)) {
    *error = name + ": compressed with " + format_name(*format) +
             ", which this build of zq does not read";
    return nullptr;
  }
  if (*format == Compression::kNone) {
    start.resize(got);
    return std::make_unique<PlainSource>(fd, std::move(start), block_size,
                                         stop);
  }
  std::vector<unsigned char> compressed(start.begin(), start.end());
  return std::make_unique<DecompressingSource>(
      *format, fd, waits, std::move(compressed), got, at_end, block_size, stop);
}

}  // namespace zq
