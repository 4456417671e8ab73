// Values written into statements by the server's and the query's own builders.
#pragma once

#include <string>
#include <string_view>

#include "kestrin/native.hpp"
#include "kestrin/sql.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

// Character data escaped for the connection `hMysql`, so that the server's quoting mode (a
// session with NO_BACKSLASH_ESCAPES, say) is honoured; any other value unchanged. Without a usable
// handle the escaping is the connection-less one.
inline Value EscapedForSql(const Value& value, const Value& hMysql) {
  return value.IsText() ? MYSQLESCAPE(value, hMysql) : value;
}

// A NaN or an infinity, which SQL cannot hold: the writers that have a server report it
// (InternalError::kNoSqlNumber); CLIPVALUE2SQL alone takes it for a caller's error.
inline bool IsNoSqlNumber(const Value& value) {
  return value.IsNumber() && !value.Num().IsFinite();
}

// What SQLDATE2CLIP makes of a date text (four-digit year, two-digit month and day, one character
// between them), without a text value to make first: the empty date for any other text.
Date DateOfSqlText(std::string_view text);

// A value that stands for no value of a column: undefined, blank text, the empty date.
inline bool IsBlankValue(const Value& value) {
  return value.IsUndefined() || (value.IsText() && IsBlankText(value.View())) ||
         (value.IsDate() && value.AsDate().IsEmpty());
}

// Bytes as a hexadecimal literal (X'...'), which the server takes byte for byte whatever the
// connection's character set and quoting mode.
inline std::string HexLiteral(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string literal = "X'";
  literal.reserve(bytes.size() * 2 + 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    literal += kDigits[byte >> 4];
    literal += kDigits[byte & 0x0F];
  }
  literal += '\'';
  return literal;
}

// `value` as an SQL literal with quotes on, character data escaped exactly once on the way.
// `cType` is the type letter to render with; undefined takes the value's own.
inline std::string EscapedLiteral(const Value& value, const Value& hMysql,
                                  const Value& cType = {}) {
  return CLIPVALUE2SQL(EscapedForSql(value, hMysql), cType, true).Text();
}

}  // namespace kestrin
