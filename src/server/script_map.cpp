// Tested by tests/server/parallel_script_test.cpp.
#include "server/script_map.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "core/text.hpp"
#include "server/restore_pieces.hpp"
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

// Whether `statement` holds the ASCII letters `lower` in any case: most statements of a dump are
// long INSERTs without the letters of the word a caller looks for, which are then neither lexed
// nor copied.
bool HoldsLetters(std::string_view statement, std::string_view lower) {
  const auto any_case = [](char c, char letter) { return (c | 0x20) == letter; };
  return std::search(statement.begin(), statement.end(), lower.begin(), lower.end(), any_case) !=
         statement.end();
}

// Whether `statement` holds the word SELECT: a row or a definition read from other tables.
bool ReadsOtherTables(std::string_view statement, const sql::LexMode& mode) {
  if (!HoldsLetters(statement, "elect")) return false;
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
  StatementKind kind = TableStatement(std::move(name), true);
  kind.counted = tokens.SkipTo("auto_increment");
  return kind;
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

// Whether an INSERT's rest holds ON DUPLICATE KEY UPDATE.
bool UpdatesDuplicates(std::string_view statement, Tokens& tokens) {
  return HoldsLetters(statement, "uplicate") && tokens.SkipTo("duplicate");
}

// After INSERT or REPLACE (`plain`: INSERT).
StatementKind Insert(std::string_view statement, Tokens& tokens, bool plain) {
  for (const char* option : {"low_priority", "delayed", "high_priority", "ignore", "into"}) {
    if (tokens.Skip(option) && std::string_view(option) != "into") plain = false;
  }
  StatementKind kind = TableStatement(tokens.TakeTableName());
  if (kind.table.empty()) return kind;
  kind.rows = true;
  kind.plain_insert = plain && !UpdatesDuplicates(statement, tokens);
  return kind;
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
  if (verb == "insert" || verb == "replace") return Insert(statement, tokens, verb == "insert");
  if (verb == "lock" && (tokens.Skip("tables") || tokens.Skip("table"))) return Lock(tokens);
  if (verb == "alter") return Alter(tokens);
  return {};
}

// Cuts the rows of a section into pieces while their statements are read: only rows of the
// shape ScriptSection::pieces tells, where the pieces leave out no statement that runs.
class RowsCutter {
 public:
  explicit RowsCutter(std::uint64_t target) : cutter_(target) {}

  // A statement of the rows (`kind` a table's, not a definition, or kSectionEnd), or a session
  // SET after they began, which a later statement of the rows puts among them.
  void Note(const StatementKind& kind, std::size_t index, std::uint64_t bytes,
            const ScriptPosition& position);
  // The pieces of the rows read; none when they load whole.
  std::vector<ScriptRun> Finish();

 private:
  enum class Phase { kHead, kInserts, kTail, kWhole };
  void Insert(std::size_t index, std::uint64_t bytes, const ScriptPosition& position);

  PieceCutter cutter_;
  Phase phase_ = Phase::kHead;
  bool set_seen_ = false;
  std::vector<ScriptRun> pieces_;
  std::optional<ScriptRun> piece_;  // the current piece, from its first statement
  std::size_t last_insert_ = 0;
};

void RowsCutter::Note(const StatementKind& kind, std::size_t index, std::uint64_t bytes,
                      const ScriptPosition& position) {
  if (kind.role == StatementRole::kSessionSet) {
    set_seen_ = true;
    return;
  }
  if (!piece_) piece_ = ScriptRun{position, index, 0};
  // A SET among the rows would run on the connection of one piece only.
  if (set_seen_) phase_ = Phase::kWhole;
  const bool edge = kind.role == StatementRole::kSectionEnd || !kind.rows;
  if (phase_ == Phase::kWhole) return;
  if (edge) {
    if (phase_ == Phase::kInserts) phase_ = Phase::kTail;
  } else if (!kind.plain_insert || phase_ == Phase::kTail) {
    phase_ = Phase::kWhole;
  } else {
    Insert(index, bytes, position);
  }
}

void RowsCutter::Insert(std::size_t index, std::uint64_t bytes, const ScriptPosition& position) {
  phase_ = Phase::kInserts;
  if (!pieces_.empty() && !cutter_.HasRest()) piece_ = ScriptRun{position, index, 0};
  last_insert_ = index;
  if (!cutter_.Take(bytes)) return;
  piece_->count = index + 1 - piece_->first;
  pieces_.push_back(*piece_);
}

std::vector<ScriptRun> RowsCutter::Finish() {
  if (phase_ == Phase::kWhole || pieces_.empty()) return {};
  EndPieces(pieces_, cutter_, *piece_, last_insert_ + 1);
  return std::move(pieces_);
}

// A section while its statements are read.
struct OpenSection {
  std::string table;
  ScriptSection section;
  std::size_t last = 0;
  bool rows = false;     // a statement of its rows came
  bool counted = false;  // its table has an AUTO_INCREMENT column
  RowsCutter cutter;
};

// Finds the sections while the statements are read.
class SectionFinder {
 public:
  // Rows of more than `cut_bytes` are cut into pieces of `piece_bytes`.
  SectionFinder(ScriptMap& map, std::uint64_t piece_bytes, std::uint64_t cut_bytes)
      : map_(map), piece_bytes_(piece_bytes), cut_bytes_(cut_bytes) {}

  void Note(const StatementKind& kind, std::size_t index, std::string_view statement,
            std::size_t line, const ScriptPosition& position) {
    if (!possible_) return;
    if (open_ && index == open_->last + 1) open_->section.after = position;
    switch (kind.role) {
      case StatementRole::kTable:
        if (!open_ || open_->table != kind.table) Open(kind.table, index, position);
        if (open_) Extend(kind, index, position);
        NoteRows(kind, index, statement, position);
        return;
      case StatementRole::kSectionEnd:
        if (open_) open_->last = index;
        NoteRows(kind, index, statement, position);
        return;
      case StatementRole::kSessionSet:
        map_.settings.push_back({index, line, std::string(statement)});
        NoteRows(kind, index, statement, position);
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
    // One table loaded whole gains nothing from other connections; one in pieces does.
    const bool loads = map_.sections.size() > 1 ||
                       (map_.sections.size() == 1 && !map_.sections.front().pieces.empty());
    if (!possible_ || !loads) {
      map_.sections.clear();
      map_.settings.clear();
    }
  }

 private:
  bool Started() const { return open_ || !map_.sections.empty(); }
  void NoteRows(const StatementKind& kind, std::size_t index, std::string_view statement,
                const ScriptPosition& position) {
    if (!open_ || !open_->rows) return;
    if (kind.role == StatementRole::kTable) open_->section.row_bytes += statement.size();
    open_->cutter.Note(kind, index, statement.size(), position);
  }
  // The section's definition comes before its rows.
  void Extend(const StatementKind& kind, std::size_t index, const ScriptPosition& position) {
    const bool definition = kind.definition;
    open_->last = index;
    open_->counted = open_->counted || kind.counted;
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
    open_.emplace(OpenSection{table, {}, 0, false, false, RowsCutter(piece_bytes_)});
    open_->section.start = position;
    open_->section.first = index;
    open_->last = index;
  }
  void Close() {
    if (!open_) return;
    open_->section.count = open_->last - open_->section.first + 1;
    if (!open_->rows) open_->section.rows_first = open_->last + 1;
    // A row that leaves its AUTO_INCREMENT value to the table's counter would get another one
    // when a later piece loads first: such a table loads whole. So does a table of no more than
    // half the file, which the other tables keep the other connections busy beside: the pieces
    // are taken in the script's order, so the connections would meet in its index where they
    // could load a table each.
    if (!open_->counted && open_->section.row_bytes > cut_bytes_) {
      open_->section.pieces = open_->cutter.Finish();
    }
    map_.sections.push_back(std::move(open_->section));
    open_.reset();
  }

  ScriptMap& map_;
  std::uint64_t piece_bytes_;
  std::uint64_t cut_bytes_;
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

ScriptMap MapScript(const std::string& path, const sql::LexMode& mode, std::size_t connections,
                    const std::atomic<bool>* cancel) {
  ScriptMap map;
  std::error_code no_size;
  const std::uintmax_t bytes = std::filesystem::file_size(path, no_size);
  const std::uint64_t file_bytes = no_size ? 0 : bytes;
  SectionFinder finder(map, PieceBytes(file_bytes, connections), file_bytes / 2);
  const bool find_sections = connections > 1;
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
