/*
 * Finds the position just past a quoted text or comment, or the size of `sql` when nothing closes
 * it.
 */
#include "core/sql_scan.hpp"

namespace kestrin {

std::size_t QuotedEnd(std::string_view sql, std::size_t start) {
  const char quote = sql[start];
  for (std::size_t k = start + 1; k < sql.size(); ++k) {
    // Steps over the escaped character: in 'a\'b' the quote at 3 is skipped and the result is 6.
    // Backquoted names take a backslash literally.
    if (sql[k] == '\\' && quote != '`') {
      ++k;
    } else if (sql[k] == quote) {
      return k + 1;
    }
  }
  return sql.size();
}

std::size_t CommentEnd(std::string_view sql, std::size_t start) {
  const std::string_view rest = sql.substr(start);
  const auto line_end = [&] {
    const std::size_t newline = sql.find('\n', start);
    return newline == std::string_view::npos ? sql.size() : newline + 1;
  };
  if (rest.starts_with('#')) return line_end();
  // "--" opens a comment only when a blank or control character follows (or nothing).
  if (rest.starts_with("--") && (rest.size() == 2 || static_cast<unsigned char>(rest[2]) <= ' '))
    return line_end();
  if (rest.starts_with("/*")) {
    const std::size_t close = sql.find("*/", start + 2);
    return close == std::string_view::npos ? sql.size() : close + 2;
  }
  return start;
}

}  // namespace kestrin
