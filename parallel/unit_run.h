// The run of a compressed regular file whose units decode on their own
// (decompress/units.h): no thread decodes for the others. Each worker takes
// the next unit, decodes it into its own buffer, counts its tokens, and
// answers the cases whose first token starts in it (parallel/part.h),
// reading the tail of the last one from the units that follow, and leaves
// the answers to be written in order (parallel/ordered_answers.h).
//
// A unit's phase (the tokens before it, the line it begins on) is the sum
// of the counts of the units before it. A unit is the file's only where
// the member before it ends at its start: the chain of units runs from the
// file's start, each on to where its decoding ended between members, and a
// unit off the chain (a gzip header's bytes inside a member's data) answers
// nothing. At the first unit on the chain that does not decode whole (damage,
// bytes after the end, a unit too large to hold), its worker answers every
// case left from there with one decoding source read on from its start, as
// the one-thread run reads the file: the same answers, messages and damage.
// Memory is a few units a worker and the window of answers.
#ifndef ZQ_PARALLEL_UNIT_RUN_H_
#define ZQ_PARALLEL_UNIT_RUN_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "decompress/format.h"
#include "decompress/units.h"
#include "parallel/ordered_answers.h"
#include "parallel/threaded_run.h"
#include "parallel/worker_threads.h"
#include "read/token_count.h"
#include "solve/solver.h"

namespace zq {

class UnitRun final : public ThreadedRun {
 public:
  // The `n` counted cases of the file `name` (descriptor `fd`, which stays
  // the caller's, of `format`, cut into `units`) that follow the count:
  // from decoded byte `start` on (the count's reader used those before it),
  // the first on `line`.
  UnitRun(int fd, Compression format, std::vector<CompressedUnit> units,
          std::string name, std::uint64_t start, long line, int n,
          const Solver& solver, OrderedAnswers& answers);

  // Workers, no more than there are units; true once one has started.
  bool start(WorkerThreads& workers, int* error) override;
  // Nothing to do: the workers stop once the answers have ended.
  void stop() override {}
  std::uint64_t bytes_read() const override { return bytes_read_; }
  off_t end_of_cases() const override { return -1; }

  // Once the workers are joined: the damage that the file's own source is
  // to report (CaseSource::judged), as the sources the run ended on found.
  int damage_in_this_member() const;
  int damage_after_the_end() const;

  // The most bytes that one unit may decode to; one that decodes to more is
  // answered by the one decoding source instead.
  static constexpr std::size_t kMostDecoded = std::size_t{1} << 26;

 private:
  // What decoding a unit found.
  struct Decoded {
    bool whole = false;      // it decoded whole, ending between members
    std::uint64_t next = 0;  // where whole: the unit after its last member
    std::size_t size = 0;    // the bytes decoded into the worker's buffer
    TokenCounts counts;      // its own, from a space before them
    bool empty = true;       // no bytes counted
    char first = ' ';
    char last = ' ';  // the last byte, or (of unit 0) the one before them
  };
  // A unit on the chain: its phase.
  struct Known {
    std::uint64_t tokens = 0;  // token starts before it, from `start`
    long line = 0;             // the line of its first byte
    char before = ' ';         // the byte before it
    TokenCounts own;           // its counts, after `before`
  };
  enum class Place { kOnChain, kOffChain, kNotNeeded };

  void work();
  // Decodes unit k into *out, its bytes from *first on counted (unit 0's
  // from `start_`), with *in for its compressed bytes.
  Decoded decode(std::uint64_t k, std::vector<unsigned char>* in,
                 std::vector<char>* out, std::size_t* first);
  // Under mutex_: moves the chain's frontier on over the units decoded.
  void advance();
  // Waits until unit k's place is known; its phase in *known when on the
  // chain.
  Place place_of(std::uint64_t k, Known* known);
  void set_last_needed(std::uint64_t k);
  void answer_unit(std::uint64_t k, const Decoded& decoded,
                   const std::vector<char>& bytes, std::size_t first,
                   const Known& known);

  const int fd_;
  const Compression format_;
  const std::vector<CompressedUnit> units_;
  const off_t end_;
  const std::string name_;
  const std::uint64_t start_;
  const long line_;
  const std::uint64_t n_;
  const Solver solver_;
  OrderedAnswers& answers_;
  std::atomic<std::uint64_t> next_unit_{0};
  std::atomic<std::uint64_t> bytes_read_{0};

  std::mutex mutex_;  // for everything below
  std::condition_variable placed_;
  std::uint64_t last_needed_ = UINT64_MAX;
  std::map<std::uint64_t, Decoded> decoded_;  // decoded, not yet passed
  std::map<std::uint64_t, Known> known_;      // on the chain, not yet taken
  std::uint64_t frontier_ = 0;                // the next unit on the chain
  Known at_frontier_;
  // The damage found by the part of each unit that ended the answers.
  std::map<std::uint64_t, std::pair<int, int>> damage_;
};

}  // namespace zq

#endif  // ZQ_PARALLEL_UNIT_RUN_H_
