// Tested by tests/server/parallel_script_test.cpp.
#include "server/script_map.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/text.hpp"
#include "sql/identifier.hpp"

namespace kestrin::backup {
namespace {

// The significant tokens of a statement, one at a time.
class Tokens {
 public:
  Tokens(std::string_view sql, const sql::LexMode& mode)
      : sql_(sql), mode_(mode), lexer_(sql, mode) {
    Next();
  }

  // Moves to the next token; false (and nothing current) at the end.
  bool Next() {
    have_ = lexer_.NextSignificant(token_);
    return have_;
  }
  bool AtEnd() const { return !have_; }
  bool IsWord(std::string_view lower) const {
    return have_ && token_.kind == sql::TokenKind::kWord && AsciiLower(token_.Text(sql_)) == lower;
  }
  bool IsPunctuation(char c) const {
    return have_ && token_.kind == sql::TokenKind::kPunctuation && sql_[token_.begin] == c;
  }
  // Moves past the word `lower` when it is the current token.
  bool Skip(std::string_view lower) { return IsWord(lower) && (Next(), true); }
  // The current token read as a word of any letter case; "" when it is not a word.
  std::string Word() const {
    return have_ && token_.kind == sql::TokenKind::kWord ? AsciiLower(token_.Text(sql_)) : "";
  }
  // The name the current token stands for, in ASCII lower case, and moves past it; "" when it
  // is no name or the name is qualified by a database.
  std::string TakeTableName() {
    if (!have_ ||
        (token_.kind != sql::TokenKind::kWord && token_.kind != sql::TokenKind::kQuotedName)) {
      return "";
    }
    std::string name = AsciiLower(token_.kind == sql::TokenKind::kQuotedName
                                      ? UnquotedName(token_.Text(sql_), mode_.character_length)
                                      : std::string(token_.Text(sql_)));
    Next();
    return IsPunctuation('.') ? "" : name;
  }
  // Moves past every token but the word `lower`; false when the end came first.
  bool SkipTo(std::string_view lower) {
    while (have_ && !IsWord(lower)) Next();
    return have_;
  }
  // The inside of the current token when it is a quoted text without a prefix.
  std::optional<std::string_view> Literal() const {
    if (!have_ || token_.kind != sql::TokenKind::kText || token_.open ||
        token_.quote != token_.begin) {
      return std::nullopt;
    }
    return sql_.substr(token_.begin + 1, token_.end - token_.begin - 2);
  }
  // Whether a later token is the punctuation `c`.
  bool Holds(char c) {
    while (have_ && !IsPunctuation(c)) Next();
    return have_;
  }

 private:
  std::string_view sql_;
  sql::LexMode mode_;
  sql::Lexer lexer_;
  sql::Token token_{};
  bool have_ = false;
};

// Whether `statement` holds the word SELECT: a row or a definition read from other tables. Most
// statements of a dump are long INSERTs that hold no such letters in any case at all: those are
// neither lexed nor copied.
bool ReadsOtherTables(std::string_view statement, const sql::LexMode& mode) {
  constexpr std::string_view kLetters = "elect";
  const auto any_case = [](char c, char lower) { return (c | 0x20) == lower; };
  if (std::search(statement.begin(), statement.end(), kLetters.begin(), kLetters.end(), any_case) ==
      statement.end()) {
    return false;
  }
  Tokens tokens(statement, mode);
  return tokens.SkipTo("select");
}

StatementKind TableStatement(std::string name, bool definition = false) {
  if (name.empty()) return {};
  return {StatementRole::kTable, std::move(name), definition};
}

// After DROP or DROP TABLE.
StatementKind Drop(Tokens& tokens) {
  const std::string object = tokens.Word();
  tokens.Next();
  if (object == "view" || object == "trigger" || object == "event")
    return {StatementRole::kObject, ""};
  if (object == "procedure" || object == "function") return {StatementRole::kRoutine, ""};
  if (object != "table") return {};
  if (tokens.Skip("if")) tokens.Skip("exists");
  std::string name = tokens.TakeTableName();
  if (tokens.IsPunctuation(',')) return {};  // several tables
  return TableStatement(std::move(name), true);
}

// Moves past what may stand between CREATE and the kind of object it makes.
void SkipCreateOptions(Tokens& tokens) {
  static const std::set<std::string, std::less<>> kOptions = {
      "or", "replace", "algorithm", "undefined", "merge", "temptable", "sql", "aggregate"};
  for (;;) {
    if (tokens.Skip("security")) {
      tokens.Next();  // DEFINER or INVOKER
      continue;
    }
    if (tokens.Skip("definer")) {
      if (tokens.IsPunctuation('=')) tokens.Next();
      tokens.Next();  // the user, or CURRENT_USER
      // CURRENT_USER(), or a user's host.
      for (const char mark : {'(', '@'}) {
        if (!tokens.IsPunctuation(mark)) continue;
        tokens.Next();
        tokens.Next();
      }
      continue;
    }
    if (!tokens.IsPunctuation('=') && !kOptions.contains(tokens.Word())) return;
    tokens.Next();
  }
}

// After CREATE [OR REPLACE] TABLE: a table defined by its columns alone.
StatementKind CreateTable(Tokens& tokens) {
  if (tokens.Skip("if")) {
    tokens.Skip("not");
    tokens.Skip("exists");
  }
  std::string name = tokens.TakeTableName();
  if (!tokens.IsPunctuation('(')) return {};  // LIKE another table, or AS SELECT
  tokens.Next();
  if (tokens.IsWord("like")) return {};
  return TableStatement(std::move(name), true);
}

StatementKind Create(Tokens& tokens) {
  SkipCreateOptions(tokens);
  const std::string object = tokens.Word();
  tokens.Next();
  if (object == "table") return CreateTable(tokens);
  if (object == "view" || object == "event") return {StatementRole::kObject, ""};
  if (object == "procedure" || object == "function") return {StatementRole::kRoutine, ""};
  if (object != "trigger" || !tokens.SkipTo("on")) return {};
  tokens.Next();
  std::string table = tokens.TakeTableName();
  if (table.empty()) return {};
  return {StatementRole::kObject, std::move(table)};
}

// After INSERT or REPLACE.
StatementKind Insert(Tokens& tokens) {
  for (const char* option : {"low_priority", "delayed", "high_priority", "ignore", "into"})
    tokens.Skip(option);
  return TableStatement(tokens.TakeTableName());
}

// After LOCK TABLE(S): one table.
StatementKind Lock(Tokens& tokens) {
  std::string name = tokens.TakeTableName();
  if (tokens.Holds(',')) return {};
  return TableStatement(std::move(name));
}

// After ALTER: only the switching of a table's keys, which mariadb-dump writes around its rows.
StatementKind Alter(Tokens& tokens) {
  if (!tokens.Skip("table")) return {};
  std::string name = tokens.TakeTableName();
  if (!tokens.Skip("disable") && !tokens.Skip("enable")) return {};
  if (!tokens.Skip("keys") || !tokens.AtEnd()) return {};
  return TableStatement(std::move(name));
}

// After SET: a session's own setting or user variable, which holds no call or subquery.
StatementKind Set(Tokens& tokens) {
  for (const char* other : {"global", "password", "role", "default", "statement"}) {
    if (tokens.IsWord(other)) return {};
  }
  for (; !tokens.AtEnd(); tokens.Next()) {
    if (tokens.IsPunctuation('(') || tokens.IsWord("global")) return {};
  }
  return {StatementRole::kSessionSet, ""};
}

StatementKind Classify(std::string_view statement, const sql::LexMode& mode, bool nested);

// After EXECUTE IMMEDIATE: the head of its text, up to its first backslash (where the written
// text and the statement it stands for may part), classified as a statement of its own; only an
// object or routine is taken.
StatementKind ExecuteImmediate(Tokens& tokens, const sql::LexMode& mode) {
  const std::optional<std::string_view> text = tokens.Literal();
  if (!text) return {};
  StatementKind kind = Classify(text->substr(0, text->find('\\')), mode, true);
  if (kind.role != StatementRole::kObject && kind.role != StatementRole::kRoutine) return {};
  return kind;
}

StatementKind Classify(std::string_view statement, const sql::LexMode& mode, bool nested) {
  Tokens tokens(statement, mode);
  const std::string verb = tokens.Word();
  tokens.Next();
  if (verb == "create") return Create(tokens);
  if (verb == "drop") return Drop(tokens);
  if (verb == "execute" && !nested && tokens.Skip("immediate")) {
    return ExecuteImmediate(tokens, mode);
  }
  if (nested) return {};
  if (verb == "set") return Set(tokens);
  if (verb == "unlock" || verb == "commit") return {StatementRole::kSectionEnd, ""};
  if (verb == "insert" || verb == "replace") return Insert(tokens);
  if (verb == "lock" && (tokens.Skip("tables") || tokens.Skip("table"))) return Lock(tokens);
  if (verb == "alter") return Alter(tokens);
  return {};
}

// A section while its statements are read.
struct OpenSection {
  std::string table;
  ScriptSection section;
  std::size_t last = 0;
  bool rows = false;  // a statement of its rows came
};

// Finds the sections while the statements are read.
class SectionFinder {
 public:
  explicit SectionFinder(ScriptMap& map) : map_(map) {}

  void Note(const StatementKind& kind, std::size_t index, std::string_view statement,
            std::size_t line, const ScriptPosition& position) {
    if (!possible_) return;
    if (open_ && index == open_->last + 1) open_->section.after = position;
    switch (kind.role) {
      case StatementRole::kTable:
        if (!open_ || open_->table != kind.table) Open(kind.table, index, position);
        if (open_) Extend(kind.definition, index, position);
        return;
      case StatementRole::kSectionEnd:
        if (open_) open_->last = index;
        return;
      case StatementRole::kSessionSet:
        map_.settings.push_back({index, line, std::string(statement)});
        return;
      case StatementRole::kObject:
        Close();
        if (Started() && !kind.table.empty()) triggered_.insert(kind.table);
        return;
      case StatementRole::kRoutine:
        Close();
        routine_ = routine_ || Started();
        return;
      case StatementRole::kOther:
        if (Started()) possible_ = false;
        return;
    }
  }

  void Finish() {
    Close();
    if (!possible_ || map_.sections.size() < 2) {
      map_.sections.clear();
      map_.settings.clear();
    }
  }

 private:
  bool Started() const { return open_ || !map_.sections.empty(); }
  // The section's definition comes before its rows.
  void Extend(bool definition, std::size_t index, const ScriptPosition& position) {
    open_->last = index;
    if (definition && open_->rows) possible_ = false;
    if (definition || open_->rows) return;
    open_->rows = true;
    open_->section.rows_first = index;
    open_->section.rows_start = position;
  }
  void Open(const std::string& table, std::size_t index, const ScriptPosition& position) {
    Close();
    // A table loaded twice, or one whose trigger or routine would already be needed.
    if (!tables_.insert(table).second || triggered_.contains(table) || routine_) {
      possible_ = false;
      return;
    }
    open_.emplace();
    open_->table = table;
    open_->section.start = position;
    open_->section.first = index;
    open_->last = index;
  }
  void Close() {
    if (!open_) return;
    open_->section.count = open_->last - open_->section.first + 1;
    if (!open_->rows) open_->section.rows_first = open_->last + 1;
    map_.sections.push_back(std::move(open_->section));
    open_.reset();
  }

  ScriptMap& map_;
  bool possible_ = true;
  bool routine_ = false;
  std::optional<OpenSection> open_;
  std::set<std::string> tables_;
  std::set<std::string> triggered_;
};

}  // namespace

bool LocksTable(std::string_view statement, const sql::LexMode& mode) {
  Tokens tokens(statement, mode);
  if (tokens.IsWord("lock")) return true;
  return tokens.Skip("alter") && !Alter(tokens).table.empty();
}

StatementKind ClassifyStatement(std::string_view statement, const sql::LexMode& mode) {
  StatementKind kind = Classify(statement, mode, false);
  if (kind.role == StatementRole::kTable && ReadsOtherTables(statement, mode)) return {};
  return kind;
}

ScriptMap MapScript(const std::string& path, const sql::LexMode& mode, bool find_sections,
                    const std::atomic<bool>* cancel) {
  ScriptMap map;
  SectionFinder finder(map);
  ScriptStatements statements(path, mode);
  std::string_view statement;
  std::size_t line = 0;
  for (; statements.Next(statement, line); ++map.statements) {
    if (cancel != nullptr && cancel->load()) {
      map.cancelled = true;
      return map;
    }
    if (find_sections) {
      finder.Note(ClassifyStatement(statement, mode), map.statements, statement, line,
                  statements.position());
    }
  }
  map.failure = statements.failure();
  map.failure_line = statements.line();
  map.reason = statements.reason();
  finder.Finish();
  return map;
}

}  // namespace kestrin::backup
