// Where the tables of a SQL script are: the statements that load one table each, which several
// connections may run side by side, told apart from the statements that must run in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/error.hpp"
#include "server/dump_script.hpp"
#include "sql/lexer.hpp"

namespace kestrin::backup {

// What a statement of a script does, as far as the order of a restore goes.
enum class StatementRole {
  kTable,       // DROP or CREATE TABLE, LOCK TABLES, INSERT or REPLACE, ALTER TABLE ... KEYS
  kSectionEnd,  // UNLOCK TABLES or COMMIT: ends the loading of the table before it
  kSessionSet,  // SET of session settings or user variables
  kObject,      // a view, trigger or event made or dropped: may wait for every table
  kRoutine,     // a procedure or function made or dropped: may wait, but no table after it
  kOther,       // anything else: it must run in its place
};

struct StatementKind {
  StatementRole role = StatementRole::kOther;
  // kTable: the table, in ASCII lower case; kObject: a trigger's table (else empty).
  std::string table;
  bool definition = false;  // kTable: DROP or CREATE TABLE
  // kTable: an INSERT or REPLACE; a plain INSERT (no IGNORE, REPLACE or ON DUPLICATE KEY
  // UPDATE), whose rows come out the same in any order of the statements.
  bool rows = false;
  bool plain_insert = false;
  bool counted = false;  // kTable: a CREATE TABLE of a table with an AUTO_INCREMENT column
};

// What `statement` does, read by the lexer in `mode`. A statement of a table names exactly one
// table of the current database and reads no other (no SELECT); a session SET calls nothing and
// sets nothing global, so that running it on another connection gives that session the same
// state.
StatementKind ClassifyStatement(std::string_view statement, const sql::LexMode& mode);

// Statements [first, first + count) of a script, read from `start`.
struct ScriptRun {
  ScriptPosition start;
  std::size_t first = 0;
  std::size_t count = 0;
};

// The statements [first, first + count) of a script (counted from 0 as ScriptStatements gives
// them), read again from `start`: the table's definition, then from `rows_first` (read from
// `rows_start`; first + count when there are none) its rows. The statements after them are read
// from `after`.
struct ScriptSection {
  ScriptPosition start;
  std::size_t first = 0;
  std::size_t count = 0;
  ScriptPosition after;
  std::size_t rows_first = 0;
  ScriptPosition rows_start;
  std::uint64_t row_bytes = 0;  // of the rows' statements
  // Rows of more than one piece's bytes and of half the file, of a table
  // without an AUTO_INCREMENT column (whose counter numbers the rows that leave it their values
  // in the order they come), whose statements are LOCK TABLES and ALTER TABLE ... DISABLE KEYS,
  // then plain INSERTs, then only UNLOCK TABLES, ALTER TABLE ... ENABLE KEYS or COMMIT: the
  // pieces, each a run of those INSERTs (the first from rows_first on), which load in any order
  // beside each other. Empty: the rows load whole.
  std::vector<ScriptRun> pieces;
};

// A session SET of the script and its place.
struct ScriptSetting {
  std::size_t index = 0;
  std::size_t line = 0;
  std::string statement;
};

// Whether `statement` locks a whole table for the rows that follow: a LOCK TABLES (or LOCK
// TABLE), or an ALTER TABLE that disables or enables its keys.
bool LocksTable(std::string_view statement, const sql::LexMode& mode);

// The script read once.
struct ScriptMap {
  std::size_t statements = 0;
  InternalError failure{};  // as ScriptStatements tells it
  std::size_t failure_line = 0;
  std::string reason;
  bool cancelled = false;
  // Each table's statements in one run that no statement of another table interrupts, in the
  // script's order; empty when the script has no such shape or only one table that loads whole
  // (it then runs in order).
  std::vector<ScriptSection> sections;
  std::vector<ScriptSetting> settings;  // empty unless there are sections
};

// Reads the script at `path` statement by statement. For a load over `connections` of more than
// one, also finds its table
// sections: the script may load its tables in parallel when every statement from the first
// section on is a table's, a session SET, or makes a view, trigger, routine or event that no
// later section needs (no trigger on a later section's table, no routine before a later
// section), no table has two sections, and a section defines its table before its rows; and
// cuts the rows of a large section into pieces of PieceBytes for the file. `cancel` (may be
// null) is looked at before each statement.
ScriptMap MapScript(const std::string& path, const sql::LexMode& mode, std::size_t connections,
                    const std::atomic<bool>* cancel);

}  // namespace kestrin::backup
