/*
 * Checks that a number read from column text, or built from an integer or a double, gives the
 * right digits, decimals and display width, and how it is compared, converted to machine types and
 * written as SQL. Values go in through Parse, Integer, Unsigned or Floating, and tables list what
 * the accessors must give back, up to the edges of the column types. One demand runs through the
 * tests: texts too long for 64 bits or a double must still be compared and printed exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin {
namespace {

TEST(NumberTest, ColumnTextsComeBackWithExactlyTheirDigits) {
  struct Case {
    const char* text;
    std::string digits;
    int decimals;
  };
  // An exponent is worked into plain digits: "-1.5e-3" has 1 decimal and moves 3 more places,
  // giving 4 and "-0.0015". In the last entry 16 decimals and an exponent of -308 make 324, which
  // are 307 zeros and 17 digits. 99999999999999999999 no longer fits in 64 bits and still loses
  // nothing.
  const Case cases[] = {
      {.text = "0", .digits = "0", .decimals = 0},
      {.text = "42", .digits = "42", .decimals = 0},
      {.text = "-17", .digits = "-17", .decimals = 0},
      {.text = "85.50", .digits = "85.50", .decimals = 2},
      {.text = "-0.05", .digits = "-0.05", .decimals = 2},
      {.text = "9223372036854775807", .digits = "9223372036854775807", .decimals = 0},
      {.text = "-9223372036854775808", .digits = "-9223372036854775808", .decimals = 0},
      {.text = "18446744073709551615", .digits = "18446744073709551615", .decimals = 0},
      {.text = "99999999999999999999", .digits = "99999999999999999999", .decimals = 0},
      {.text = "1234567890123456789012345678.1234567890",
       .digits = "1234567890123456789012345678.1234567890",
       .decimals = 10},
      {.text = "-0.0000000001", .digits = "-0.0000000001", .decimals = 10},
      {.text = "123456789012345678.12", .digits = "123456789012345678.12", .decimals = 2},
      {.text = "1e30", .digits = "1000000000000000000000000000000", .decimals = 0},
      {.text = "-1.5e-3", .digits = "-0.0015", .decimals = 4},
      {.text = "2.2250738585072014e-308",
       .digits = std::string("0.") + std::string(307, '0') + "22250738585072014",
       .decimals = 324},
  };
  for (const Case& c : cases) {
    Number n = Number::Parse(c.text);
    EXPECT_EQ(n.Digits(), c.digits) << c.text;
    EXPECT_EQ(n.Decimals(), c.decimals) << c.text;
  }
}

TEST(NumberTest, ParseReadsTheLeadingNumberOfAText) {
  struct Case {
    const char* text;
    const char* digits;
  };
  // Reading skips leading blanks and tabs and stops at the first character that can't continue the
  // number, so "1.2.3" ends at the second point and "0x10" after the 0. An exponent without digits
  // is dropped, as in "5e+", and a text with no number at all gives 0.
  const Case cases[] = {{.text = "", .digits = "0"},           {.text = "abc", .digits = "0"},
                        {.text = "0x10", .digits = "0"},       {.text = "12ab", .digits = "12"},
                        {.text = " \t3306", .digits = "3306"}, {.text = "+7", .digits = "7"},
                        {.text = "1.2.3", .digits = "1.2"},    {.text = "-", .digits = "0"},
                        {.text = "5e", .digits = "5"},         {.text = "5e+", .digits = "5"}};
  for (const Case& c : cases) EXPECT_EQ(Number::Parse(c.text).Digits(), c.digits) << c.text;
}

TEST(NumberTest, DisplayWidthFollowsTheSourceOfTheNumber) {
  EXPECT_EQ(Number::Integer(5).Display(), "         5");
  EXPECT_EQ(Number::Integer(-3).Display(), "        -3");
  // Ten digits don't stay in the ten columns used above: this number is set in twenty.
  EXPECT_EQ(Number::Integer(1234567890).Display(), std::string(10, ' ') + "1234567890");
  EXPECT_EQ(Number::Parse("85.50").Display(), "85.50");  // as the server sent it
  // A parsed number keeps the width of its text, here three with the blanks.
  EXPECT_EQ(Number::Parse("  7").Display(), "  7");
  EXPECT_EQ(Number::Floating(3.5, 2).Digits(), "3.50");
  EXPECT_EQ(Number::Floating(3.5, 2).Display(), "         3.50");  // 10 + point + 2
  EXPECT_EQ(Number::Floating(0.1).Digits(), "0.1");
  EXPECT_EQ(Number::Floating(-0.0, 1).Digits(), "0.0");
}

// A double's own decimals are those of its shortest text, in every notation to_chars writes.
TEST(NumberTest, FloatingTakesTheDecimalsOfItsShortestText) {
  struct Case {
    double value;
    int decimals;
  };
  // The decimals are the digits after the point less the exponent, and not below 0: 1.5e-07 gives
  // 1 + 7 = 8, while 1.2345e+30 gives 4 - 30, so 0. The smallest double has the shortest text
  // 5e-324, hence 324 although the literal here is longer. Infinity and NaN have no decimals to
  // count and give 0.
  const Case cases[] = {{12345.67, 2},
                        {-0.001, 3},
                        {100, 0},
                        {1e22, 0},
                        {1.5e-07, 8},
                        {1.2345e+30, 0},
                        {2.2250738585072014e-308, 324},
                        {4.9406564584124654e-324, 324},
                        {std::numeric_limits<double>::infinity(), 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Number::Floating(c.value).Decimals(), c.decimals) << c.value;
  }
}

TEST(NumberTest, ComparesByValueWhateverTheForm) {
  EXPECT_EQ(Number::Parse("1.50"), Number::Parse("1.5"));
  EXPECT_EQ(Number::Parse("7"), Number::Integer(7));
  EXPECT_EQ(Number::Parse("0.25"), Number::Floating(0.25));
  EXPECT_EQ(Number::Parse("-0.00"), Number::Integer(0));
  // As doubles both would round to 2 to the 64th and look equal, so the comparison can't go
  // through a double.
  EXPECT_NE(Number::Parse("18446744073709551615"), Number::Parse("18446744073709551614"));
  EXPECT_NE(Number::Parse("1234567890123456789012.5"),
            Number::Parse("1234567890123456789012.50001"));
  EXPECT_LT(Number::Parse("-12345678901234567890.5"), Number::Parse("-1"));
  // Fractions compare by place, not as whole numbers: .5 is .50 and greater than .49, although 5
  // is less than 49.
  EXPECT_GT(Number::Parse("12345678901234567890.5"), Number::Parse("12345678901234567890.49"));
}

TEST(NumberTest, ConvertsToMachineTypes) {
  // The fraction is cut off toward zero, for negative numbers too.
  EXPECT_EQ(Number::Parse("12.99").AsInt64(), 12);
  EXPECT_EQ(Number::Parse("-12.99").AsInt64(), -12);
  // A value beyond the range stops at the nearest limit instead of wrapping to a negative number.
  EXPECT_EQ(Number::Parse("18446744073709551615").AsInt64(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_DOUBLE_EQ(Number::Parse("85.50").AsDouble(), 85.5);
  EXPECT_TRUE(Number::Parse("0.000").IsZero());
  EXPECT_TRUE(Number::Parse("-0.5").IsNegative());
  EXPECT_TRUE(Number::Parse("10").IsIntegral());
  // Goes by the decimals the number carries, not by its value: "10.0" has one.
  EXPECT_FALSE(Number::Parse("10.0").IsIntegral());
}

// Every kind of number (integer, unsigned, scaled decimal, floating, exact decimal text) through
// every accessor, at the edges of the column types.
TEST(NumberTest, EveryKindThroughEveryAccessor) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The largest DECIMAL(65,30): 35 digits before the point and 30 after it, 65 in all.
  const std::string decimal_65_30 = std::string(35, '9') + "." + std::string(30, '9');
  const std::string kLargest =
      "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863"
      "27668781715404589535143824642343213268894641827684675467035375169860499105765512820762454900"
      "90389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177"
      "180919299881250404026184124858368";
  struct Case {
    const char* name;
    Number number;
    std::string digits;
    std::string display;
    // Compared for equality, not within a tolerance, so the conversion must give the very double
    // that the literal stands for.
    double as_double;
    std::int64_t as_int;
    bool zero;
    bool negative;
  };
  // A parsed number is displayed as wide as its text: "-0.0" loses its sign but keeps four columns
  // as " 0.0". A floating number gets 10 columns plus the point and its decimals, so 0.1 takes 12.
  // The number with 35 nines before the point rounds to 1e35 as a double and is far beyond 64
  // bits, so AsInt64 gives the limit.
  const Case cases[] = {
      {"integer", Number::Integer(42), "42", "        42", 42, 42, false, false},
      {"integer zero", Number::Integer(0), "0", "         0", 0, 0, true, false},
      {"BIGINT limit", Number::Parse("9223372036854775807"), "9223372036854775807",
       "9223372036854775807", 9223372036854775807.0, kMax, false, false},
      {"BIGINT lower limit", Number::Parse("-9223372036854775808"), "-9223372036854775808",
       "-9223372036854775808", -9223372036854775808.0, kMin, false, true},
      {"BIGINT UNSIGNED limit", Number::Parse("18446744073709551615"), "18446744073709551615",
       "18446744073709551615", 18446744073709551615.0, kMax, false, false},
      {"unsigned", Number::Unsigned(9223372036854775808ull), "9223372036854775808",
       " 9223372036854775808", 9223372036854775808.0, kMax, false, false},
      {"scaled", Number::Parse("85.50"), "85.50", "85.50", 85.5, 85, false, false},
      {"scaled negative", Number::Parse("-0.05"), "-0.05", "-0.05", -0.05, 0, false, true},
      {"scaled negative zero", Number::Parse("-0.0"), "0.0", " 0.0", 0, 0, true, false},
      {"scaled 18 digits", Number::Parse("1234567890123.45678"), "1234567890123.45678",
       "1234567890123.45678", 1234567890123.45678, 1234567890123, false, false},
      {"scaled 22 decimals", Number::Parse("-0.0000000000000000000001"),
       "-0.0000000000000000000001", "-0.0000000000000000000001", -1e-22, 0, false, true},
      {"scaled 30 decimals", Number::Parse("0.000000000000000000000000000001"),
       "0.000000000000000000000000000001", "0.000000000000000000000000000001", 1e-30, 0, false,
       false},
      {"exact 20 digits", Number::Parse("1.0000000000000000000"), "1.0000000000000000000",
       "1.0000000000000000000", 1, 1, false, false},
      {"exact DECIMAL(38,10)", Number::Parse("-1234567890123456789012345678.1234567890"),
       "-1234567890123456789012345678.1234567890", "-1234567890123456789012345678.1234567890",
       -1234567890123456789012345678.1234567890, kMin, false, true},
      {"exact DECIMAL(65,30) limit", Number::Parse(decimal_65_30), decimal_65_30, decimal_65_30,
       1e35, kMax, false, false},
      {"exact DECIMAL(65,30) lower limit", Number::Parse("-" + decimal_65_30), "-" + decimal_65_30,
       "-" + decimal_65_30, -1e35, kMin, false, true},
      {"exact fraction", Number::Parse("-0.123456789012345678901234567890"),
       "-0.123456789012345678901234567890", "-0.123456789012345678901234567890",
       -0.123456789012345678901234567890, 0, false, true},
      {"exact zero", Number::Parse("0.0000000000000000000000000000000"),
       "0.0000000000000000000000000000000", "0.0000000000000000000000000000000", 0, 0, true, false},
      {"floating", Number::Floating(0.1), "0.1", "         0.1", 0.1, 0, false, false},
      {"floating negative", Number::Floating(-2.5), "-2.5", "        -2.5", -2.5, -2, false, true},
      {"floating negative zero", Number::Floating(-0.0), "0", "          0", -0.0, 0, true, false},
      // The double's exact value in plain digits.
      {"floating largest", Number::Floating(1.7976931348623157e308), kLargest, kLargest,
       1.7976931348623157e308, kMax, false, false},
      {"floating lowest", Number::Floating(-1.7976931348623157e308), "-" + kLargest, "-" + kLargest,
       -1.7976931348623157e308, kMin, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.number.Digits(), c.digits) << c.name;
    EXPECT_EQ(c.number.Display(), c.display) << c.name;
    EXPECT_EQ(c.number.AsDouble(), c.as_double) << c.name;
    EXPECT_EQ(c.number.AsInt64(), c.as_int) << c.name;
    EXPECT_EQ(c.number.IsZero(), c.zero) << c.name;
    EXPECT_EQ(c.number.IsNegative(), c.negative) << c.name;
    // Comparison: equal to itself and to its own digits read again, nearer to zero than its
    // digits with a 1 before them.
    std::string farther_digits = c.negative ? "-1" : "1";
    // The old sign is skipped because it already stands before the 1: "85.50" becomes "185.50" and
    // "-0.05" becomes "-10.05". The latter is the smaller number, so the last check turns its
    // sides around for negative ones.
    farther_digits += std::string_view(c.digits).substr(c.negative ? 1 : 0);
    const Number farther = Number::Parse(farther_digits);
    EXPECT_EQ(c.number, c.number) << c.name;
    // Holds for doubles too: Floating(0.1) equals the text "0.1", though the stored double isn't
    // exactly one tenth.
    EXPECT_EQ(c.number, Number::Parse(c.digits)) << c.name;
    EXPECT_TRUE(c.negative ? farther < c.number : c.number < farther) << c.name;
  }
}

TEST(NumberTest, SqlDigitsReadBackAsTheSameValue) {
  struct Case {
    Number number;
    std::string sql;
  };
  // A small double is written in plain digits while 30 decimals, the most a MySQL DECIMAL can
  // have, are enough: 1.5e-29 needs 1 + 29 = 30 and stays plain, 1.5e-30 needs 31 and takes an
  // exponent. A parsed 1 with 65 zeros has 66 digits, one more than a DECIMAL holds, and becomes
  // 1e65.
  const Case cases[] = {
      {Number::Floating(0.1), "0.1"},
      {Number::Floating(-0.0), "0"},
      {Number::Floating(1e22), "10000000000000000000000"},
      {Number::Floating(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Number::Floating(-1.7976931348623157e308), "-1.7976931348623157e+308"},
      {Number::Floating(2.2250738585072014e-308), "2.2250738585072014e-308"},
      {Number::Floating(1e-31), "1e-31"},
      {Number::Floating(1.5e-29), "0.000000000000000000000000000015"},
      {Number::Floating(1.5e-30), "1.5e-30"},
      {Number::Parse("0.0000000000000000000000000000000001"),
       "0.0000000000000000000000000000000001"},
      {Number::Parse("18446744073709551615"), "18446744073709551615"},
      // Shown with fewer decimals than give the double back: the double itself is written.
      {Number::Floating(4.9406564584124654e-324, 2), "5e-324"},
      {Number::Floating(0.125, 1), "1.25e-01"},
      // Exact texts beyond a DECIMAL literal keep their digits, in exponent form.
      {Number::Parse("4.9406564584124654e-324"), "4.9406564584124654e-324"},
      {Number::Parse("-1.7976931348623157e308"), "-1.7976931348623157e308"},
      {Number::Parse(std::string("1").append(65, '0')), "1e65"},
      {Number::Parse(std::string("0.").append(38, '0').append("25")), "2.5e-39"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.number.SqlDigits(), c.sql) << c.sql;
  EXPECT_FALSE(Number::Floating(std::numeric_limits<double>::quiet_NaN()).IsFinite());
  EXPECT_FALSE(Number::Floating(-std::numeric_limits<double>::infinity()).IsFinite());
  EXPECT_TRUE(Number::Floating(1e308).IsFinite());
  // 1e400 is beyond the range of a double, so an answer worked out through a double would report
  // infinity.
  EXPECT_TRUE(Number::Parse("1e400").IsFinite());
}

}  // namespace
}  // namespace kestrin
