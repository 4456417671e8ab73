#include "sql_script.hpp"

#include "sql/lexer.hpp"

namespace demo {

namespace {

// Whether `statement` holds anything the server would run: not only blanks and comments.
bool HasCode(std::string_view statement, const kestrin::sql::LexMode& mode) {
  kestrin::sql::Lexer lexer(statement, mode);
  kestrin::sql::Token token{};
  return lexer.NextSignificant(token);
}

}  // namespace

std::vector<std::string> ScriptStatements(std::string_view script) {
  // The script is read as the session the demo opens reads it: the server's defaults.
  const kestrin::sql::LexMode mode;
  kestrin::sql::StatementSplitter splitter(mode);
  std::vector<std::string> statements;
  while (!script.empty()) {
    const kestrin::sql::StatementSplitter::Split split = splitter.Next(script, true);
    if (split.status != kestrin::sql::StatementSplitter::Status::kDelimiter) {
      const std::string_view statement = script.substr(0, split.body_end);
      if (HasCode(statement, mode)) statements.emplace_back(statement);
    }
    if (split.end == 0) break;
    script.remove_prefix(split.end);
  }
  return statements;
}

}  // namespace demo
