/*
 * Splits a case file into whitespace-separated tokens and converts them to the count and the
 * cases, keeping one block in memory. The calls read_count and read_case go through next_token or
 * next_number, which rest on skip_space and refill. They share the position in the block and the
 * line count, so the count has to be read before the cases. An empty *error is what tells the end
 * of the file from a failed read, so both public reads clear it first.
 */
#include "common/case_reader.h"

#include <cerrno>
#include <cstring>

#include "common/number.h"

namespace zq {
namespace {

// Tab to carriage return takes in line feed, vertical tab and form feed too, so CRLF files need no
// special case.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

CaseReader::CaseReader(std::FILE* file, std::string name,
                       std::size_t block_size)
    : file_(file), name_(std::move(name)), block_(block_size) {}

// Drops the whole block, so a caller in the middle of a token must have copied its part first.
// Once a read has given nothing, the file is not read again.
bool CaseReader::refill(std::string* error) {
  pos_ = end_ = 0;
  if (at_end_) return false;
  errno = 0;
  end_ = std::fread(block_.data(), 1, block_.size(), file_);
  if (end_ > 0) return true;
  at_end_ = true;
  if (std::ferror(file_)) {
    *error = "cannot read " + name_ + ": " + std::strerror(errno);
  }
  return false;
}

CaseReader::Next CaseReader::skip_space(std::string* error) {
  for (;;) {
    const char* p = block_.data() + pos_;
    const char* const end = block_.data() + end_;
    while (p != end && is_space(*p)) line_ += *p++ == '\n';
    pos_ = static_cast<std::size_t>(p - block_.data());
    if (p != end) break;
    if (!refill(error)) return error->empty() ? Next::kEnd : Next::kError;
  }
  // Line feeds are counted as they are skipped, and a token holds none, so this is the line the
  // token stands on.
  token_line_ = line_;
  return Next::kToken;
}

// The token is a view into the block or into long_token_, so it holds only until the next read.
CaseReader::Next CaseReader::next_token(std::string_view* token,
                                        std::string* error) {
  const Next next = skip_space(error);
  if (next != Next::kToken) return next;
  const std::size_t start = pos_;
  while (pos_ < end_ && !is_space(block_[pos_])) ++pos_;
  if (pos_ < end_) {
    *token = std::string_view(block_.data() + start, pos_ - start);
    return Next::kToken;
  }
  // The token runs to the end of the block: gather it across blocks.
  long_token_.assign(block_.data() + start, pos_ - start);
  while (refill(error)) {
    while (pos_ < end_ && !is_space(block_[pos_])) ++pos_;
    // With blocks of 3 bytes, "1234 " comes as "123" and "4 ": the first part is saved above, then
    // "4" is appended and the space ends the loop. A block that begins with whitespace appends
    // nothing.
    long_token_.append(block_.data(), pos_);
    if (pos_ < end_) break;
  }
  // The end of the file also ends a token; only a failed read spoils it.
  if (!error->empty()) return Next::kError;
  *token = long_token_;
  return Next::kToken;
}

CaseReader::Next CaseReader::next_number(int number, double* value,
                                         std::string* error) {
  const Next next = skip_space(error);
  if (next != Next::kToken) return next;
  // Most numbers end well inside the block: convert them where they lie,
  // without finding the token's end first. The whole token is taken only
  // where a number is followed by whitespace, as parse_double takes it.
  constexpr std::size_t kRoom = 64;
  if (end_ - pos_ > kRoom) {
    const char* const first = block_.data() + pos_;
    const char* const last = block_.data() + end_;
    const char* stop = nullptr;
    // When this does not hold, pos_ has not moved, so next_token starts again at the number's
    // first byte and can quote the whole token in a message.
    if (parse_double_prefix(first, last, value, &stop) && is_space(*stop)) {
      pos_ = static_cast<std::size_t>(stop - block_.data());
      return Next::kToken;
    }
  }
  std::string_view token;
  const Next whole = next_token(&token, error);
  if (whole != Next::kToken) return whole;
  switch (parse_double(token, value)) {
    case Parse::kOk:
      return Next::kToken;
    case Parse::kMalformed:
      *error = at_case(token_line_, number) + "expected a number, found " +
               quote_token(token);
      return Next::kError;
    case Parse::kOutOfRange:
      *error = at_case(token_line_, number) + "number " + quote_token(token) +
               " is out of range";
      return Next::kError;
  }
  return Next::kError;
}

std::string CaseReader::where(long line) const {
  return name_ + ":" + std::to_string(line) + ": ";
}

std::string CaseReader::at_case(long line, int number) const {
  return where(line) + "case " + std::to_string(number) + ": ";
}

bool CaseReader::read_count(int* n, std::string* error) {
  error->clear();
  std::string_view token;
  switch (next_token(&token, error)) {
    case Next::kError:
      return false;
    case Next::kEnd:
      *error = name_ + ": expected the case count, found the end of the file";
      return false;
    case Next::kToken:
      break;
  }
  switch (parse_int(token, n)) {
    case Parse::kOk:
      return true;
    case Parse::kMalformed:
      *error = where(token_line_) + "expected the case count, found " +
               quote_token(token);
      return false;
    case Parse::kOutOfRange:
      *error = where(token_line_) + "case count " + quote_token(token) +
               " is out of range";
      return false;
  }
  return false;
}

// On failure *c may be partly filled.
bool CaseReader::read_case(int number, int total, Case* c, std::string* error) {
  error->clear();
  double* const fields[] = {&c->cx, &c->cy, &c->r, &c->x1,
                            &c->y1, &c->x2, &c->y2};
  for (int i = 0; i < 7; ++i) {
    switch (next_number(number, fields[i], error)) {
      case Next::kToken:
        // A case may spread over several lines; its first number fixes the line, before later
        // tokens move token_line_ on.
        if (i == 0) case_line_ = token_line_;
        continue;
      case Next::kError:
        return false;
      // A case cut short counts as not read: if the file ends within case 3 of 5, the message says
      // 2 of 5.
      case Next::kEnd:
        *error = name_ + ": ended after " + std::to_string(number - 1) +
                 " of " + std::to_string(total) + " cases";
        return false;
    }
  }
  return true;
}

std::string quote_token(std::string_view token) {
  constexpr std::size_t kShown = 32;
  // A token of 40 bytes is shown whole and one of 41 is cut to 32, so a cut leaves out at least 9
  // bytes.
  const bool cut = token.size() > kShown + 8;
  if (cut) token = token.substr(0, kShown);
  std::string out = "\"";
  for (const char ch : token) {
    // Where char is signed, a byte such as 0xef would be negative and its shifted value would
    // index before kHex.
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
