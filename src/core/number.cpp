#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin {

namespace {

constexpr std::size_t kScaledDigits = 18;  // every 18-digit mantissa fits an int64
constexpr int kMaxDecimals = 4000;
// A display width is held in 16 bits: a longer text or a wider request shows at this width.
constexpr int kWidestWidth = std::numeric_limits<std::int16_t>::max();

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives 10 for a small integer and 20 for a wide one; two decimals add the point and the digits,
// 10 + 1 + 2 = 13.
int CountingWidth(bool integral, int decimals, bool wide) {
  int width = wide ? 20 : 10;
  return integral ? width : width + 1 + decimals;
}

// A decimal number as text pieces: value = (negative ? -1 : 1) * digits * 10^-decimals.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int decimals = 0;
  bool found = false;  // the text started with a number at all
};

// Reads the number a text starts with: white space, sign, digits, one point, an exponent.
Decimal Decode(std::string_view text) {
  Decimal result;
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    result.negative = text[i] == '-';
    ++i;
  }
  std::string mantissa;
  std::size_t fraction = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      mantissa += text[i];
      if (point) ++fraction;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  result.found = !mantissa.empty();
  if (!result.found) return result;
  long exponent = 0;
  if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative_exponent = false;
    if (text[j] == '+' || text[j] == '-') negative_exponent = text[j++] == '-';
    if (j < text.size() && IsDigit(text[j])) {
      for (; j < text.size() && IsDigit(text[j]); ++j) {
        exponent = std::min<long>(exponent * 10 + (text[j] - '0'), kMaxDecimals);
      }
      if (negative_exponent) exponent = -exponent;
    }
  }
  long scale = static_cast<long>(fraction) - exponent;
  if (scale < 0) {
    mantissa.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  if (scale > kMaxDecimals) {  // beyond any column's precision: keep the leading decimals
    std::size_t drop = static_cast<std::size_t>(scale - kMaxDecimals);
    mantissa.erase(mantissa.size() - std::min(drop, mantissa.size()));
    scale = kMaxDecimals;
  }
  std::size_t first = mantissa.find_first_not_of('0');
  result.digits = first == std::string::npos ? std::string() : mantissa.substr(first);
  result.decimals = static_cast<int>(scale);
  if (result.digits.empty()) result.negative = false;
  return result;
}

// The decimals Decode finds in the shortest text of a double (std::to_chars: "-12.5", "1e+22",
// "1.5e-07", "inf", "nan"): those after its point less its exponent, none below zero. Read
// directly, as every double a program makes a value of passes through here.
int ShortestDecimals(std::string_view text) {
  const std::size_t exponent_at = std::min(text.find('e'), text.size());
  const std::size_t point = text.find('.');
  long decimals = point < exponent_at ? static_cast<long>(exponent_at - point - 1) : 0;
  if (exponent_at < text.size()) {
    std::string_view exponent = text.substr(exponent_at + 1);
    if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
    long shift = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), shift);
    decimals -= shift;
  }
  return static_cast<int>(std::clamp<long>(decimals, 0, kMaxDecimals));
}

// The canonical text of a decoded number with exactly its decimals.
std::string Canonical(const Decimal& d) {
  const auto decimals = static_cast<std::size_t>(d.decimals);
  std::string text;
  if (d.negative) text += '-';
  if (d.digits.size() <= decimals) {  // no integer digit: "0.05"
    text += '0';
    if (decimals > 0) text.append(1, '.').append(decimals - d.digits.size(), '0').append(d.digits);
  } else {
    const std::size_t integer_digits = d.digits.size() - decimals;
    text.append(d.digits, 0, integer_digits);
    if (decimals > 0) text.append(1, '.').append(d.digits, integer_digits);
  }
  return text;
}

// Sign, integer digits and fraction digits without the zeros that do not change the value.
struct Magnitude {
  int sign;
  std::string_view integer;
  std::string_view fraction;
};

// The views point into `digits`, so that string must outlive the result. "-007.50" gives sign -1,
// integer "7" and fraction "5"; a zero in any spelling gives sign 0 and two empty views.
Magnitude MagnitudeOf(const std::string& digits) {
  std::string_view text = digits;
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t point = text.find('.');
  std::string_view integer = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // For a text of zeros alone the search gives npos, and the minimum then removes them all.
  integer.remove_prefix(std::min(integer.find_first_not_of('0'), integer.size()));
  fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);
  if (fraction.find_first_not_of('0') == std::string_view::npos) fraction = {};
  int sign = integer.empty() && fraction.empty() ? 0 : (negative ? -1 : 1);
  return {sign, integer, fraction};
}

std::strong_ordering CompareMagnitudes(const Magnitude& a, const Magnitude& b) {
  // Without leading zeros, the longer integer part is the larger number; at equal length, text
  // order is number order.
  if (a.integer.size() != b.integer.size()) return a.integer.size() <=> b.integer.size();
  if (auto c = a.integer.compare(b.integer); c != 0) return c <=> 0;
  // Fractions line up at the point, so text order works here at unequal lengths too: "25" sorts
  // before "3", as 0.25 is below 0.3. Signs are left to the caller.
  return a.fraction.compare(b.fraction) <=> 0;
}

// 10^exponent for 0 <= exponent <= 18, the powers an int64 holds.
std::int64_t Power10(int exponent) {
  std::int64_t result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

// What a DECIMAL literal carries: 65 digits, at most 38 of them decimals (MariaDB's scale; 30
// where a floating value's shortest text is concerned, which MySQL's DECIMAL carries too). The
// server clamps a longer literal to that range instead of reading it as the number it writes.
constexpr std::size_t kPlainDigits = 65;
constexpr std::size_t kPlainDecimals = 38;
constexpr std::size_t kPlainFloatingDecimals = 30;

// Whether the plain decimal text `plain` (an optional '-', digits, an optional point) is within
// what a DECIMAL literal with at most `max_decimals` decimals carries.
bool FitsDecimal(std::string_view plain, std::size_t max_decimals) {
  if (plain.starts_with('-')) plain.remove_prefix(1);
  const std::size_t point = plain.find('.');
  const std::size_t whole = point == std::string_view::npos ? plain.size() : point;
  const std::size_t decimals = point == std::string_view::npos ? 0 : plain.size() - point - 1;
  return whole + decimals <= kPlainDigits && decimals <= max_decimals;
}

// The plain decimal text `plain` in exponent form with the same digits ("-1.25e-40"), which the
// server reads as a double whatever the number's size.
std::string ExponentForm(std::string_view plain) {
  std::string form;
  if (plain.starts_with('-')) {
    form += '-';
    plain.remove_prefix(1);
  }
  const std::size_t point = plain.find('.');
  const std::size_t whole = point == std::string_view::npos ? plain.size() : point;
  std::string digits(plain.substr(0, whole));
  if (point != std::string_view::npos) digits += plain.substr(point + 1);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  const std::size_t last = digits.find_last_not_of('0');
  const long exponent = static_cast<long>(whole) - static_cast<long>(first) - 1;
  form += digits[first];
  if (last > first) form.append(1, '.').append(digits, first + 1, last - first);
  form += 'e';
  form += std::to_string(exponent);
  return form;
}

// Column texts of numbers are plain: an optional sign, then at most 18 digits with at most one
// point, and nothing else. They are read here without building the digit texts Decode makes.
bool ReadPlainDecimal(std::string_view text, std::int64_t& mantissa, int& decimals) {
  std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Leaves room for 18 digits and a point; 19 digits without a point pass here and are stopped by
  // the count in the loop.
  if (text.size() - i > kScaledDigits + 1) return false;
  std::int64_t value = 0;
  std::size_t digits = 0;
  std::size_t point = std::string_view::npos;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      // Leading zeros count too. A refusal loses nothing, since Parse then reads the text through
      // Decode.
      if (++digits > kScaledDigits) return false;
      value = value * 10 + (c - '0');
    } else if (c == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return false;
    }
  }
  // Refuses an empty text as well, which makes reading text[0] below valid.
  if (digits == 0) return false;
  mantissa = text[0] == '-' ? -value : value;
  // "12.50" has size 5 and its point at 2, so it has 5 - 2 - 1 = 2 decimals with the mantissa
  // 1250. "12." has none and counts as an integer.
  decimals = point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
  return true;
}

// mantissa * 10^-decimals. Both are exact doubles when the mantissa is at most 2^53 and the power
// at most 10^22, and then one division rounds correctly; otherwise the wider long double keeps
// the error below what a double shows.
double ScaledDouble(std::int64_t mantissa, int decimals) {
  constexpr std::int64_t kExactMantissa = std::int64_t{1} << 53;
  if (mantissa > -kExactMantissa && mantissa < kExactMantissa && decimals <= 22) {
    double power = 1;
    for (int i = 0; i < decimals; ++i) power *= 10;
    return static_cast<double>(mantissa) / power;
  }
  long double power = 1;
  for (int i = 0; i < decimals; ++i) power *= 10;
  return static_cast<double>(static_cast<long double>(mantissa) / power);
}

}  // namespace

Number Number::Unsigned(std::uint64_t value) {
  // Values that fit become signed, which lets the comparison of two signed numbers skip the digit
  // texts.
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Integer(static_cast<std::int64_t>(value));
  }
  Number n;
  n.kind_ = Kind::kUnsigned;
  n.unsigned_ = value;
  n.width_ = 20;
  return n;
}

Number Number::Floating(double value, int decimals) {
  if (decimals < 0) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    decimals = error == std::errc() ? ShortestDecimals(std::string_view(buffer, end - buffer)) : 0;
  }
  Number n;
  n.kind_ = Kind::kFloating;
  n.floating_ = value;
  n.decimals_ = static_cast<std::int16_t>(std::min(decimals, kMaxDecimals));
  n.width_ = static_cast<std::int16_t>(CountingWidth(false, n.decimals_, std::fabs(value) >= 1e9));
  return n;
}

Number Number::Parse(std::string_view text) {
  std::int64_t mantissa = 0;
  int decimals = 0;
  if (ReadPlainDecimal(text, mantissa, decimals)) {
    Number n;
    n.kind_ = decimals == 0 ? Kind::kSigned : Kind::kScaled;
    n.signed_ = mantissa;
    n.decimals_ = static_cast<std::int16_t>(decimals);
    n.width_ = static_cast<std::int16_t>(text.size());
    return n;
  }
  Decimal d = Decode(text);
  if (!d.found) return Integer(0);
  Number n;
  n.decimals_ = static_cast<std::int16_t>(d.decimals);
  if (d.digits.size() <= kScaledDigits) {
    std::int64_t mantissa = 0;
    for (char c : d.digits) mantissa = mantissa * 10 + (c - '0');
    n.signed_ = d.negative ? -mantissa : mantissa;
    n.kind_ = d.decimals == 0 ? Kind::kSigned : Kind::kScaled;
  } else {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(d.digits.data(), d.digits.data() + d.digits.size(), value);
    bool fits = d.decimals == 0 && error == std::errc() && end == d.digits.data() + d.digits.size();
    if (fits && !d.negative) {
      n = Unsigned(value);
    } else if (fits &&
               value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind_ = Kind::kSigned;
      n.signed_ = static_cast<std::int64_t>(0 - value);
    } else {
      n.kind_ = Kind::kExact;
      n.exact_ = Bytes(Canonical(d));
    }
  }
  n.width_ = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), kWidestWidth));
  return n;
}

Number Number::FromDigits(std::string_view text) {
  Number n = Parse(text);
  // Replaces the text's own length by the counting width, so "42" is 10 wide and not 2.
  n.width_ = static_cast<std::int16_t>(
      CountingWidth(n.IsIntegral(), n.decimals_, n.AsDouble() >= 1e9 || n.AsDouble() <= -1e9));
  return n;
}

std::string Number::Digits() const {
  switch (kind_) {
    case Kind::kSigned:
      return std::to_string(signed_);
    case Kind::kUnsigned:
      return std::to_string(unsigned_);
    case Kind::kScaled: {
      Decimal d;
      d.negative = signed_ < 0;
      d.digits = std::to_string(signed_ < 0 ? -signed_ : signed_);
      // Keeps to the rule of Decimal that zero has no digits.
      if (d.digits == "0") d.digits.clear();
      d.decimals = decimals_;
      return Canonical(d);
    }
    case Kind::kFloating: {
      // Infinity and NaN have no decimal digits, so they are written as zero.
      if (!std::isfinite(floating_)) return "0";
      // Room for the widest fixed form of a double: a sign, 309 integer digits, the point and the
      // decimals, with some to spare.
      std::string buffer(static_cast<std::size_t>(decimals_) + 330, '\0');
      auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), floating_,
                                        std::chars_format::fixed, decimals_);
      buffer.resize(error == std::errc() ? static_cast<std::size_t>(end - buffer.data()) : 0);
      // Rounding can leave a signed zero: -0.001 with 2 decimals is written "-0.00", and the sign
      // is then removed.
      if (buffer.starts_with('-') && MagnitudeOf(buffer).sign == 0) buffer.erase(0, 1);
      return buffer;
    }
    case Kind::kExact:
      return std::string(exact_.view());
  }
  return "0";
}

std::string Number::Display() const {
  std::string digits = Digits();
  // Pads on the left only: 42 with width 10 gets 8 spaces, while digits longer than the width are
  // never cut.
  if (digits.size() < static_cast<std::size_t>(width_)) {
    digits.insert(0, static_cast<std::size_t>(width_) - digits.size(), ' ');
  }
  return digits;
}

double Number::AsDouble() const {
  switch (kind_) {
    case Kind::kSigned:
      return static_cast<double>(signed_);
    case Kind::kUnsigned:
      return static_cast<double>(unsigned_);
    case Kind::kFloating:
      return floating_;
    case Kind::kScaled:
      return ScaledDouble(signed_, decimals_);
    case Kind::kExact:
      break;
  }
  return std::strtod(Digits().c_str(), nullptr);
}

std::string Number::SqlDigits() const {
  if (!IsFinite()) return "0";
  std::string plain = Digits();
  if (kind_ == Kind::kFloating) {
    double read_back = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), read_back);
    if (FitsDecimal(plain, kPlainFloatingDecimals) && error == std::errc() &&
        read_back == floating_)
      return plain;
    char buffer[64];
    const auto [exponent_end, exponent_error] =
        std::to_chars(buffer, buffer + sizeof buffer, floating_, std::chars_format::scientific);
    return exponent_error == std::errc() ? std::string(buffer, exponent_end) : plain;
  }
  return FitsDecimal(plain, kPlainDecimals) ? plain : ExponentForm(plain);
}

bool Number::IsFinite() const {
  return kind_ != Kind::kFloating || std::isfinite(floating_);
}

std::int64_t Number::OtherAsInt64() const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  switch (kind_) {
    case Kind::kSigned:
      return signed_;
    case Kind::kUnsigned:
      return unsigned_ > static_cast<std::uint64_t>(kMax) ? kMax
                                                          : static_cast<std::int64_t>(unsigned_);
    case Kind::kScaled:
      // Beyond 18 decimals the magnitude (under 10^18) is below one.
      return decimals_ > static_cast<int>(kScaledDigits) ? 0 : signed_ / Power10(decimals_);
    case Kind::kFloating:
      if (std::isnan(floating_)) return 0;
      if (floating_ >= 9.2e18) return kMax;
      if (floating_ <= -9.2e18) return kMin;
      return static_cast<std::int64_t>(floating_);
    case Kind::kExact: {
      const std::string digits(exact_.view());  // the magnitude's views point into it
      Magnitude m = MagnitudeOf(digits);
      if (m.integer.size() > 18) return m.sign < 0 ? kMin : kMax;
      std::int64_t value = 0;
      for (char c : m.integer) value = value * 10 + (c - '0');
      return m.sign < 0 ? -value : value;
    }
  }
  return 0;
}

bool Number::OtherIsZero() const {
  switch (kind_) {
    case Kind::kSigned:
    case Kind::kScaled:
      return signed_ == 0;
    case Kind::kUnsigned:
      return unsigned_ == 0;
    case Kind::kFloating:
      return floating_ == 0;
    case Kind::kExact:
      return MagnitudeOf(std::string(exact_.view())).sign == 0;
  }
  return true;
}

bool Number::IsNegative() const {
  switch (kind_) {
    case Kind::kSigned:
    case Kind::kScaled:
      return signed_ < 0;
    case Kind::kUnsigned:
      return false;
    case Kind::kFloating:
      // False for NaN and for the double -0.0.
      return floating_ < 0;
    case Kind::kExact:
      return MagnitudeOf(std::string(exact_.view())).sign < 0;
  }
  return false;
}

Number Number::WithWidth(int width) const {
  Number n = *this;
  n.width_ = static_cast<std::int16_t>(std::clamp(width, 0, kWidestWidth));
  return n;
}

std::partial_ordering operator<=>(const Number& a, const Number& b) {
  using Kind = Number::Kind;
  // One double makes both sides doubles, so integers beyond 2^53 lose precision: 9007199254740993
  // equals the double 9007199254740992. NaN is unordered, hence the partial ordering.
  if (a.kind_ == Kind::kFloating || b.kind_ == Kind::kFloating)
    return a.AsDouble() <=> b.AsDouble();
  if (a.kind_ == Kind::kSigned && b.kind_ == Kind::kSigned) return a.signed_ <=> b.signed_;
  // Kept in named strings, because the magnitudes below only point into them.
  std::string a_digits = a.Digits(), b_digits = b.Digits();
  Magnitude ma = MagnitudeOf(a_digits), mb = MagnitudeOf(b_digits);
  if (ma.sign != mb.sign) return ma.sign <=> mb.sign;
  std::strong_ordering order = CompareMagnitudes(ma, mb);
  // Among negative numbers the larger magnitude is the smaller number: for -2 and -3 the
  // magnitudes give "less", which is turned into "greater".
  return ma.sign < 0 ? 0 <=> order : order;
}

bool operator==(const Number& a, const Number& b) {
  // Compares the value alone, so 1.50 equals 1.5 whatever their widths, and NaN does not equal
  // itself.
  return (a <=> b) == 0;
}

}  // namespace kestrin
