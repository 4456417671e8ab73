#include "core/passwords.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "core/sql_scan.hpp"
#include "core/text.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

namespace {

constexpr std::string_view kHidden = "<password hidden>";

// The position after the quoted literal at `start` as a session reads it: a doubled quote stands
// for one quote, and a backslash escapes the next character unless the session has
// NO_BACKSLASH_ESCAPES.
std::size_t LiteralEnd(std::string_view sql, std::size_t start, bool backslash_escapes) {
  const char quote = sql[start];
  for (std::size_t k = start + 1; k < sql.size(); ++k) {
    if (sql[k] == '\\' && backslash_escapes) {
      ++k;
    } else if (sql[k] == quote) {
      if (k + 1 < sql.size() && sql[k + 1] == quote) {
        ++k;
      } else {
        return k + 1;
      }
    }
  }
  return sql.size();
}

// A password literal ends where the later of the two readings ends: the text does not say which
// quoting mode the session is in, and hiding more than the literal shows nothing of it.
std::size_t PasswordLiteralEnd(std::string_view sql, std::size_t start) {
  return std::max(LiteralEnd(sql, start, true), LiteralEnd(sql, start, false));
}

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
      const bool password =
          (last == "BY" && before_last == "IDENTIFIED") ||
          (last == "PASSWORD" && before_last == "BY") || last == "USING" ||
          (last == "(" && (before_last == "PASSWORD" || before_last == "OLD_PASSWORD")) ||
          (last == "=" &&
           (set_password || before_last == "PASSWORD" || before_last == "MASTER_PASSWORD"));
      const std::size_t end =
          password ? PasswordLiteralEnd(sql, position) : QuotedEnd(sql, position);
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
