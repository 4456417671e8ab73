// The rules this lexer follows are listed at the top of sql/lexer.hpp; the tests beside it
// (tests/sql/lexer_test.cpp) hold one row per rule.
#include "sql/lexer.hpp"

#include <algorithm>

namespace kestrin::sql {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes below the blank and DEL, which end "--" as a comment opener like white space does.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsOneWord(std::string_view sql) {
  if (sql.empty()) return false;
  Lexer lexer(sql, LexMode{});
  const Token token = lexer.Next();
  return token.kind == TokenKind::kWord && lexer.AtEnd();
}

std::size_t Lexer::CharacterEnd(std::size_t at) const {
  if (mode_.character_length && static_cast<unsigned char>(sql_[at]) >= 0x80) {
    const unsigned length = mode_.character_length(sql_.data() + at, sql_.data() + sql_.size());
    if (length > 1 && length <= sql_.size() - at) return at + length;
  }
  return at + 1;
}

std::size_t Lexer::LineEnd(std::size_t from) const {
  const std::size_t newline = sql_.find('\n', from);
  return newline == std::string_view::npos ? sql_.size() : newline;
}

// The end of a comment whose text starts at `from` (after its "/*"). In a comment that the server
// skips for its version, one level of /* */ nests.
std::size_t Lexer::CommentEnd(std::size_t from, bool one_nested_level, bool& open) const {
  for (std::size_t k = from; k + 1 < sql_.size(); ++k) {
    if (sql_[k] == '*' && sql_[k + 1] == '/') return k + 2;
    if (one_nested_level && sql_[k] == '/' && sql_[k + 1] == '*') {
      bool nested_open = false;
      k = CommentEnd(k + 2, false, nested_open) - 1;
      if (nested_open) break;
    }
  }
  open = true;
  return sql_.size();
}

std::size_t Lexer::QuotedEnd(std::size_t quote, bool escapes, bool& open) const {
  if (!mode_.character_length) return SingleByteQuotedEnd(quote, escapes, open);
  const char mark = sql_[quote];
  for (std::size_t k = quote + 1; k < sql_.size();) {
    const std::size_t next = CharacterEnd(k);
    if (next != k + 1) {
      k = next;
    } else if (sql_[k] == '\\' && escapes) {
      k += 2;
    } else if (sql_[k] == mark) {
      if (k + 1 < sql_.size() && sql_[k + 1] == mark) {
        k += 2;
      } else {
        return k + 1;
      }
    } else {
      ++k;
    }
  }
  open = true;
  return sql_.size();
}

std::size_t Lexer::SingleByteQuotedEnd(std::size_t quote, bool escapes, bool& open) const {
  const char mark = sql_[quote];
  std::size_t at = quote + 1;
  std::size_t close = sql_.find(mark, at);
  while (close != std::string_view::npos) {
    // A backslash before the mark takes the byte after it, which may be the mark itself; each
    // byte is looked at once, so a long text of many escapes costs no more than a plain one.
    const std::size_t slash =
        escapes ? sql_.substr(0, close).find('\\', at) : std::string_view::npos;
    if (slash != std::string_view::npos) {
      at = slash + 2;
      if (at > close) close = sql_.find(mark, at);
    } else if (close + 1 < sql_.size() && sql_[close + 1] == mark) {
      at = close + 2;
      close = sql_.find(mark, at);
    } else {
      return close + 1;
    }
  }
  open = true;
  return sql_.size();
}

Token Lexer::Quoted(std::size_t begin, std::size_t quote) {
  const char mark = sql_[quote];
  const bool name = mark == '`' || (mark == '"' && mode_.ansi_quotes);
  // X'..' and B'..' hold digits only: the server reads them to the next quote.
  const bool digits_only = quote == begin + 1 && (sql_[begin] == 'x' || sql_[begin] == 'X' ||
                                                  sql_[begin] == 'b' || sql_[begin] == 'B');
  Token token{name ? TokenKind::kQuotedName : TokenKind::kText, begin, 0, quote};
  if (digits_only) {
    const std::size_t close = sql_.find('\'', quote + 1);
    token.open = close == std::string_view::npos;
    token.end = token.open ? sql_.size() : close + 1;
  } else {
    token.end = QuotedEnd(quote, !name && mode_.backslash_escapes, token.open);
  }
  position_ = token.end;
  return token;
}

Token Lexer::Slash() {
  const std::size_t begin = position_;
  std::size_t at = begin + 2;  // after "/*"
  const bool maria = sql_.substr(at).starts_with("M!");
  if (in_executable_ || (!maria && (at >= sql_.size() || sql_[at] != '!'))) {
    Token token{TokenKind::kComment, begin, 0};
    token.end = CommentEnd(at, false, token.open);
    position_ = token.end;
    return token;
  }
  at += maria ? 2 : 1;
  std::size_t digits = 0;
  while (digits < 6 && at + digits < sql_.size() && IsDigit(sql_[at + digits])) ++digits;
  unsigned long version = 0;
  if (digits >= 5) {
    for (std::size_t k = 0; k < digits; ++k) version = version * 10 + (sql_[at + k] - '0');
    at += digits;
  }
  if (mode_.server_version != 0 && version > mode_.server_version) {
    Token token{TokenKind::kComment, begin, 0};
    token.end = CommentEnd(at, true, token.open);
    position_ = token.end;
    return token;
  }
  in_executable_ = true;
  position_ = at;
  return {TokenKind::kExecutableOpen, begin, at};
}

Token Lexer::WordOrNumber() {
  const std::size_t begin = position_;
  const auto word_end = [this](std::size_t from) {
    while (from < sql_.size() && IsWordByte(sql_[from])) from = CharacterEnd(from);
    return from;
  };
  const std::size_t end = word_end(begin);
  const auto finish = [&](TokenKind kind, std::size_t at) {
    position_ = at;
    return Token{kind, begin, at};
  };
  // A prefix or character set introducer written against the quote belongs to the literal.
  if (end < sql_.size() && (sql_[end] == '\'' || (sql_[end] == '"' && !mode_.ansi_quotes))) {
    const std::string_view word = sql_.substr(begin, end - begin);
    const bool letter_prefix =
        word.size() == 1 && sql_[end] == '\'' &&
        (word == "N" || word == "n" || word == "X" || word == "x" || word == "B" || word == "b");
    if (letter_prefix || (word.size() > 1 && word[0] == '_')) return Quoted(begin, end);
  }
  if (!IsDigit(sql_[begin])) return finish(TokenKind::kWord, end);

  const std::string_view run = sql_.substr(begin, end - begin);
  if (run.size() > 2 && run[0] == '0' && (run[1] == 'x' || run[1] == 'b')) {
    bool digits = true;
    for (std::size_t k = 2; k < run.size(); ++k) {
      digits = digits && (run[1] == 'x' ? IsHexDigit(run[k]) : (run[k] == '0' || run[k] == '1'));
    }
    if (digits) return finish(TokenKind::kNumber, end);
  }
  std::size_t at = begin;
  while (at < sql_.size() && IsDigit(sql_[at])) ++at;
  bool decimal = false;
  if (at < sql_.size() && sql_[at] == '.') {
    decimal = true;
    ++at;
    while (at < sql_.size() && IsDigit(sql_[at])) ++at;
  }
  if (at < sql_.size() && (sql_[at] == 'e' || sql_[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < sql_.size() && (sql_[exponent] == '+' || sql_[exponent] == '-')) ++exponent;
    if (exponent < sql_.size() && IsDigit(sql_[exponent])) {
      while (exponent < sql_.size() && IsDigit(sql_[exponent])) ++exponent;
      return finish(TokenKind::kNumber, exponent);
    }
  }
  // Digits followed by name characters make a name (1abc), unless a decimal point came first.
  if (!decimal && at < sql_.size() && IsWordByte(sql_[at])) return finish(TokenKind::kWord, end);
  return finish(TokenKind::kNumber, at);
}

Token Lexer::Next() {
  const std::size_t begin = position_;
  const char c = sql_[begin];
  const std::string_view rest = sql_.substr(begin);
  if (IsWhiteSpace(c)) {
    std::size_t end = begin;
    while (end < sql_.size() && IsWhiteSpace(sql_[end])) ++end;
    position_ = end;
    return {TokenKind::kWhiteSpace, begin, end};
  }
  if (c == '#' || (rest.starts_with("--") &&
                   (rest.size() == 2 || IsWhiteSpace(rest[2]) || IsControl(rest[2])))) {
    position_ = LineEnd(begin);
    return {TokenKind::kComment, begin, position_};
  }
  if (rest.starts_with("/*")) return Slash();
  if (in_executable_ && rest.starts_with("*/")) {
    in_executable_ = false;
    position_ = begin + 2;
    return {TokenKind::kExecutableClose, begin, position_};
  }
  if (c == '\'' || c == '"' || c == '`') return Quoted(begin, begin);
  if (IsWordByte(c)) return WordOrNumber();
  if (c == '.' && rest.size() > 1 && IsDigit(rest[1])) {
    std::size_t end = begin + 1;
    while (end < sql_.size() && IsDigit(sql_[end])) ++end;
    position_ = end;
    return {TokenKind::kNumber, begin, end};
  }
  position_ = begin + 1;
  return {TokenKind::kPunctuation, begin, position_};
}

bool Lexer::NextSignificant(Token& token) {
  while (!AtEnd()) {
    token = Next();
    switch (token.kind) {
      case TokenKind::kWhiteSpace:
      case TokenKind::kComment:
      case TokenKind::kExecutableOpen:
      case TokenKind::kExecutableClose:
        continue;
      default:
        return true;
    }
  }
  return false;
}

void StatementSplitter::SetDelimiter(std::string_view delimiter) {
  delimiter_ = delimiter.empty() ? std::string(";") : std::string(delimiter);
}

std::optional<StatementSplitter::Split> StatementSplitter::DelimiterLine(std::string_view text,
                                                                         bool complete) {
  constexpr std::string_view kCommand = "delimiter";
  std::size_t at = 0;
  while (at < text.size() && IsWhiteSpace(text[at])) ++at;
  const std::string_view rest = text.substr(at);
  if (rest.size() < kCommand.size() + 1) {
    // Too short to tell: wait for more unless what is there cannot start the command.
    const std::string_view start = rest.substr(0, kCommand.size());
    const bool may_be = !complete && !rest.empty() &&
                        std::equal(start.begin(), start.end(), kCommand.begin(),
                                   [](char a, char b) { return (a | 0x20) == b; });
    if (may_be) return Split{Status::kNeedMore, text.size(), text.size()};
    return std::nullopt;
  }
  for (std::size_t k = 0; k < kCommand.size(); ++k) {
    if ((rest[k] | 0x20) != kCommand[k]) return std::nullopt;
  }
  if (rest[kCommand.size()] != ' ' && rest[kCommand.size()] != '\t') return std::nullopt;
  const std::size_t newline = text.find('\n', at);
  if (newline == std::string_view::npos && !complete) {
    return Split{Status::kNeedMore, text.size(), text.size()};
  }
  const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
  const std::string_view argument =
      TrimWhiteSpace(text.substr(at + kCommand.size(), line_end - at - kCommand.size()));
  SetDelimiter(argument.substr(0, std::min(argument.find_first_of(" \t"), argument.size())));
  const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
  return Split{Status::kDelimiter, line_end, end};
}

StatementSplitter::Split StatementSplitter::Next(std::string_view text, bool complete) {
  if (resume_ == 0) {
    if (const std::optional<Split> line = DelimiterLine(text, complete)) return *line;
  }
  Lexer lexer(text, mode_, resume_, resume_in_executable_);
  // Where to read again once more text has come: the first token that starts so near the end
  // that the bytes still to come may change it (an executable comment's version takes up to ten
  // bytes to tell), or else the token being read (the last one, which may go on, or the one where
  // a delimiter may start). Always at or before the token being read.
  constexpr std::size_t kLookahead = 10;
  std::size_t again = resume_;
  bool again_in_executable = resume_in_executable_;
  bool again_found = false;
  bool open = false;
  const auto done = [this](Status status, std::size_t body_end, std::size_t end) {
    resume_ = 0;
    resume_in_executable_ = false;
    return Split{status, body_end, end};
  };
  while (!lexer.AtEnd()) {
    if (!again_found) {
      again = lexer.position();
      again_in_executable = lexer.in_executable();
      again_found = again + kLookahead >= text.size();
    }
    const Token token = lexer.Next();
    open = token.open;
    // The delimiter may start anywhere in code, inside a word too (END$$), and in a literal's
    // prefix (the mysql client takes only the quotes for a literal).
    std::size_t code_end = token.end;
    if (token.kind == TokenKind::kText) code_end = token.quote;
    if (token.kind == TokenKind::kQuotedName || token.kind == TokenKind::kComment) continue;
    for (std::size_t at = token.begin; at < code_end; ++at) {
      // A byte that is not the delimiter's first starts neither it nor a part of it.
      if (text[at] != delimiter_.front()) continue;
      const std::string_view rest = text.substr(at);
      // The start of a delimiter that the text to come may complete.
      if (!complete && rest.size() < delimiter_.size() && delimiter_.starts_with(rest)) {
        return NeedMore(again, again_in_executable, text);
      }
      if (!rest.starts_with(delimiter_)) continue;
      // Near the end the token may still turn into another one with the text to come.
      if (!complete && token.end + kLookahead >= text.size())
        return NeedMore(again, again_in_executable, text);
      return done(Status::kEnded, at, at + delimiter_.size());
    }
  }
  if (complete) return done(open ? Status::kUnterminated : Status::kLast, text.size(), text.size());
  return NeedMore(again, again_in_executable, text);
}

StatementSplitter::Split StatementSplitter::NeedMore(std::size_t again, bool in_executable,
                                                     std::string_view text) {
  resume_ = again;
  resume_in_executable_ = in_executable;
  return Split{Status::kNeedMore, text.size(), text.size()};
}

}  // namespace kestrin::sql
