/*
 * Gathers lines into one statement until a trimmed line ends in a semicolon; blank and comment
 * lines are dropped even in the middle of a statement.
 */
#include "sql_script.hpp"

#include "kestrin/value.hpp"

namespace demo {

std::vector<std::string> ScriptStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string statement;
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view content = kestrin::TrimText(line);
    if (content.empty() || content.starts_with("--")) continue;
    if (!statement.empty()) statement += '\n';
    statement += line;
    // "SELECT 1; " loses its trailing blank, then the semicolon, and is stored as "SELECT 1".
    if (content.ends_with(';')) {
      while (statement.back() != ';') statement.pop_back();
      statement.pop_back();
      statements.push_back(std::move(statement));
      statement.clear();
    }
  }
  // A last statement that lacks its semicolon still counts.
  if (!kestrin::IsBlankText(statement)) statements.push_back(std::move(statement));
  return statements;
}

}  // namespace demo
