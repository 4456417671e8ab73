#include "core/passwords.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "sql/lexer.hpp"

namespace kestrin {

namespace {

constexpr std::string_view kHidden = "<password hidden>";

struct Span {
  std::size_t begin;
  std::size_t end;
};

bool IsLiteral(const sql::Token& token) {
  return token.kind == sql::TokenKind::kText || token.kind == sql::TokenKind::kNumber ||
         token.kind == sql::TokenKind::kQuotedName;
}

// One significant token before the current one: a word or a punctuation character as written,
// and "'" for literals and quoted names. Views into the statement: no copy per token.
struct Seen {
  std::string_view text;
  bool word = false;

  // `upper` (an upper-case keyword) in any letter case.
  bool Is(std::string_view upper) const {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? a - ('a' - 'A') : a) == b;
           });
  }
};

// The three significant tokens before the current one, newest first.
using History = std::array<Seen, 3>;

// Makes `seen` the newest token of the history; the oldest is forgotten.
void RememberNewest(History& before, Seen seen) {
  before[2] = before[1];
  before[1] = before[0];
  before[0] = seen;
}

bool IsPasswordPosition(const History& before, bool set_password) {
  const Seen& last = before[0];
  const Seen& previous = before[1];
  // After IDENTIFIED and any one word: BY, and BY misspelt, which the server's error text quotes.
  return (previous.Is("IDENTIFIED") && last.word) || last.Is("PASSWORD") || last.Is("USING") ||
         (last.Is("AS") && (before[2].Is("WITH") || before[2].Is("VIA"))) ||
         (last.Is("(") && (previous.Is("PASSWORD") || previous.Is("OLD_PASSWORD"))) ||
         (last.Is("=") &&
          (set_password || previous.Is("PASSWORD") || previous.Is("MASTER_PASSWORD")));
}

// Where `sql`, read in `mode`, holds passwords: each literal after a password keyword, together
// with the literals that continue it ('a' 'b' is one text) and a character set introducer
// written apart from it (_utf8mb4 'x').
std::vector<Span> PasswordSpans(std::string_view sql, const sql::LexMode& mode) {
  constexpr std::string_view kLiteral = "'";
  std::vector<Span> spans;
  History before;
  bool set_password = false;  // the statement is SET PASSWORD ...
  std::size_t words = 0;
  sql::Lexer lexer(sql, mode);
  sql::Token token{};
  bool have_token = lexer.NextSignificant(token);
  while (have_token) {
    const bool introducer = token.kind == sql::TokenKind::kWord && token.Text(sql).starts_with('_');
    if ((IsLiteral(token) || introducer) && IsPasswordPosition(before, set_password)) {
      Span span{token.begin, token.end};
      while ((have_token = lexer.NextSignificant(token)) && IsLiteral(token)) span.end = token.end;
      spans.push_back(span);
      RememberNewest(before, {kLiteral});
      continue;
    }
    Seen seen{IsLiteral(token) ? kLiteral : token.Text(sql), token.kind == sql::TokenKind::kWord};
    if (seen.word && ++words == 2 && before[0].Is("SET") && seen.Is("PASSWORD")) {
      set_password = true;
    }
    RememberNewest(before, seen);
    have_token = lexer.NextSignificant(token);
  }
  return spans;
}

std::string Hidden(std::string_view sql, const std::vector<Span>& spans) {
  std::string shown;
  shown.reserve(sql.size());
  std::size_t position = 0;
  for (const Span& span : spans) {
    shown.append(sql.substr(position, span.begin - position));
    shown += kHidden;
    position = span.end;
  }
  shown.append(sql.substr(position));
  return shown;
}

// Every password position follows one of these words (a plain search, in any letter case): a
// statement without them, such as a long INSERT, is not read at all.
bool MayHoldPassword(std::string_view sql) {
  const auto contains = [sql](std::string_view lower_word) {
    return std::search(sql.begin(), sql.end(), lower_word.begin(), lower_word.end(),
                       [](char a, char b) {
                         return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
                       }) != sql.end();
  };
  return contains("password") || contains("identified") || contains("using");
}

// The text alone does not say how the session read it (the backslash mode, ANSI quotes, the
// character set may have changed since), so it is read in each mode, and whatever any reading
// takes for a password is hidden: the session's own reading is one of them.
std::vector<Span> PasswordSpansOfEveryReading(std::string_view sql,
                                              sql::CharacterLength character_length) {
  std::vector<Span> spans;
  for (const bool backslash_escapes : {true, false}) {
    for (const bool ansi_quotes : {false, true}) {
      for (const sql::CharacterLength length : {sql::CharacterLength{}, character_length}) {
        if (length == nullptr && character_length != nullptr) continue;
        const sql::LexMode mode{backslash_escapes, ansi_quotes, length, 0};
        const std::vector<Span> found = PasswordSpans(sql, mode);
        spans.insert(spans.end(), found.begin(), found.end());
      }
    }
  }
  // Sorted and merged where they overlap, so that each stretch is hidden once.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace

std::string HidePasswords(std::string_view sql, sql::CharacterLength character_length) {
  if (!MayHoldPassword(sql)) return std::string(sql);
  return Hidden(sql, PasswordSpansOfEveryReading(sql, character_length));
}

std::string HideQuotedStatement(std::string_view error_text, std::string_view statement,
                                sql::CharacterLength character_length) {
  constexpr std::string_view kNear = "near '";
  const std::size_t near = error_text.find(kNear);
  if (near == std::string_view::npos || statement.empty()) return std::string(error_text);
  const std::size_t begin = near + kNear.size();
  std::size_t end = error_text.rfind("' at line ");
  if (end == std::string_view::npos || end < begin) end = error_text.size();
  std::string_view quotation = error_text.substr(begin, end - begin);
  // The server ends a quotation it cut short with "...".
  if (quotation.ends_with("...") && statement.find(quotation) == std::string_view::npos) {
    quotation.remove_suffix(3);
  }
  if (quotation.empty()) return std::string(error_text);

  if (!MayHoldPassword(statement)) return std::string(error_text);
  const std::vector<Span> spans = PasswordSpansOfEveryReading(statement, character_length);
  if (spans.empty()) return std::string(error_text);
  // The server quotes the statement from the word it stopped at; where that piece holds a
  // password it is cut there. A piece not found in the statement (the server converted its
  // characters) is hidden whole.
  std::size_t kept = 0;
  bool found = false, cut = false;
  for (std::size_t at = statement.find(quotation); at != std::string_view::npos;
       at = statement.find(quotation, at + 1)) {
    found = true;
    for (const Span& span : spans) {
      if (span.begin < at + quotation.size() && span.end > at) {
        const std::size_t before = span.begin > at ? span.begin - at : 0;
        kept = cut ? std::min(kept, before) : before;
        cut = true;
      }
    }
  }
  if (found && !cut) return std::string(error_text);
  std::string shown(error_text.substr(0, begin));
  shown.append(quotation.substr(0, found ? kept : 0)).append(kHidden);
  shown.append(error_text.substr(begin + quotation.size()));
  return shown;
}

}  // namespace kestrin
