#include "sql/placeholders.hpp"

#include <cstddef>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/sql.hpp"
#include "sql/literals.hpp"
#include "sql/session_mode.hpp"

namespace kestrin {

namespace {

bool IsPlaceholder(const sql::Token& token, std::string_view sql) {
  return token.kind == sql::TokenKind::kPunctuation && sql[token.begin] == '?';
}

// Texts are sent whole (not trimmed); bytes that are not UTF-8 go as a hexadecimal literal, which
// the server takes byte for byte whatever the connection's character set.
std::string ArgumentLiteral(const Value& value, const Value& hMysql) {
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

std::size_t CountPlaceholders(std::string_view sql, const sql::LexMode& mode) {
  std::size_t count = 0;
  for (sql::Lexer lexer(sql, mode); !lexer.AtEnd();) {
    if (IsPlaceholder(lexer.Next(), sql)) ++count;
  }
  return count;
}

std::optional<std::string> FillPlaceholders(std::string_view sql, const Value::Array& arguments,
                                            const Value& hMysql) {
  const sql::LexMode mode = sql::SessionLexMode(hMysql, sql);
  if (CountPlaceholders(sql, mode) != arguments.size()) return std::nullopt;
  std::string filled;
  filled.reserve(sql.size());
  std::size_t next_argument = 0;
  for (sql::Lexer lexer(sql, mode); !lexer.AtEnd();) {
    const sql::Token token = lexer.Next();
    if (IsPlaceholder(token, sql)) {
      filled += ArgumentLiteral(arguments[next_argument++], hMysql);
    } else {
      filled.append(token.Text(sql));
    }
  }
  return filled;
}

}  // namespace kestrin
