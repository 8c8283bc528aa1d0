#include "read/case_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "read/number.h"
#include "read/whitespace.h"

namespace zq {

CaseReader::CaseReader(std::FILE* file, std::string name,
                       std::size_t block_size)
    : owned_source_(file_source(file, block_size)),
      source_(owned_source_.get()),
      name_(std::move(name)) {}

CaseReader::CaseReader(ByteSource* source, std::string name, long line)
    : source_(source), name_(std::move(name)), line_(line) {}

bool CaseReader::refill(Failure* error) {
  pos_ = end_ = 0;
  if (at_end_) return false;
  const int failure = source_->next(&data_, &end_);
  bytes_read_ += end_;
  if (end_ > 0) return true;
  at_end_ = true;
  if (failure != 0) {
    *error = read_failure(name_, failure);
    read_failed_ = true;
  }
  return false;
}

inline const char* CaseReader::skip_space_read() {
  const char* p = data_ + pos_;
  const char* const end = data_ + end_;
  // The common case first: one byte of whitespace and the token, with no CR
  // before them (a LF or a CR alone is then one line end).
  if (end - p >= 2 && is_space(p[0]) && !is_space(p[1]) && !after_cr_) {
    line_ += p[0] == '\n' || p[0] == '\r';
    ++pos_;
    return p + 1;
  }
  bool after_cr = after_cr_;
  // A line ends at LF, at CR LF (counted at the CR) and at a CR alone.
  while (p != end && is_space(*p)) {
    const char c = *p++;
    line_ += c == '\r' || (c == '\n' && !after_cr);
    after_cr = c == '\r';
  }
  pos_ = static_cast<std::size_t>(p - data_);
  if (p == end) {
    after_cr_ = after_cr;
    return nullptr;
  }
  // A CR before a token ends no line that a LF after it could share.
  after_cr_ = false;
  return p;
}

CaseReader::Next CaseReader::skip_space(Failure* error) {
  while (skip_space_read() == nullptr) {
    if (!refill(error)) return error->failed() ? Next::kError : Next::kEnd;
  }
  token_line_ = line_;
  return Next::kToken;
}

CaseReader::Next CaseReader::take_token(TokenValue* token, Failure* error) {
  for (;;) {
    const std::size_t start = pos_;
    while (pos_ < end_ && !is_space(data_[pos_])) ++pos_;
    token->add(data_ + start, data_ + pos_);
    if (pos_ < end_ || !token->wants_more()) return Next::kToken;
    if (!refill(error)) return error->failed() ? Next::kError : Next::kToken;
  }
}

CaseReader::Next CaseReader::next_number(int number, double* value,
                                         Failure* error) {
  const Next next = skip_space(error);
  if (next != Next::kToken) return next;
  const char* const stop =
      parse_number_prefix(data_ + pos_, data_ + end_, value);
  if (stop != nullptr && is_space(*stop)) {
    pos_ = static_cast<std::size_t>(stop - data_);
    return Next::kToken;
  }
  // At the end of the bytes read, or not a number: in pieces.
  TokenValue token(TokenValue::Kind::kDouble);
  const Next whole = take_token(&token, error);
  if (whole != Next::kToken) return whole;
  switch (token.to_double(value)) {
    case Parse::kOk:
      return Next::kToken;
    case Parse::kMalformed:
      *error = case_failure(
          token_line_, number,
          "expected a number, found " + quote_token(token.shown()));
      return Next::kError;
    case Parse::kOutOfRange:
      *error = case_failure(
          token_line_, number,
          "number " + quote_token(token.shown()) + " is out of range");
      return Next::kError;
  }
  return Next::kError;
}

Failure CaseReader::case_failure(long line, int number,
                                 std::string detail) const {
  return Failure::in_case_file(name_, line, number, std::move(detail));
}

bool CaseReader::read_count(int* n, Failure* error) {
  *error = Failure{};
  switch (skip_space(error)) {
    case Next::kError:
      return false;
    case Next::kEnd:
      *error = Failure::in_case_file(
          name_, 0, 0, "expected the case count, found the end of the file");
      return false;
    case Next::kToken:
      break;
  }
  TokenValue token(TokenValue::Kind::kCount);
  if (take_token(&token, error) != Next::kToken) return false;
  switch (token.to_int(n)) {
    case Parse::kOk:
      return true;
    case Parse::kMalformed:
      *error = Failure::in_case_file(
          name_, token_line_, 0,
          "expected the case count, found " + quote_token(token.shown()));
      return false;
    case Parse::kOutOfRange:
      *error = Failure::in_case_file(
          name_, token_line_, 0,
          "case count " + quote_token(token.shown()) + " is out of range");
      return false;
  }
  return false;
}

bool CaseReader::read_case(int number, int total, Case* c, Failure* error) {
  error->kind = FailureKind::kNone;
  double* const fields[] = {&c->cx, &c->cy, &c->r, &c->x1,
                            &c->y1, &c->x2, &c->y2};
  // Unrolled: each number's field and its place among the seven are then
  // constants (zq_read_cases 1.06 times faster on every format).
#pragma GCC unroll 7
  for (int i = 0; i < 7; ++i) {
    // The common case inline: whitespace, then a number that ends before the
    // bytes read do. Anything else (the end of the bytes read, a failure)
    // takes the general way, from the token's start. The whitespace between
    // numbers is mostly one byte: a scan of it 8 bytes at a time (SWAR,
    // counting CR and LF by popcount) made zq_full 1.30 times slower on a
    // searched file of 10^6 cases, 1.55 times the instructions.
    if (const char* const start = skip_space_read()) {
      const char* const stop =
          parse_number_prefix(start, data_ + end_, fields[i]);
      if (stop != nullptr && is_space(*stop)) {
        if (i == 0) case_line_ = line_;
        pos_ = static_cast<std::size_t>(stop - data_);
        continue;
      }
    }
    switch (next_number(number, fields[i], error)) {
      case Next::kToken:
        if (i == 0) case_line_ = token_line_;
        continue;
      case Next::kError:
        return false;
      case Next::kEnd:
        *error = Failure::in_case_file(name_, 0, 0,
                                       "ended after " +
                                           std::to_string(number - 1) + " of " +
                                           std::to_string(total) + " cases");
        return false;
    }
  }
  return true;
}

std::string quote_token(std::string_view token) {
  constexpr std::size_t kShown = 32;
  static_assert(kShown + 9 == TokenValue::kShownBytes);
  const bool cut = token.size() > kShown + 8;
  if (cut) token = token.substr(0, kShown);
  std::string out = "\"";
  for (const char ch : token) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      out += ch;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  out += cut ? "\"..." : "\"";
  return out;
}

}  // namespace zq
