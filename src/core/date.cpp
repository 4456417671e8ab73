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

// The proleptic Gregorian calendar's conversion from a Julian day number.
Date::Ymd FromJulian(std::int32_t julian) {
  long a = julian + 32044;
  long b = (4 * a + 3) / 146097;
  long c = a - 146097 * b / 4;
  long d = (4 * c + 3) / 1461;
  long e = c - 1461 * d / 4;
  long m = (5 * e + 2) / 153;
  return {static_cast<int>(100 * b + d - 4800 + m / 10), static_cast<int>(m + 3 - 12 * (m / 10)),
          static_cast<int>(e - (153 * m + 2) / 5 + 1)};
}

}  // namespace

Date Date::FromYmd(int year, int month, int day) {
  Date date;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return date;
  }
  long a = (14 - month) / 12;
  long y = year + 4800 - a;
  long m = month + 12 * a - 3;
  date.julian_ = static_cast<std::int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 +
                                           y / 400 - 32045);
  return date;
}

Date::Ymd Date::ToYmd() const {
  return IsEmpty() ? Ymd{0, 0, 0} : FromJulian(julian_);
}

int Date::Year() const {
  return IsEmpty() ? 0 : FromJulian(julian_).year;
}
int Date::Month() const {
  return IsEmpty() ? 0 : FromJulian(julian_).month;
}
int Date::Day() const {
  return IsEmpty() ? 0 : FromJulian(julian_).day;
}

}  // namespace kestrin
