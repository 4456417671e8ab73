/*
 * Checks that Date accepts exactly the real calendar days among its samples, gives their parts
 * back unchanged and numbers neighbouring days consecutively. No server is needed.
 */
#include <gtest/gtest.h>

#include "kestrin/value.hpp"

namespace kestrin {
namespace {

TEST(DateTest, ValidDaysRoundTripAndImpossibleDaysAreEmpty) {
  struct Case {
    int year, month, day;
    bool valid;
  };
  // The century years test the full leap rule: 2000 is divisible by 400 and has a 29 February,
  // 1900 only by 100 and has none.
  const Case cases[] = {{2008, 9, 23, true},  {2000, 2, 29, true},  {1900, 2, 29, false},
                        {2024, 2, 29, true},  {2023, 2, 29, false}, {2008, 13, 1, false},
                        {2008, 4, 31, false}, {0, 1, 1, false},     {1, 1, 1, true},
                        {9999, 12, 31, true}, {2008, 0, 10, false}, {2008, 1, 0, false}};
  for (const Case& c : cases) {
    Date date = Date::FromYmd(c.year, c.month, c.day);
    EXPECT_EQ(!date.IsEmpty(), c.valid) << c.year << "-" << c.month << "-" << c.day;
    if (c.valid) {
      EXPECT_EQ(date.Year(), c.year);
      EXPECT_EQ(date.Month(), c.month);
      EXPECT_EQ(date.Day(), c.day);
      const Date::Ymd parts = date.ToYmd();
      EXPECT_EQ(parts.year, c.year);
      EXPECT_EQ(parts.month, c.month);
      EXPECT_EQ(parts.day, c.day);
    } else {
      const Date::Ymd parts = date.ToYmd();
      EXPECT_EQ(parts.year + parts.month + parts.day, 0) << "the empty date has no parts";
    }
  }
}

TEST(DateTest, DaysAreOrderedAndConsecutive) {
  Date last = Date::FromYmd(2008, 12, 31), first = Date::FromYmd(2009, 1, 1);
  EXPECT_LT(last, first);
  // The step crosses a month and a year end, where day numbers built from separate parts would
  // most easily jump.
  EXPECT_EQ(first.Julian() - last.Julian(), 1);
  // An impossible day equals a default-constructed Date, so there is one empty value to compare
  // with.
  EXPECT_EQ(Date(), Date::FromYmd(2008, 2, 30));
}

}  // namespace
}  // namespace kestrin
