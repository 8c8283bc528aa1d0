/*
 * Checks the number conversions at their edges: rounding, underflow, overflow, signs and malformed
 * text. The two conversions to double are measured against strtod, parse_double on a fixed list of
 * tokens and parse_double_prefix on pseudo-random text, while parse_int is held to a table of
 * expected results. Each test stands alone, and the only helper they share turns a double into its
 * bit pattern for exact comparison.
 */
#include "common/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace zq {
namespace {

// Comparing doubles with == would take -0 for 0, so a lost sign on "-0" or "-1e-400" would go
// unnoticed; their bits differ.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Every token the grammar accepts reads as strtod reads it, to the bit.
TEST(ParseDoubleTest, AcceptsWhatTheStandardExtractionAccepts) {
  const std::string long_fraction = "1." + std::string(100000, '0');
  // Far below the smallest subnormal, so this reads as zero although it has a nonzero digit.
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
    // No token here has the value -1, so a result that was never written shows up in the
    // comparison. The messages cut the token to 40 characters because some run to 100000.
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
  // This holds for -0 as well, so the sign needs the check that follows.
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(std::signbit(v));
  ASSERT_EQ(parse_double("4.9e-324", &v), Parse::kOk);
  EXPECT_EQ(v, std::numeric_limits<double>::denorm_min());
  ASSERT_EQ(parse_double("9007199254740993.0000000000000000000001", &v),
            Parse::kOk);
  // Doubles just above 2^53 are 2 apart, so ...993 is halfway between ...992 and ...994; the far
  // digit 1 tips it up, where the tie alone would go to the even ...992.
  EXPECT_EQ(v, 9007199254740994.0);
}

TEST(ParseDoubleTest, RejectsWhatIsNotANumber) {
  // Tokens such as "1e" and "1.5abc" start with a valid number, so only the check that the
  // conversion reached the last character refuses them. The last literal is split because a hex
  // escape would otherwise take the "1" as another of its digits.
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
  // The explicit length keeps the NUL in the token; a plain C string would end before it and read
  // as "1".
  EXPECT_EQ(parse_double(std::string_view("1\0", 2), &v), Parse::kMalformed);
}

TEST(ParseDoubleTest, TooLargeIsOutOfRange) {
  // The third token is the largest double with its last digit raised by 2, which is past the point
  // where rounding still gives a finite value.
  for (const char* t : {"1e400", "-1e400", "1.7976931348623159e308",
                        "1e99999999999999999999"}) {
    double v = 0;
    EXPECT_EQ(parse_double(t, &v), Parse::kOutOfRange) << t;
  }
}

// The in-place path takes what parse_double takes, with the same value, and
// stops where the number ends; on anything else it declines.
TEST(ParseDoublePrefixTest, AgreesWithStrtodOnShortAndLongNumbers) {
  // The fixed seed gives the same tokens on every run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    // 1 to 20 digits, a point anywhere or none, a sign or none, and now and
    // then an exponent: both the short path and from_chars are used.
    std::string token;
    const int sign = static_cast<int>(rng() % 3);
    if (sign) token += sign == 1 ? '-' : '+';
    const int digits = static_cast<int>(rng() % 20) + 1;
    // With 3 digits this is 0 to 4: 0 puts the point first, 3 puts it last, and 4 leaves it out.
    const int point = static_cast<int>(rng() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) token += '.';
      token += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) token += '.';
    if (rng() % 8 == 0) token += "e" + std::to_string(int(rng() % 40) - 20);
    // The prefix conversion declines a number that runs up to the end of the text, so something
    // has to follow the token.
    const std::string text = token + " 7";
    double v = -1;
    const char* stop = nullptr;
    ASSERT_TRUE(
        parse_double_prefix(text.data(), text.data() + text.size(), &v, &stop))
        << token;
    EXPECT_EQ(stop, text.data() + token.size()) << token;
    EXPECT_EQ(bits(v), bits(std::strtod(token.c_str(), nullptr))) << token;
  }
  // "1e400 " is declined for its range, and "5" because nothing follows it.
  for (const char* text : {"inf ", "nan ", "+-1 ", ". ", "- ", "1e400 ", "5"}) {
    double v = 0;
    const char* stop = nullptr;
    const char* last = text + std::strlen(text);
    EXPECT_FALSE(parse_double_prefix(text, last, &v, &stop) && stop != last &&
                 *stop == ' ')
        << text;
  }
}

TEST(ParseIntTest, Table) {
  struct Row {
    const char* token;
    Parse want;
    int value;
  };
  // The value column counts only in the kOk rows. The smallest int is written as a subtraction
  // because 2147483648 itself does not fit an int.
  const Row rows[] = {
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
    // No row expects 12345, so a success that leaves the value unset fails.
    int v = 12345;
    EXPECT_EQ(parse_int(r.token, &v), r.want) << '"' << r.token << '"';
    if (r.want == Parse::kOk) {
      EXPECT_EQ(v, r.value) << r.token;
    }
  }
}

}  // namespace
}  // namespace zq
