#include "core/passwords.hpp"

#include <cctype>
#include <cstddef>

#include "core/sql_scan.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

namespace {

constexpr std::string_view kHidden = "<password hidden>";

bool IsWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

}  // namespace

std::string HidePasswords(std::string_view sql) {
  std::string shown;
  shown.reserve(sql.size());
  // The two tokens before the current one: upper-cased words, single punctuation characters,
  // and "'" for any literal.
  std::string before_last, last;
  bool set_password = false;  // the statement is SET PASSWORD ...
  std::size_t words = 0;
  const auto push = [&](std::string token) {
    before_last = std::move(last);
    last = std::move(token);
  };

  for (std::size_t position = 0; position < sql.size();) {
    const char c = sql[position];
    if (static_cast<unsigned char>(c) <= ' ') {
      shown += c;
      ++position;
      continue;
    }
    if (const std::size_t end = CommentEnd(sql, position); end != position) {
      shown.append(sql.substr(position, end - position));
      position = end;
      continue;
    }
    if (c == '\'' || c == '"') {
      const std::size_t end = QuotedEnd(sql, position);
      const bool password =
          (last == "BY" && before_last == "IDENTIFIED") ||
          (last == "PASSWORD" && before_last == "BY") || last == "USING" ||
          (last == "(" && (before_last == "PASSWORD" || before_last == "OLD_PASSWORD")) ||
          (last == "=" &&
           (set_password || before_last == "PASSWORD" || before_last == "MASTER_PASSWORD"));
      if (password) {
        shown += kHidden;
      } else {
        shown.append(sql.substr(position, end - position));
      }
      position = end;
      push("'");
      continue;
    }
    if (c == '`') {
      const std::size_t end = QuotedEnd(sql, position);
      shown.append(sql.substr(position, end - position));
      position = end;
      push("`");
      continue;
    }
    if (IsWordCharacter(c)) {
      std::size_t end = position;
      while (end < sql.size() && IsWordCharacter(sql[end])) ++end;
      std::string word = AsciiUpper(sql.substr(position, end - position));
      ++words;
      if (words == 2 && last == "SET" && word == "PASSWORD") set_password = true;
      shown.append(sql.substr(position, end - position));
      position = end;
      push(std::move(word));
      continue;
    }
    shown += c;
    ++position;
    push(std::string(1, c));
  }
  return shown;
}

}  // namespace kestrin
