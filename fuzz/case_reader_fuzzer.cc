// Fuzzes the case-file reader and its number grammar.
//
// The first byte of an input picks the reader's block size (down to one
// byte); the rest is the case file. Every whitespace-separated token is
// checked against strtod and strtoll and against a matcher of the grammar
// written apart from the reader's, and the reader's whole run over the file
// (the count, then the counted cases) is checked against what a plain split
// of the text into tokens says it must give: the same values to the bit, or
// the same first failure on the same line.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "read/case_reader.h"
#include "read/number.h"
#include "solve/case.h"

namespace {

// Checks that stay in a release build, unlike assert.
#define ZQ_CHECK(condition, what)                         \
  do {                                                    \
    if (!(condition)) fail(__LINE__, #condition, (what)); \
  } while (false)

[[noreturn]] void fail(int line, const char* condition, std::string_view what) {
  std::fprintf(stderr, "case_reader_fuzzer.cc:%d: check failed: %s\n  %s\n",
               line, condition, zq::quote_token(what).c_str());
  std::abort();
}

constexpr std::size_t kBlockSizes[16] = {
    1, 2,  3,  4,  5,  6,   7,    8,
    9, 11, 16, 31, 64, 255, 4096, zq::CaseReader::kBlockSize};

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

struct Token {
  std::string_view text;
  std::size_t end;  // offset just past the token
  long line;        // 1 + the line ends before it
};

std::vector<Token> split(std::string_view text) {
  std::vector<Token> tokens;
  long line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(static_cast<unsigned char>(text[i]))) {
      // A line ends at LF, at CR LF and at a CR alone.
      if (text[i] == '\r' ||
          (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) {
        ++line;
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_space(static_cast<unsigned char>(text[i]))) {
      ++i;
    }
    tokens.push_back({text.substr(start, i - start), i, line});
  }
  return tokens;
}

// The number grammar
//   [+-]? ( D+ ( '.' D* )? | '.' D+ ) ( [eE] [+-]? D+ )?
// as a table of states, apart from the reader's own scanner.
bool matches_number(std::string_view s) {
  enum State {
    kStart,
    kSign,
    kWhole,
    kBareDot,
    kFraction,
    kE,
    kExpSign,
    kExp,
    kNo
  };
  State state = kStart;
  for (const char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool sign = c == '+' || c == '-';
    const bool e = c == 'e' || c == 'E';
    const bool dot = c == '.';
    switch (state) {
      case kStart:
        state = sign ? kSign : digit ? kWhole : dot ? kBareDot : kNo;
        break;
      case kSign:
        state = digit ? kWhole : dot ? kBareDot : kNo;
        break;
      case kWhole:
        state = digit ? kWhole : dot ? kFraction : e ? kE : kNo;
        break;
      case kBareDot:
        state = digit ? kFraction : kNo;
        break;
      case kFraction:
        state = digit ? kFraction : e ? kE : kNo;
        break;
      case kE:
        state = sign ? kExpSign : digit ? kExp : kNo;
        break;
      case kExpSign:
      case kExp:
        state = digit ? kExp : kNo;
        break;
      case kNo:
        return false;
    }
  }
  return state == kWhole || state == kFraction || state == kExp;
}

// The same grammar once more, as a regular expression, for short tokens.
bool matches_number_regex(std::string_view s) {
  static const std::regex number(
      "[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  return std::regex_match(s.begin(), s.end(), number);
}

bool matches_int(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// parse_double and parse_int on one token, against the C library.
void check_token(std::string_view token) {
  const std::string copy(token);  // NUL-terminated; a NUL inside cuts it
  const bool number = matches_number(token);
  if (token.size() <= 32) {
    ZQ_CHECK(number == matches_number_regex(token), token);
  }

  double value = 0;
  const zq::Parse parsed = zq::parse_double(token, &value);
  ZQ_CHECK((parsed != zq::Parse::kMalformed) == number, token);
  if (number) {
    char* end = nullptr;
    const double want = std::strtod(copy.c_str(), &end);
    ZQ_CHECK(end == copy.c_str() + copy.size(), token);
    ZQ_CHECK((parsed == zq::Parse::kOutOfRange) == std::isinf(want), token);
    if (parsed == zq::Parse::kOk) ZQ_CHECK(bits(value) == bits(want), token);
  }

  int count = 0;
  const zq::Parse parsed_int = zq::parse_int(token, &count);
  ZQ_CHECK((parsed_int != zq::Parse::kMalformed) == matches_int(token), token);
  if (parsed_int != zq::Parse::kMalformed) {
    char* end = nullptr;
    errno = 0;
    const long long want = std::strtoll(copy.c_str(), &end, 10);
    ZQ_CHECK(end == copy.c_str() + copy.size(), token);
    const bool fits = errno == 0 && want >= INT_MIN && want <= INT_MAX;
    ZQ_CHECK((parsed_int == zq::Parse::kOk) == fits, token);
    if (fits) ZQ_CHECK(count == want, token);
  }
}

// A message of the reader: one line of printable text that names the file.
void check_message(const std::string& message) {
  ZQ_CHECK(message.rfind("zq.in", 0) == 0, message);
  for (const char c : message) {
    ZQ_CHECK(c >= 0x20 && c < 0x7f, message);
  }
}

std::string at(const Token& t) {
  return "zq.in:" + std::to_string(t.line) + ": ";
}

// The reader's run over `text`, against what the tokens say it must give.
void check_reader(std::string_view text, std::size_t block_size,
                  const std::vector<Token>& tokens) {
  std::vector<char> bytes(text.begin(), text.end());
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
  ZQ_CHECK(file != nullptr, "fmemopen");
  zq::CaseReader reader(file, "zq.in", block_size);
  zq::Failure failure;
  std::string error;
  std::string want_error;
  std::size_t used = 0;     // tokens consumed
  bool to_the_end = false;  // a failure that had to read to the end

  int n = 0;
  const bool counted = reader.read_count(&n, &failure);
  error = failure.message();
  if (tokens.empty()) {
    want_error = "zq.in: expected the case count, found the end of the file";
    to_the_end = true;
  } else {
    const Token& t = tokens[used++];
    int want_n = 0;
    switch (zq::parse_int(t.text, &want_n)) {
      case zq::Parse::kOk:
        ZQ_CHECK(counted && n == want_n, t.text);
        break;
      case zq::Parse::kMalformed:
        want_error =
            at(t) + "expected the case count, found " + zq::quote_token(t.text);
        break;
      case zq::Parse::kOutOfRange:
        want_error = at(t) + "case count " + zq::quote_token(t.text) +
                     " is out of range";
        break;
    }
  }
  if (!counted) {
    check_message(error);
    ZQ_CHECK(error == want_error, error);
  }

  for (int number = 1; counted && number <= n; ++number) {
    zq::Case c;
    const bool read = reader.read_case(number, n, &c, &failure);
    error = read ? std::string() : failure.message();
    const double* const fields[] = {&c.cx, &c.cy, &c.r, &c.x1,
                                    &c.y1, &c.x2, &c.y2};
    const std::size_t first = used;
    for (const double* field : fields) {
      if (used == tokens.size()) {
        want_error = "zq.in: ended after " + std::to_string(number - 1) +
                     " of " + std::to_string(n) + " cases";
        to_the_end = true;
        break;
      }
      const Token& t = tokens[used++];
      double want = 0;
      const zq::Parse parsed = zq::parse_double(t.text, &want);
      if (parsed == zq::Parse::kMalformed) {
        want_error = at(t) + "case " + std::to_string(number) +
                     ": expected a number, found " + zq::quote_token(t.text);
        break;
      }
      if (parsed == zq::Parse::kOutOfRange) {
        want_error = at(t) + "case " + std::to_string(number) + ": number " +
                     zq::quote_token(t.text) + " is out of range";
        break;
      }
      if (read) ZQ_CHECK(bits(*field) == bits(want), t.text);
    }
    if (!read) {
      check_message(error);
      ZQ_CHECK(error == want_error, error);
      break;
    }
    ZQ_CHECK(want_error.empty(), want_error);
    ZQ_CHECK(reader.case_line() == tokens[first].line, tokens[first].text);
  }

  // Nothing is read past the block that ends the last token used.
  if (!to_the_end && used > 0) {
    const std::size_t end = tokens[used - 1].end;
    const std::size_t bound =
        std::min(text.size(), (end / block_size + 1) * block_size);
    const long read_to = std::ftell(file);
    ZQ_CHECK(read_to >= 0 && static_cast<std::size_t>(read_to) <= bound,
             "read past the block of the last token: " +
                 std::to_string(read_to) + " > " + std::to_string(bound));
  }
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block_size = kBlockSizes[data[0] % 16];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  const std::vector<Token> tokens = split(text);
  for (const Token& t : tokens) check_token(t.text);
  check_reader(text, block_size, tokens);
  return 0;
}
