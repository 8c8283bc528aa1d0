#include "parallel/case_splitter.h"

#include <algorithm>

#include "parallel/case_tokens.h"
#include "read/token_count.h"
#include "read/whitespace.h"

namespace zq {

CaseSplitter::CaseSplitter(int n, long line, std::size_t block_size,
                           Parts& parts)
    : parts_(parts),
      n_(static_cast<std::uint64_t>(n)),
      block_size_(std::max<std::size_t>(block_size, 1)),
      line_(line) {}

bool CaseSplitter::next_part() {
  // Parts of about a block: the cases a block holds, by the tokens so far.
  const std::uint64_t per_block =
      bytes_seen_ == 0
          ? 0
          : block_size_ * tokens_seen_ / (kCaseTokens * bytes_seen_);
  const std::uint64_t most =
      std::clamp<std::uint64_t>(per_block, 1, std::uint64_t{1} << 20);
  const std::uint64_t count = std::min(most, n_ - next_case_ + 1);
  if (!parts_.open_part(
          opened_,
          CaseRange{static_cast<int>(next_case_), static_cast<int>(count),
                    static_cast<int>(n_)},
          line_)) {
    return false;
  }
  ++opened_;
  open_ = true;
  next_case_ += count;
  boundary_ = case_start_token(next_case_);
  return true;
}

void CaseSplitter::give(const char* data, std::size_t size) {
  if (open_ && size > 0) parts_.add_bytes(data, size);
}

void CaseSplitter::end_part(int read_errno) {
  if (!open_) return;
  open_ = false;
  parts_.close_part(read_errno);
}

bool CaseSplitter::take(const char* data, std::size_t size, bool* done) {
  const char* pos = data;
  const char* const end = pos + size;
  bytes_seen_ += size;
  // Each part's first token that starts here ends the part before it.
  TokenCounts counts;
  for (;;) {
    const char* const start =
        find_token(pos, end, before_, boundary_ - next_token_, &counts);
    tokens_seen_ += counts.tokens;
    line_ += static_cast<long>(counts.lines);
    if (start == nullptr) break;
    give(pos, static_cast<std::size_t>(start - pos));
    end_part(0);
    if (start != pos) before_ = start[-1];
    pos = start;
    next_token_ = boundary_;
    counts = TokenCounts{};
    // The token after the last counted one: they have all ended.
    if (next_case_ > n_) {
      parts_.cases_end(bytes_seen_ - static_cast<std::uint64_t>(end - start));
      *done = true;
      return true;
    }
    if (!next_part()) return false;
  }
  give(pos, static_cast<std::size_t>(end - pos));
  next_token_ += counts.tokens;
  if (size > 0) before_ = end[-1];
  // Every counted token has started, and whitespace after the last.
  if (next_case_ > n_ && next_token_ == boundary_ && is_space(before_)) {
    parts_.cases_end(bytes_seen_);
    end_part(0);
    *done = true;
  }
  return true;
}

void CaseSplitter::end_of_file(int read_errno) {
  end_part(read_errno);
  // The cases that no part has taken: their first reads the same end.
  if (next_case_ <= n_ && next_part()) end_part(read_errno);
}

}  // namespace zq
