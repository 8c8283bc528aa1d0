#include "read/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/number_samples.h"

namespace zq {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Every token the grammar accepts reads as strtod reads it, to the bit.
TEST(ParseDoubleTest, AcceptsWhatTheStandardExtractionAccepts) {
  const std::string long_fraction = "1." + std::string(100000, '0');
  const std::string tiny = "0." + std::string(100000, '0') + "1";
  // 2^53 + 1 rounds to even; any nonzero digit after it, however far, up.
  const std::string above_half =
      "9007199254740993." + std::string(1000, '0') + "1";
  const std::string tokens[] = {
      "0",
      "-0",
      "+0",
      "5",
      "+5",
      "-5",
      "5.",
      ".5",
      "-.5",
      "+.5",
      "0.1",
      "2.5e1",
      "2.5E1",
      "2.5e+1",
      "2.5e-1",
      "1.e5",
      ".5e-3",
      "007",
      "1e0",
      "123456789012345678901234567890",
      "1.7976931348623157e308",
      "2.2250738585072014e-308",
      "1e-310",
      "4.9e-324",
      "9007199254740993",
      long_fraction,
      tiny,
      above_half,
      "1e-400",
      "-1e-400",
      "2.4e-324",
      "-2.4e-324",  // underflow
  };
  for (const std::string& t : tokens) {
    double v = -1;
    ASSERT_EQ(parse_double(t, &v), Parse::kOk) << t.substr(0, 40);
    EXPECT_EQ(bits(v), bits(std::strtod(t.c_str(), nullptr)))
        << t.substr(0, 40);
  }
}

TEST(ParseDoubleTest, Values) {
  double v = 0;
  ASSERT_EQ(parse_double("2.5e1", &v), Parse::kOk);
  EXPECT_EQ(v, 25);
  ASSERT_EQ(parse_double("-1e-400", &v), Parse::kOk);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(std::signbit(v));
  ASSERT_EQ(parse_double("4.9e-324", &v), Parse::kOk);
  EXPECT_EQ(v, std::numeric_limits<double>::denorm_min());
  ASSERT_EQ(parse_double("9007199254740993.0000000000000000000001", &v),
            Parse::kOk);
  EXPECT_EQ(v, 9007199254740994.0);
}

TEST(ParseDoubleTest, RejectsWhatIsNotANumber) {
  const char* const tokens[] = {
      "",
      "+",
      "-",
      ".",
      "+.",
      "-.",
      "e5",
      ".e5",
      "1e",
      "1e+",
      "1e-",
      "1.5abc",
      "1-2",
      "1,5",
      "1..5",
      "1.5.",
      "++1",
      "+-1",
      "--1",
      "1e5.0",
      "1e5e5",
      "0x10",
      "0x1p3",
      "inf",
      "-inf",
      "infinity",
      "nan",
      "NAN",
      "1 ",
      " 1",
      "1\n",
      ("\xef\xbb\xbf"
       "1"),
  };
  for (const char* t : tokens) {
    double v = 0;
    EXPECT_EQ(parse_double(t, &v), Parse::kMalformed) << '"' << t << '"';
  }
  double v = 0;
  EXPECT_EQ(parse_double(std::string_view("1\0", 2), &v), Parse::kMalformed);
}

TEST(ParseDoubleTest, TooLargeIsOutOfRange) {
  for (const char* t :
       {"1e400", "-1e400", "1.7976931348623159e308", "1e99999999999999999999",
        "1e9999999999999999999", "1e+9223372036854775808"}) {
    double v = 0;
    EXPECT_EQ(parse_double(t, &v), Parse::kOutOfRange) << t;
  }
}

// Every sample, in every form that programs write doubles in and at the
// edges of the grammar, reads to strtod's bits, both whole and in place;
// and it is out of range exactly when strtod gives an infinity.
TEST(ParseDoubleTest, AgreesWithStrtodBitForBitOnEveryForm) {
  for (const std::string& token : testing::number_samples(20240611, 20000)) {
    const double want = std::strtod(token.c_str(), nullptr);
    const std::string shown = token.substr(0, 60);
    double v = -1;
    const Parse parsed = parse_double(token, &v);
    if (std::isinf(want)) {
      EXPECT_EQ(parsed, Parse::kOutOfRange) << shown;
      continue;
    }
    ASSERT_EQ(parsed, Parse::kOk) << shown;
    EXPECT_EQ(bits(v), bits(want)) << shown;
    const std::string text = token + " 7";
    double in_place = -1;
    const char* const stop =
        parse_number_prefix(text.data(), text.data() + text.size(), &in_place);
    ASSERT_EQ(stop, text.data() + token.size()) << shown;
    EXPECT_EQ(bits(in_place), bits(want)) << shown;
  }
}

// 2^-1075, halfway between 0 and the least subnormal, in all of its 1075
// decimals: ties to even (0) as it stands, up with any nonzero digit after
// it however far, down when its last digit is one less.
TEST(ParseDoubleTest, HalfwayDecidedByTheLastDigit) {
  std::vector<int> five_power = {1};  // 5^1075, least significant first
  for (int i = 0; i < 1075; ++i) {
    int carry = 0;
    for (int& d : five_power) {
      const int p = 5 * d + carry;
      d = p % 10;
      carry = p / 10;
    }
    for (; carry > 0; carry /= 10) five_power.push_back(carry % 10);
  }
  std::string half = "0." + std::string(1075 - five_power.size(),
                                        '0');  // 2^-1075 = 5^1075 e-1075
  for (auto d = five_power.rbegin(); d != five_power.rend(); ++d) {
    half += static_cast<char>('0' + *d);
  }
  const double least = std::numeric_limits<double>::denorm_min();
  std::string below = half;
  below.back() = static_cast<char>(below.back() - 1);
  const struct {
    std::string token;
    double want;
  } rows[] = {
      {half, 0},
      {half + std::string(100000, '0'), 0},
      {half + std::string(100000, '0') + "1", least},
      {"-" + half + "1", -least},
      {below + std::string(100000, '9'), 0},
      {"1" + half.substr(1) + "e0", 1},
  };
  for (const auto& row : rows) {
    double v = -1;
    ASSERT_EQ(parse_double(row.token, &v), Parse::kOk);
    EXPECT_EQ(bits(v), bits(row.want)) << row.token.size();
    EXPECT_EQ(bits(v), bits(std::strtod(row.token.c_str(), nullptr)));
  }
}

// The edges of each way a number converts in place (a single digit before
// the point, a run of digits 8 at a time, the exact conversion of at most 15
// digits with a power of ten up to 10^22, the binary one of at most 19, the
// whole parse beyond), with each sign and with the bytes after it short of
// a word and past one: strtod's bits, and out of range where it overflows.
TEST(ParseNumberPrefixTest, EdgesAgreeWithStrtod) {
  const char* const tokens[] = {
      "0",
      "00000000000000000000",
      "0.0",
      "0.",
      ".0",
      "0e0",
      "0.000000e+00",
      "0e-999999",
      "0e999999",
      "5",
      "5.",
      "5.5",
      "5e1",
      "5.e+00",
      "5.260000e+02",
      "9.041976e-05",
      "1.7976931e+308",
      "12345678",
      "123456789",
      "1234567.8",
      "12345678.9",
      "0.12345678",
      ".123456789",
      // 15 and 16 digits, about 2^53 and the exact powers of ten.
      "999999999999999",
      "999999999999999e22",
      "999999999999999e-22",
      "999999999999999e23",
      "999999999999999e-23",
      "9999999999999999",
      "9999999999999999e22",
      "9999999999999999e-22",
      "123456789012345e-22",
      "1234567890123456e-22",
      "1.23456789012345e-7",
      "9007199254740991",
      "9007199254740992",
      "9007199254740993",
      "9007199254740993.0",
      "900719925474099.3",
      "9007199254740993e-1",
      "9007199254740995e3",
      "9007199254740993e-22",
      "4503599627370497.5",
      "1e22",
      "1e23",
      "9e22",
      "1.7e22",
      "4.5e23",
      "1e-22",
      "1e-23",
      // 19 and 20 digits.
      "9999999999999999999",
      "1000000000000000000",
      "1844674407370955161",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999",
      "9223372036854775807",
      "9223372036854775808.5",
      "1.8446744073709551615e-300",
      // Subnormals, the least, the greatest, and about them.
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "1e-320",
      "1e-324",
      "1e-325",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "1e308",
      "1e309",
      // Leading zeros, long mantissas, exponents of many digits.
      "0000000000000000000000001",
      "000000000.000000000000000000123",
      "00.5e1",
      "0.0000000000000000000000000001e+28",
      "3.14159265358979323846264338327950288",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250001",
      "1.00000000000000011102230246251565404236316680908203124999",
      "1e+0000000000000000000000308",
      "1e000000000000000000000000000001",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "123456789e-0000000000000000009",
      "1e18446744073709551617",
  };
  for (const char* token : tokens) {
    for (const std::string sign : {"", "-", "+"}) {
      const std::string number = sign + token;
      const double want = std::strtod(number.c_str(), nullptr);
      for (const std::string tail : {" ", " 7", "\n777777777"}) {
        const std::string text = number + tail;
        double v = -1;
        const char* const stop =
            parse_number_prefix(text.data(), text.data() + text.size(), &v);
        if (std::isinf(want)) {
          EXPECT_EQ(stop, nullptr) << text;
          continue;
        }
        ASSERT_EQ(stop, text.data() + number.size()) << text;
        EXPECT_EQ(bits(v), bits(want)) << text;
      }
      double whole = -1;
      EXPECT_EQ(parse_double(number, &whole),
                std::isinf(want) ? Parse::kOutOfRange : Parse::kOk)
          << number;
      if (!std::isinf(want)) {
        EXPECT_EQ(bits(whole), bits(want)) << number;
      }
    }
  }
}

// The in-place path declines what is not a number, what is out of range,
// and a number that reaches the end of the bytes it is given.
TEST(ParseNumberPrefixTest, Declines) {
  for (const char* text :
       {"inf ", "-inf ", "nan ", "+-1 ", "++1 ", ". ", "- ", "+ ", "1e400 ",
        "-1e400 ", "5", "1.5", "1e5", "+", "x1 "}) {
    double v = 0;
    const char* last = text + std::strlen(text);
    EXPECT_EQ(parse_number_prefix(text, last, &v), nullptr) << text;
  }
  // Where the number stops short of the token, the caller sees the byte.
  for (const char* text : {"1.5abc ", "0x10 ", "1e+ ", "1,5 ", "1e5.0 "}) {
    double v = 0;
    const char* const stop =
        parse_number_prefix(text, text + std::strlen(text), &v);
    EXPECT_TRUE(stop == nullptr || *stop != ' ') << text;
  }
}

// Tokens of any length convert, or are refused, in pieces of any size as
// they do whole.
TEST(TokenValueTest, PiecesReadAsTheWhole) {
  const std::string tokens[] = {
      "12345.678e-3",
      "-0.000000000000000000000000000000000000000000012e40",
      "1e99999999999999999999999",
      "0e99999999999999999999999",
      "1" + std::string(5000, '0') + "e-5000",
      "12x45",
      "1e5.",
      "+",
      "-.5"};
  for (const std::string& token : tokens) {
    double whole = 0;
    const Parse want = parse_double(token, &whole);
    for (const std::size_t piece : {1, 2, 3, 7}) {
      TokenValue t(TokenValue::Kind::kDouble);
      for (std::size_t i = 0; i < token.size(); i += piece) {
        const std::size_t n = std::min(piece, token.size() - i);
        t.add(token.data() + i, token.data() + i + n);
      }
      double v = 0;
      ASSERT_EQ(t.to_double(&v), want) << token << " " << piece;
      if (want == Parse::kOk) {
        EXPECT_EQ(bits(v), bits(whole)) << token;
      }
    }
  }
}

// A token that cannot be a number wants no more than a message shows.
TEST(TokenValueTest, WantsNoMoreOnceRuledOutAndShown) {
  TokenValue t(TokenValue::Kind::kDouble);
  const std::string zeros(TokenValue::kShownBytes - 1, '\0');
  t.add(zeros.data(), zeros.data() + zeros.size());
  EXPECT_TRUE(t.wants_more());
  t.add(zeros.data(), zeros.data() + 1);
  EXPECT_FALSE(t.wants_more());
  EXPECT_EQ(t.shown(), std::string(TokenValue::kShownBytes, '\0'));
  TokenValue digits(TokenValue::Kind::kDouble);
  const std::string many(1000, '1');
  digits.add(many.data(), many.data() + many.size());
  EXPECT_TRUE(digits.wants_more());
}

TEST(ParseIntTest, Table) {
  struct Row {
    std::string token;
    Parse want;
    int value;
  };
  const std::string zeros(100000, '0');
  const Row rows[] = {
      {zeros + "3", Parse::kOk, 3},
      {"-" + zeros + "2147483648", Parse::kOk, -2147483647 - 1},
      {"1" + zeros, Parse::kOutOfRange, 0},
      {zeros + "x", Parse::kMalformed, 0},
      {"3", Parse::kOk, 3},
      {"+3", Parse::kOk, 3},
      {"03", Parse::kOk, 3},
      {"-0", Parse::kOk, 0},
      {"-7", Parse::kOk, -7},
      {"2147483647", Parse::kOk, 2147483647},
      {"-2147483648", Parse::kOk, -2147483647 - 1},
      {"2147483648", Parse::kOutOfRange, 0},
      {"-2147483649", Parse::kOutOfRange, 0},
      {"99999999999999999999", Parse::kOutOfRange, 0},
      {"", Parse::kMalformed, 0},
      {"+", Parse::kMalformed, 0},
      {"-", Parse::kMalformed, 0},
      {"+-3", Parse::kMalformed, 0},
      {"3.5", Parse::kMalformed, 0},
      {"3.", Parse::kMalformed, 0},
      {"1e3", Parse::kMalformed, 0},
      {"0x10", Parse::kMalformed, 0},
      {"3abc", Parse::kMalformed, 0},
      {"three", Parse::kMalformed, 0},
  };
  for (const Row& r : rows) {
    int v = 12345;
    const std::string shown = r.token.substr(0, 40);
    EXPECT_EQ(parse_int(r.token, &v), r.want) << '"' << shown << '"';
    if (r.want == Parse::kOk) {
      EXPECT_EQ(v, r.value) << shown;
    }
  }
}

}  // namespace
}  // namespace zq
