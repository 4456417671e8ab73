#include "sql/placeholders.hpp"

#include <cstddef>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/sql.hpp"

namespace kestrin {

namespace {

// Where the text that starts at `position` with a quote, a comment opener or anything else ends:
// the position after it. Unterminated quotes and comments run to the end of the statement.
std::size_t SkipQuotedOrComment(std::string_view sql, std::size_t position) {
  const char c = sql[position];
  const auto rest_of_line = [&](std::size_t from) {
    const std::size_t newline = sql.find('\n', from);
    return newline == std::string_view::npos ? sql.size() : newline + 1;
  };
  if (c == '\'' || c == '"' || c == '`') {
    for (std::size_t k = position + 1; k < sql.size(); ++k) {
      if (sql[k] == '\\' && c != '`') {
        ++k;  // an escaped character, the quote included
      } else if (sql[k] == c) {
        return k + 1;  // a doubled quote is read as two literals side by side: same effect
      }
    }
    return sql.size();
  }
  if (c == '#') return rest_of_line(position);
  const char next = position + 1 < sql.size() ? sql[position + 1] : '\0';
  if (c == '-' && next == '-') {
    // "--" opens a comment only when a blank or control character follows (or nothing).
    const char after = position + 2 < sql.size() ? sql[position + 2] : ' ';
    if (static_cast<unsigned char>(after) <= ' ') return rest_of_line(position);
  }
  if (c == '/' && next == '*') {
    const std::size_t close = sql.find("*/", position + 2);
    return close == std::string_view::npos ? sql.size() : close + 2;
  }
  return position + 1;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t k = 0; k < text.size();) {
    const auto byte = static_cast<unsigned char>(text[k]);
    std::size_t length = 1;
    if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC2) {
      length = 2;
    } else if (byte >= 0x80) {
      return false;
    }
    if (byte >= 0xF5 || k + length > text.size()) return false;
    for (std::size_t m = 1; m < length; ++m)
      if ((static_cast<unsigned char>(text[k + m]) & 0xC0) != 0x80) return false;
    k += length;
  }
  return true;
}

std::string HexLiteral(std::string_view bytes) {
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

// Texts are sent whole (not trimmed); bytes that are not UTF-8 go as a hexadecimal literal, which
// the server takes byte for byte whatever the connection's character set.
std::string Literal(const Value& value, const Value& hMysql) {
  if (value.IsUndefined()) return "NULL";
  if (value.IsText()) {
    if (!IsValidUtf8(value.View())) return HexLiteral(value.View());
    return "'" + MYSQLESCAPE(value, hMysql).Text() + "'";
  }
  if (value.IsNumber()) return value.Num().Digits();
  if (value.IsDate() || value.IsLogical()) return CLIPVALUE2SQL(value).Text();
  throw Error(std::string("placeholder: a value of type ") + value.Type() + " has no SQL literal");
}

}  // namespace

std::size_t CountPlaceholders(std::string_view sql) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < sql.size();) {
    if (sql[position] == '?') ++count;
    position = SkipQuotedOrComment(sql, position);
  }
  return count;
}

std::optional<std::string> FillPlaceholders(std::string_view sql, const Value::Array& arguments,
                                            const Value& hMysql) {
  if (CountPlaceholders(sql) != arguments.size()) return std::nullopt;
  std::string filled;
  filled.reserve(sql.size());
  std::size_t next_argument = 0;
  for (std::size_t position = 0; position < sql.size();) {
    if (sql[position] == '?') {
      filled += Literal(arguments[next_argument++], hMysql);
      ++position;
      continue;
    }
    const std::size_t end = SkipQuotedOrComment(sql, position);
    filled.append(sql.substr(position, end - position));
    position = end;
  }
  return filled;
}

}  // namespace kestrin
