// libFuzzer target for the readers built on the SQL lexer. The first byte chooses the session's
// reading (backslash mode, ANSI quotes, character set, server version) and how the script is cut
// into pieces; the rest is the text. Beyond the sanitizers' checks it stops on a broken promise:
// tokens that do not cover the text, a script split differently when it arrives in pieces, a clause
// that is not part of its statement, a quoted name that does not read back as one name.
#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/passwords.hpp"
#include "sql/identifier.hpp"
#include "sql/lexer.hpp"
#include "sql/select_clauses.hpp"

namespace {

using kestrin::sql::Lexer;
using kestrin::sql::LexMode;
using kestrin::sql::StatementSplitter;
using kestrin::sql::Token;
using kestrin::sql::TokenKind;

void Require(bool holds) {
  if (!holds) std::abort();
}

kestrin::sql::CharacterLength RuleOf(const char* charset) {
  const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_name(charset);
  return info ? info->mb_valid : nullptr;
}

void CheckTokens(std::string_view sql, const LexMode& mode) {
  std::size_t position = 0;
  for (Lexer lexer(sql, mode); !lexer.AtEnd();) {
    const Token token = lexer.Next();
    Require(token.begin == position && token.end > token.begin && token.end <= sql.size());
    if (token.kind == TokenKind::kText)
      Require(token.quote >= token.begin && token.quote < token.end);
    position = token.end;
  }
  Require(position == sql.size());
}

struct Piece {
  std::string text;
  StatementSplitter::Status status;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> Split(std::string_view script, std::size_t piece, const LexMode& mode) {
  StatementSplitter splitter(mode);
  std::vector<Piece> statements;
  std::string buffer;
  std::size_t offered = 0;
  while (true) {
    buffer.append(script.substr(offered, piece));
    offered = std::min(script.size(), offered + piece);
    const bool complete = offered == script.size();
    while (true) {
      const StatementSplitter::Split split = splitter.Next(buffer, complete);
      if (split.status == StatementSplitter::Status::kNeedMore) {
        Require(!complete);
        break;
      }
      Require(split.body_end <= split.end && split.end <= buffer.size());
      statements.push_back({buffer.substr(0, split.body_end), split.status});
      buffer.erase(0, split.end);
      if (split.status != StatementSplitter::Status::kEnded &&
          split.status != StatementSplitter::Status::kDelimiter) {
        Require(buffer.empty());
        return statements;
      }
      Require(split.end > 0);  // a split that takes nothing would loop for ever
    }
  }
}

void CheckClauses(std::string_view sql, const LexMode& mode) {
  using Clause = kestrin::sql::SelectClauses::Clause;
  const kestrin::sql::SelectClauses parts(sql, mode);
  Require(sql.find(parts.body()) != std::string_view::npos);
  for (std::size_t k = 0; k < kestrin::sql::SelectClauses::kClauseCount; ++k) {
    const auto& clause = parts.Of(static_cast<Clause>(k));
    if (!clause) continue;
    std::string_view text = *clause;
    if (text.ends_with('\n')) text.remove_suffix(1);
    Require(parts.body().find(text) != std::string::npos);
  }
}

void CheckName(std::string_view name) {
  const std::string written = kestrin::SqlName(name);
  if (kestrin::IsPlainIdentifier(kestrin::sql::TrimWhiteSpace(name))) {
    Require(written == name);
    return;
  }
  Lexer lexer(written, LexMode{});
  const Token token = lexer.Next();
  Require(token.kind == TokenKind::kQuotedName && !token.open && lexer.AtEnd());
  Require(kestrin::UnquotedName(written) == kestrin::sql::TrimWhiteSpace(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view sql(reinterpret_cast<const char*>(data + 1), size - 1);
  static const kestrin::sql::CharacterLength kRules[] = {nullptr, RuleOf("gbk"), RuleOf("sjis"),
                                                         RuleOf("big5")};
  LexMode mode;
  mode.backslash_escapes = (choice & 1) == 0;
  mode.ansi_quotes = (choice & 2) != 0;
  mode.character_length = kRules[(choice >> 2) & 3];
  mode.server_version = (choice & 16) != 0 ? 101106 : 0;
  const std::size_t piece = 1 + (choice >> 5);

  CheckTokens(sql, mode);
  Require(Split(sql, piece, mode) == Split(sql, sql.size() + 1, mode));
  CheckClauses(sql, mode);
  static_cast<void>(kestrin::HidePasswords(sql, mode.character_length));
  static_cast<void>(kestrin::HideQuotedStatement(sql, sql.substr(sql.size() / 2)));
  if (mode.character_length == nullptr) CheckName(sql);
  return 0;
}
