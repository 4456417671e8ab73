// The restore of a dump over several connections, and the running of a dump's statements that
// it shares with the restore over one connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/error.hpp"
#include "sql/lexer.hpp"

namespace kestrin {

class TKestrinSrv;

// Runs one statement of a dump as a write (its loss is reported, never retried), reading away any
// rows it gives; a failure is reported with `where`. False when the server refused it.
bool RunDumpStatement(TKestrinSrv& server, std::string_view statement, const std::string& where);

// Runs one line of a dump of the own format on `server`; `start` is the line without its leading
// blanks, `table` follows the section being run, `where` names the line in a failure. False
// when the server refused it (reported).
bool RunDumpLine(TKestrinSrv& server, std::string_view line, std::string_view start,
                 std::string& table, const std::string& where);

// Runs one statement of a script on `server`: a USE is followed by the server object, and with
// `into_named` a USE or CREATE DATABASE is passed over. False when the server refused it
// (reported with `where`).
bool RunScriptStatement(TKestrinSrv& server, std::string_view statement, const sql::LexMode& mode,
                        bool into_named, const std::string& where);

// The rows that `statement`, just run on `server`, inserted: its affected rows when it is an
// INSERT, else 0. What the progress of a restore counts.
std::uint64_t RowsInserted(TKestrinSrv& server, std::string_view statement);

namespace backup {

struct ScriptMap;

// How a restore over several connections went.
struct ParallelRestoreOutcome {
  bool every_line = true;     // false once stopped: cancelled or failed
  bool refused = false;       // a statement failed (reported)
  bool main_refused = false;  // one on the main connection, whose loss is then reported already
  std::string read_failure;   // the file could not be read: the path and the system's reason
  std::uint64_t rows = 0;     // inserted on every connection
};

// Runs the dump of the own format at `path` (checked whole already) with `connections`
// connections in all: the lines before the first section on the main connection, the table
// sections in parallel, each on one connection and committed after its last line, then the
// sections of views, routines and events and the rest in order on the main connection. The
// first failure stops every connection and is reported once. `steps` is the count of lines that
// the progress callback gets; `into_named` skips the dump's database lines; `cancel` may be
// null.
ParallelRestoreOutcome RestoreInParallel(TKestrinSrv& main, const std::string& path,
                                         std::size_t steps, std::size_t connections,
                                         bool into_named, const std::atomic<bool>* cancel);

// Runs the script at `path`, whose `map` has sections, with `connections` connections loading
// its tables: the statements before the first section on the main connection, then the sections
// in parallel, each (or each piece of a section cut into pieces, with unique_checks on) in one
// transaction on a connection whose session has first run every session SET before the
// section, then every other statement (and every SET) in the script's order on the main
// connection. As RestoreInParallel otherwise.
ParallelRestoreOutcome RestoreScriptInParallel(TKestrinSrv& main, const std::string& path,
                                               const ScriptMap& map, const sql::LexMode& mode,
                                               std::size_t connections, bool into_named,
                                               const std::atomic<bool>* cancel);

}  // namespace backup
}  // namespace kestrin
