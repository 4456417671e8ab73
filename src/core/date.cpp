/*
 * Turns a year, month and day into a date with its Julian day number, or a default-constructed
 * Date when they name no Gregorian day in years 1 to 9999.
 */
#include "kestrin/value.hpp"

namespace kestrin {

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

Date Date::FromYmd(int year, int month, int day) {
  Date date;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return date;
  }
  // Years are counted from March, so that a leap day comes last: 2000-03-01 gives a = 0, y = 6800,
  // m = 0 and day number 2451605.
  long a = (14 - month) / 12;
  long y = year + 4800 - a;
  long m = month + 12 * a - 3;
  date.julian_ = static_cast<std::int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 +
                                           y / 400 - 32045);
  date.year_ = static_cast<std::int16_t>(year);
  date.month_ = static_cast<std::int8_t>(month);
  date.day_ = static_cast<std::int8_t>(day);
  return date;
}

}  // namespace kestrin
