/*
 * Prepares a connection's session for a dump or a restore and puts it back afterwards.
 * SetDumpSettings and OpenReadView each make their change through a SessionChange, which holds the
 * statement that reverses it until Undo or the destructor runs it. DescribeTables supplies the
 * facts by which OpenReadView chooses between a snapshot transaction and table locks. Failed
 * statements go to CheckError, except in the destructor, which stays quiet.
 */
#include "server/backup_session.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "binding/rows.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "sql/identifier.hpp"

namespace kestrin::backup {

// Copies the whole result into strings, so the rows outlive the result freed at the end. A
// statement that yields no result set ends as nullopt too, not as an empty list.
std::optional<Rows> Select(TKestrinSrv& server, std::string_view statement) {
  if (MYSQLQUERY(server.hMysql, Value(statement)).AsInt() != 0) {
    server.CheckError();
    return std::nullopt;
  }
  const Value result = MYSQLSTORERESULT(server.hMysql);
  if (result.AsInt() == 0) {
    server.CheckError();
    return std::nullopt;
  }
  Rows rows;
  binding::RowView row;
  for (std::uint64_t i = 0; binding::FetchRow(result.AsInt(), i, row); ++i) {
    std::vector<std::string>& cells = rows.emplace_back();
    for (std::size_t column = 0; column < row.size(); ++column) {
      // NULL becomes the text "NULL", which SetDumpSettings looks for in character_set_results.
      cells.emplace_back(row.IsNull(column) ? std::string_view("NULL") : row[column]);
    }
  }
  MYSQLFREERESULT(result);
  return rows;
}

namespace {

// Runs a statement without reporting: for the way out of a call that an exception is leaving.
void RunQuietly(const Value& connection, const std::string& statement) noexcept {
  // An exception leaving a noexcept function would end the program, so it is dropped here.
  try {
    MYSQLQUERY(connection, Value(statement));
  } catch (...) {
  }
}

}  // namespace

// Going byte by byte suits utf8mb4, where no byte of a multibyte character equals an escaped one.
// The server reads these escapes only while sql_mode lacks NO_BACKSLASH_ESCAPES.
void AppendEscaped(std::string& out, std::string_view bytes) {
  // Indexed by byte; 0 means "copy as is". The NUL byte maps to the digit '0', which is not 0, and
  // '\032' is octal for byte 26.
  static constexpr auto kEscapes = [] {
    std::array<char, 256> escapes{};
    escapes['\0'] = '0';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\\'] = '\\';
    escapes['\''] = '\'';
    escapes['"'] = '"';
    escapes['\032'] = 'Z';
    return escapes;
  }();
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast, a byte above 127 could be a negative index where char is signed.
    const char escape = kEscapes[static_cast<unsigned char>(bytes[i])];
    if (escape == 0) continue;
    // Copies the plain run before the escaped byte: for a'b, "a" goes out here, then \', and the
    // append after the loop adds "b".
    out.append(bytes.data() + plain, i - plain);
    out += '\\';
    out += escape;
    plain = i + 1;
  }
  out.append(bytes.data() + plain, bytes.size() - plain);
}

std::string Quoted(std::string_view bytes) {
  std::string quoted = "'";
  AppendEscaped(quoted, bytes);
  return quoted + "'";
}

// A backquote inside the name is doubled: a`b becomes `a``b`.
std::string Backquoted(std::string_view name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

bool RunStatement(TKestrinSrv& server, std::string_view statement) {
  if (MYSQLQUERY(server.hMysql, Value(statement)).AsInt() == 0) return true;
  server.CheckError();
  return false;
}

SessionChange::SessionChange(TKestrinSrv& server) : server_(server), connection_(server.hMysql) {}

SessionChange::~SessionChange() {
  // A connection that has replaced the changed one never had the change, so the undo must not run
  // there.
  if (!undo_.empty() && server_.hMysql == connection_) RunQuietly(connection_, undo_);
}

// Keeps the undo only once the change has succeeded. A second Make would overwrite the first undo,
// so each change needs its own object.
bool SessionChange::Make(std::string_view apply, std::string undo) {
  if (!RunStatement(server_, apply)) return false;
  undo_ = std::move(undo);
  return true;
}

bool SessionChange::Undo() {
  // Emptied before it runs, so the destructor does not repeat an undo, even a failed one.
  const std::string undo = std::exchange(undo_, std::string());
  return undo.empty() || !(server_.hMysql == connection_) || RunStatement(server_, undo);
}

bool SetDumpSettings(TKestrinSrv& server, DumpUse use, SessionChange& change) {
  const std::optional<Rows> saved =
      Select(server,
             "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client, "
             "@@SESSION.character_set_results, @@SESSION.collation_connection, "
             "@@SESSION.sql_quote_show_create, @@SESSION.autocommit, "
             "@@SESSION.net_write_timeout, @@SESSION.foreign_key_checks, @@SESSION.time_zone");
  if (!saved || saved->size() != 1 || saved->front().size() != 9) return false;
  const std::vector<std::string>& value = saved->front();
  // The saved texts are setting names, written under the dump's escaping, in force by then.
  const std::string results = value[2] == "NULL" ? "NULL" : Quoted(value[2]);
  // Setting collation_connection also restores character_set_connection, which SET NAMES changes.
  // A NULL character_set_results is written bare, as the keyword.
  std::string put_back = "SET SESSION sql_mode = " + Quoted(value[0]) +
                         ", character_set_client = " + Quoted(value[1]) +
                         ", character_set_results = " + results +
                         ", collation_connection = " + Quoted(value[3]) +
                         ", sql_quote_show_create = " + (value[4] == "0" ? "0" : "1") +
                         ", autocommit = " + (value[5] == "0" ? "0" : "1") +
                         ", net_write_timeout = " + std::to_string(std::stoul(value[6])) +
                         ", foreign_key_checks = " + (value[7] == "0" ? "0" : "1") +
                         ", time_zone = " + Quoted(value[8]);
  // Writing: the server waits for the file to take each table's rows, which may be slow. Reading:
  // a table's rows go in as one transaction, committed by its UNLOCK TABLES line, instead of one
  // commit per INSERT line; foreign keys are not checked, so that tables restore in any order,
  // over an empty database and over the live one (a parent is dropped while its children stay).
  const std::string_view use_settings =
      use == DumpUse::kReading ? "SESSION autocommit = 0, SESSION foreign_key_checks = 0"
      : use == DumpUse::kWriting
          ? "SESSION net_write_timeout = GREATEST(@@SESSION.net_write_timeout, 600)"
          : "SESSION net_write_timeout = GREATEST(@@SESSION.net_write_timeout, 600), "
            "SESSION time_zone = '+00:00'";
  // GREATEST only raises the timeout: 60 becomes 600, while 900 stays.
  return change.Make(
      "SET NAMES utf8mb4, SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO', "
      "SESSION sql_quote_show_create = 1, " +
          std::string(use_settings),
      std::move(put_back));
}

// The answer follows the order of `names`, repeats included; a name the server does not list keeps
// its defaults. Needs at least one name, since IN () is not valid SQL.
std::optional<std::vector<TableFacts>> DescribeTables(TKestrinSrv& server,
                                                      const std::vector<std::string>& names) {
  std::vector<TableFacts> tables;
  std::string list;
  for (const std::string& name : names) {
    tables.push_back(TableFacts{name});
    list += (list.empty() ? "" : ", ") + Quoted(name);
  }
  // A view has no engine, so the join finds nothing and COALESCE gives 'YES': a view alone does
  // not force table locks.
  const std::optional<Rows> rows =
      Select(server,
             "SELECT t.TABLE_NAME, COALESCE(e.TRANSACTIONS, 'YES'), "
             "COALESCE(t.TABLE_ROWS, 0), t.TABLE_TYPE FROM information_schema.TABLES t "
             "LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
             "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME IN (" +
                 list + ")");
  if (!rows) return std::nullopt;
  for (TableFacts& table : tables) {
    for (const std::vector<std::string>& row : *rows) {
      if (row.size() != 4 || row[0] != table.name) continue;
      table.transactional = row[1] == "YES";
      table.estimated_rows = std::stoull(row[2]);
      table.view = row[3] == "VIEW";
      table.known = true;
    }
  }
  return tables;
}

// One non-transactional table is enough to lock them all, because a snapshot would not hold its
// rows still.
bool OpenReadView(TKestrinSrv& server, const std::vector<TableFacts>& tables,
                  SessionChange& change) {
  std::string locks;
  std::vector<std::string_view> locked;
  bool all_transactional = true;
  for (const TableFacts& table : tables) {
    all_transactional = all_transactional && table.transactional;
    // A name twice in the list is locked once: LOCK TABLES refuses a repeated name.
    if (std::find(locked.begin(), locked.end(), table.name) != locked.end()) continue;
    locked.push_back(table.name);
    locks += locks.empty() ? " " : ", ";
    locks += SqlName(table.name, SessionCharacterLength(server.hMysql));
    locks += " READ";
  }
  // All locks go in one statement, since a second LOCK TABLES would release the first.
  if (!all_transactional) return change.Make("LOCK TABLES" + locks, "UNLOCK TABLES");
  // Without SESSION the isolation level covers just the next transaction, so it comes right before
  // the START and needs no undo. The snapshot takes effect only under REPEATABLE READ.
  return RunStatement(server, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ") &&
         change.Make("START TRANSACTION WITH CONSISTENT SNAPSHOT", "COMMIT");
}

}  // namespace kestrin::backup
