#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "kestrin/value.hpp"

namespace kestrin {
namespace {

TEST(NumberTest, ColumnTextsComeBackWithExactlyTheirDigits) {
  struct Case {
    const char* text;
    std::string digits;
    int decimals;
  };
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
  EXPECT_EQ(Number::Integer(1234567890).Display(), std::string(10, ' ') + "1234567890");
  EXPECT_EQ(Number::Parse("85.50").Display(), "85.50");  // as the server sent it
  EXPECT_EQ(Number::Parse("  7").Display(), "  7");
  EXPECT_EQ(Number::Floating(3.5, 2).Digits(), "3.50");
  EXPECT_EQ(Number::Floating(3.5, 2).Display(), "         3.50");  // 10 + point + 2
  EXPECT_EQ(Number::Floating(0.1).Digits(), "0.1");
  EXPECT_EQ(Number::Floating(-0.0, 1).Digits(), "0.0");
}

TEST(NumberTest, ComparesByValueWhateverTheForm) {
  EXPECT_EQ(Number::Parse("1.50"), Number::Parse("1.5"));
  EXPECT_EQ(Number::Parse("7"), Number::Integer(7));
  EXPECT_EQ(Number::Parse("0.25"), Number::Floating(0.25));
  EXPECT_EQ(Number::Parse("-0.00"), Number::Integer(0));
  EXPECT_NE(Number::Parse("18446744073709551615"), Number::Parse("18446744073709551614"));
  EXPECT_NE(Number::Parse("1234567890123456789012.5"),
            Number::Parse("1234567890123456789012.50001"));
  EXPECT_LT(Number::Parse("-12345678901234567890.5"), Number::Parse("-1"));
  EXPECT_GT(Number::Parse("12345678901234567890.5"), Number::Parse("12345678901234567890.49"));
}

TEST(NumberTest, ConvertsToMachineTypes) {
  EXPECT_EQ(Number::Parse("12.99").AsInt64(), 12);
  EXPECT_EQ(Number::Parse("-12.99").AsInt64(), -12);
  EXPECT_EQ(Number::Parse("18446744073709551615").AsInt64(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_DOUBLE_EQ(Number::Parse("85.50").AsDouble(), 85.5);
  EXPECT_TRUE(Number::Parse("0.000").IsZero());
  EXPECT_TRUE(Number::Parse("-0.5").IsNegative());
  EXPECT_TRUE(Number::Parse("10").IsIntegral());
  EXPECT_FALSE(Number::Parse("10.0").IsIntegral());
}

}  // namespace
}  // namespace kestrin
