#include "sql/placeholders.hpp"

#include <cstddef>

#include "core/sql_scan.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/sql.hpp"
#include "sql/literals.hpp"

namespace kestrin {

namespace {

// The position after the quoted text or comment that starts at `position`, or after the one
// character there when neither does.
std::size_t SkipQuotedOrComment(std::string_view sql, std::size_t position) {
  const char c = sql[position];
  if (c == '\'' || c == '"' || c == '`') return QuotedEnd(sql, position);
  const std::size_t end = CommentEnd(sql, position);
  return end != position ? end : position + 1;
}

// Texts are sent whole (not trimmed); bytes that are not UTF-8 go as a hexadecimal literal, which
// the server takes byte for byte whatever the connection's character set.
std::string Literal(const Value& value, const Value& hMysql) {
  if (value.IsUndefined()) return "NULL";
  if (value.IsText()) {
    if (!IsUtf8(value.View())) return HexLiteral(value.View());
    std::string literal = "'";  // appended: GCC 12 at -O3 warns wrongly on prepending
    literal += MYSQLESCAPE(value, hMysql).View();
    literal += '\'';
    return literal;
  }
  if (value.IsNumber()) return value.Num().SqlDigits();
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
