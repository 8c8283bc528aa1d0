#include "parallel/unit_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "decompress/case_source.h"
#include "decompress/decoder.h"
#include "parallel/case_tokens.h"
#include "parallel/part.h"
#include "run/process_state.h"

namespace zq {
namespace {

constexpr std::size_t kInputBlock = std::size_t{1} << 20;
constexpr std::size_t kFirstOutput = std::size_t{1} << 20;
// What the decoding source of a tail gives at a time.
constexpr std::size_t kTailBlock = std::size_t{1} << 16;

// The counts of bytes counted from a space before them, `first` the first,
// made those after `before`.
TokenCounts after_byte(TokenCounts counts, char first, char before) {
  const TokenCounts from_space = count_tokens(&first, &first + 1, ' ');
  const TokenCounts from_before = count_tokens(&first, &first + 1, before);
  counts.tokens = counts.tokens - from_space.tokens + from_before.tokens;
  counts.lines = counts.lines - from_space.lines + from_before.lines;
  return counts;
}

// A part's bytes: from its start to its unit's end, then on through the
// file from the next unit's start with a decoding source of its own
// (decompress/case_source.h), for as long as its reader asks, until the run
// ends. With no bytes of its own, it reads its unit from the start with that
// source, first passing the bytes and tokens that are not the part's.
class TailedSource : public ByteSource {
 public:
  TailedSource(const char* first, const char* last, int fd, off_t tail_at,
               Compression format, const OrderedAnswers& answers)
      : first_(first),
        last_(last),
        fd_(fd),
        tail_at_(tail_at),
        format_(format),
        answers_(answers) {}

  int next(const char** data, std::size_t* size) override {
    *size = 0;
    if (first_ != last_) {
      *data = first_;
      *size = static_cast<std::size_t>(last_ - first_);
      first_ = last_;
      return 0;
    }
    if (held_ != 0) return held_;
    if (answers_.ended()) return ECANCELED;
    return from_tail(data, size);
  }

  // Passes `bytes` bytes of the tail, then `tokens` token starts after
  // them, the byte before them `before` (or the last byte passed), so that
  // the next bytes start at a token; *counts are those of the bytes passed
  // after the first `bytes`. A failure, or the end, met on the way is what
  // next() then gives.
  void pass(std::uint64_t bytes, std::uint64_t tokens, char before,
            TokenCounts* counts) {
    for (;;) {
      const char* data = nullptr;
      std::size_t size = 0;
      const int failure = from_tail(&data, &size);
      if (size == 0) {
        held_ = failure;
        return;
      }
      const char* at = data;
      const char* const end = data + size;
      if (bytes > 0) {
        const std::size_t skip =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size));
        bytes -= skip;
        at += skip;
        before = at[-1];
        if (at == end) continue;
      }
      TokenCounts seen;
      const char* start = find_token(at, end, before, tokens, &seen);
      *counts += seen;
      if (start != nullptr) {
        first_ = start;
        last_ = end;
        return;
      }
      tokens -= count_tokens(at, end, before).tokens;
      before = end[-1];
    }
  }

  // The damage the tail's source is to report, once the part is read:
  // where it answered the run's last case, the cases end just after the
  // byte that ended its last token, `unread` bytes before the end of those
  // given; none where the part never read on past its unit.
  std::pair<int, int> damage(bool last_answered, std::size_t unread) {
    if (tail_ == nullptr) return {0, 0};
    if (last_answered && unread > 0) {
      if (tail_given_ < unread) return {0, 0};
      tail_->cases_end_within(tail_given_ - unread + 1);
    }
    return {tail_->damage_in_this_member({}), tail_->damage_after_the_end()};
  }

 private:
  int from_tail(const char** data, std::size_t* size) {
    if (tail_ == nullptr) {
      tail_ = open_member_source(fd_, tail_at_, format_, kTailBlock);
    }
    const int failure = tail_->next(data, size);
    tail_given_ += *size;
    return failure;
  }

  const char* first_;
  const char* last_;
  const int fd_;
  const off_t tail_at_;
  const Compression format_;
  const OrderedAnswers& answers_;
  std::unique_ptr<CaseSource> tail_;
  std::uint64_t tail_given_ = 0;
  int held_ = 0;  // met while passing bytes: what next() gives
};

}  // namespace

UnitRun::UnitRun(int fd, Compression format, std::vector<CompressedUnit> units,
                 std::string name, std::uint64_t start, long line, int n,
                 const Solver& solver, OrderedAnswers& answers)
    : fd_(fd),
      format_(format),
      units_(std::move(units)),
      end_(units_.back().offset + units_.back().size),
      name_(std::move(name)),
      start_(start),
      line_(line),
      n_(static_cast<std::uint64_t>(n)),
      solver_(solver),
      answers_(answers) {
  at_frontier_.line = line_;
}

bool UnitRun::start(WorkerThreads& workers, int* error) {
  const std::uint64_t wanted =
      std::min<std::uint64_t>(units_.size(), workers.most());
  for (std::uint64_t i = 0; i < wanted; ++i) {
    if (!workers.add([this] { work(); }, error)) return i > 0;
  }
  return true;
}

int UnitRun::damage_in_this_member() const {
  return damage_.empty() ? 0 : damage_.begin()->second.first;
}

int UnitRun::damage_after_the_end() const {
  return damage_.empty() ? 0 : damage_.begin()->second.second;
}

void UnitRun::work() {
  use_default_floating_point();
  try {
    std::vector<unsigned char> in;
    std::vector<char> out;
    for (;;) {
      const std::uint64_t k = next_unit_++;
      if (k >= units_.size()) return;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (k > last_needed_) return;
      }
      if (!answers_.wait_for_room(k)) return;
      std::size_t first = 0;
      const Decoded decoded = decode(k, &in, &out, &first);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        decoded_[k] = decoded;
        advance();
      }
      placed_.notify_all();
      Known known;
      switch (place_of(k, &known)) {
        case Place::kNotNeeded:
          return;
        case Place::kOffChain:
          answers_.put(k, true, PartAnswers{}, false);
          break;
        case Place::kOnChain:
          answer_unit(k, decoded, out, first, known);
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    answers_.halt(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    answers_.halt(Failure::of_kind(FailureKind::kOther, e.what()));
  }
}

UnitRun::Decoded UnitRun::decode(std::uint64_t k,
                                 std::vector<unsigned char>* in,
                                 std::vector<char>* out, std::size_t* first) {
  Decoded result;
  std::unique_ptr<Decoder> decoder = make_decoder(format_);
  if (k > 0) decoder->start_between_members();
  // Its size is kept from unit to unit: the bytes decoded are counted here.
  if (out->size() < kFirstOutput) out->resize(kFirstOutput);
  if (in->size() < kInputBlock) in->resize(kInputBlock);
  std::size_t given = 0;  // decoded bytes in *out
  off_t at = units_[k].offset;
  std::uint64_t unit = k;  // the unit whose bytes are being decoded
  const unsigned char* pos = in->data();
  const unsigned char* in_end = in->data();
  bool whole = false;
  for (;;) {
    const off_t boundary =
        unit + 1 < units_.size() ? units_[unit + 1].offset : end_;
    if (pos == in_end) {
      if (at == boundary) {
        // Every byte up to the next unit taken: whole where the last member
        // ended here, and every byte decoded given.
        if (decoder->between_members()) {
          whole = true;
          break;
        }
        if (out->size() - given > 0) {
          unsigned char* o =
              reinterpret_cast<unsigned char*>(out->data()) + given;
          unsigned char* const o_before = o;
          const int step = decoder->decode(
              &pos, in_end, &o,
              reinterpret_cast<unsigned char*>(out->data()) + out->size(),
              false);
          given += static_cast<std::size_t>(o - o_before);
          if (step < 0) break;
          if (o != o_before || decoder->between_members()) continue;
        } else {
          // No room to give what it holds.
          if (out->size() >= kMostDecoded) break;
          out->resize(std::min(2 * out->size(), kMostDecoded));
          continue;
        }
        // The member goes on past the unit's end: its start was a member's
        // data, and the unit is this one's.
        if (boundary == end_ || unit + 1 - k >= answers_.window() / 2) break;
        ++unit;
        continue;
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<off_t>(boundary - at, static_cast<off_t>(in->size())));
      ssize_t got = 0;
      do {
        got = ::pread(fd_, in->data(), want, at);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) break;  // the one decoding source finds what is wrong
      at += got;
      bytes_read_ += static_cast<std::uint64_t>(got);
      pos = in->data();
      in_end = in->data() + got;
    }
    if (given == out->size()) {
      if (out->size() >= kMostDecoded) break;
      out->resize(std::min(2 * out->size(), kMostDecoded));
    }
    unsigned char* o = reinterpret_cast<unsigned char*>(out->data()) + given;
    unsigned char* const o_before = o;
    const int step = decoder->decode(
        &pos, in_end, &o,
        reinterpret_cast<unsigned char*>(out->data()) + out->size(), false);
    given += static_cast<std::size_t>(o - o_before);
    if (step < 0 || step == Decoder::kDecodedAll) break;
  }
  // Unit 0's bytes before `start` are the count's reader's.
  *first = k == 0 ? static_cast<std::size_t>(start_) : 0;
  if (!whole || *first > given || (k == 0 && *first == 0)) return result;
  result.whole = true;
  result.next = unit + 1;
  result.size = given;
  const char* const bytes = out->data() + *first;
  const char* const bytes_end = out->data() + given;
  result.empty = bytes == bytes_end;
  if (given > 0) result.last = bytes_end[-1];
  if (!result.empty) {
    result.first = *bytes;
    result.counts =
        count_tokens(bytes, bytes_end, k == 0 ? out->data()[*first - 1] : ' ');
  }
  return result;
}

void UnitRun::advance() {
  decoded_.erase(decoded_.begin(), decoded_.lower_bound(frontier_));
  while (frontier_ < units_.size()) {
    const auto it = decoded_.find(frontier_);
    if (it == decoded_.end()) break;
    const Decoded& d = it->second;
    Known known = at_frontier_;
    if (!d.whole) {
      // Answered from here by one source: nothing after it is.
      known_[frontier_] = known;
      last_needed_ = std::min(last_needed_, frontier_);
      break;
    }
    known.own = d.empty || frontier_ == 0
                    ? d.counts
                    : after_byte(d.counts, d.first, known.before);
    known_[frontier_] = known;
    at_frontier_.tokens += known.own.tokens;
    at_frontier_.line += static_cast<long>(known.own.lines);
    if (!d.empty || frontier_ == 0) at_frontier_.before = d.last;
    const std::uint64_t next = d.next;
    decoded_.erase(decoded_.begin(), decoded_.upper_bound(frontier_));
    frontier_ = next;
  }
}

UnitRun::Place UnitRun::place_of(std::uint64_t k, Known* known) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto it = known_.find(k);
    if (it != known_.end()) {
      *known = it->second;
      known_.erase(it);
      return Place::kOnChain;
    }
    if (k > last_needed_ || answers_.ended()) return Place::kNotNeeded;
    if (frontier_ > k) return Place::kOffChain;
    // Woken as units are decoded; the wait's end is only a guard for a run
    // that ended meanwhile.
    placed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void UnitRun::set_last_needed(std::uint64_t k) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    last_needed_ = std::min(last_needed_, k);
  }
  placed_.notify_all();
}

void UnitRun::answer_unit(std::uint64_t k, const Decoded& decoded,
                          const std::vector<char>& bytes, std::size_t first,
                          const Known& known) {
  PartAnswers result;
  const std::uint64_t begin = std::min(n_, cases_begun_in(known.tokens));
  const bool on_its_own = decoded.whole;
  const std::uint64_t end =
      !on_its_own || decoded.next == units_.size()
          ? n_
          : std::min(n_, cases_begun_in(known.tokens + known.own.tokens));
  const bool last = end == n_;
  if (last) set_last_needed(k);
  if (begin == end) {
    if (last) {
      const std::lock_guard<std::mutex> lock(mutex_);
      damage_[k] = {0, 0};
    }
    answers_.put(k, true, std::move(result), last);
    return;
  }
  const std::uint64_t skip = tokens_of_cases(begin) - known.tokens;
  TokenCounts before;
  std::unique_ptr<TailedSource> source;
  if (on_its_own) {
    const char* const unit_first = bytes.data() + first;
    const char* const unit_last = bytes.data() + decoded.size;
    const char* start =
        find_token(unit_first, unit_last,
                   k == 0 ? bytes[first - 1] : known.before, skip, &before);
    // None in the last unit: the part starts at the file's end.
    if (start == nullptr) start = unit_last;
    const off_t tail_at =
        decoded.next < units_.size() ? units_[decoded.next].offset : end_;
    source = std::make_unique<TailedSource>(start, unit_last, fd_, tail_at,
                                            format_, answers_);
  } else {
    source = std::make_unique<TailedSource>(
        nullptr, nullptr, fd_, units_[k].offset, format_, answers_);
    source->pass(k == 0 ? start_ : 0, skip, known.before, &before);
  }
  const CaseRange range{static_cast<int>(begin + 1),
                        static_cast<int>(end - begin), static_cast<int>(n_)};
  const bool ok = answer_part(source.get(), name_, range,
                              known.line + static_cast<long>(before.lines),
                              solver_, &result);
  if (!ok || last) {
    const std::pair<int, int> damage =
        source->damage(ok && last, result.unread);
    const std::lock_guard<std::mutex> lock(mutex_);
    damage_[k] = damage;
  }
  answers_.put(k, ok, std::move(result), last);
}

}  // namespace zq
