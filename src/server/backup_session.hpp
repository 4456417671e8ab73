// The session a dump is written and read in, and the one point in time Backup reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/value.hpp"

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::backup {

// The text `bytes` as the inside of a quoted SQL literal of a session with backslash escapes
// (the dump's): the escaping of mysql_escape_string, which keeps every byte and writes no line
// break. Byte by byte is exact for utf8mb4, where no ASCII byte is part of a longer character.
void AppendEscaped(std::string& out, std::string_view bytes);
// "'" + the escaped text + "'".
std::string Quoted(std::string_view bytes);
// `name` between backquotes, each inner backquote doubled: how the portable dump writes every
// name, plain or not.
std::string Backquoted(std::string_view name);

using Rows = std::vector<std::vector<std::string>>;

// The rows of a statement's result, each NULL as "NULL"; nothing when the statement failed (the
// failure has been reported).
std::optional<Rows> Select(TKestrinSrv& server, std::string_view statement);

// Runs a statement that gives no rows on the server's connection; a failure is reported through
// the server's error check. True on success.
bool RunStatement(TKestrinSrv& server, std::string_view statement);

enum class DumpUse {
  kWriting,
  kWritingPortable,  // also time zone +00:00, which the portable script loads its TIMESTAMPs in
  kReading,
};

// A change to the connection's session that must be undone: the statement that undoes it runs
// through Undo (reported), or quietly when this goes without it (an error handler threw); never
// on a connection that replaced the one the change was made on.
class SessionChange {
 public:
  explicit SessionChange(TKestrinSrv& server);
  ~SessionChange();
  SessionChange(const SessionChange&) = delete;
  SessionChange& operator=(const SessionChange&) = delete;

  // Runs `apply`; from then on `undo` is due. False when `apply` failed (reported).
  bool Make(std::string_view apply, std::string undo);
  // Runs the undoing statement, once; true on success or when nothing is due.
  bool Undo();

 private:
  TKestrinSrv& server_;
  Value connection_;
  std::string undo_;  // empty when nothing is due
};

// Sets the session settings a dump is written or read in, after reading the connection's own,
// which `change` puts back: utf8mb4, the sql_mode NO_AUTO_VALUE_ON_ZERO (so backslashes escape,
// CHAR values come unpadded and a stored 0 in an AUTO_INCREMENT column stays 0), quoted names in
// SHOW CREATE TABLE; for writing a long net_write_timeout, for reading autocommit and foreign key
// checks off. False on a failure (reported).
bool SetDumpSettings(TKestrinSrv& server, DumpUse use, SessionChange& change);

// One table of a backup as the server describes it before the reading starts.
struct TableFacts {
  std::string name;           // folded, as the dump writes it
  bool transactional = true;  // also for names the server does not know (their SELECT fails)
  std::uint64_t estimated_rows = 0;
  bool view = false;   // a view: dumped as its definition, after every table
  bool known = false;  // the server lists it: a name it does not know fails where it is read
};

// Learns the engine and row estimate of each table (names folded; the current database's).
// Nothing when the lookup failed (reported).
std::optional<std::vector<TableFacts>> DescribeTables(TKestrinSrv& server,
                                                      const std::vector<std::string>& names);

// Opens the backup's one point in time, which `change` ends: a consistent snapshot at REPEATABLE
// READ when every table is transactional, else a read lock on every table of the list. False on
// a failure (reported).
bool OpenReadView(TKestrinSrv& server, const std::vector<TableFacts>& tables,
                  SessionChange& change);

}  // namespace kestrin::backup
