// Backup and Restore: the tables of the current database written to a plain SQL dump file, and
// such a file run against the server again.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "binding/outcome.hpp"
#include "core/statement_in_flight.hpp"
#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/backup_file.hpp"
#include "server/backup_objects.hpp"
#include "server/backup_portable.hpp"
#include "server/backup_rows.hpp"
#include "server/backup_seams.hpp"
#include "server/backup_session.hpp"
#include "server/dump_check.hpp"
#include "server/dump_script.hpp"
#include "server/operation_scope.hpp"
#include "server/parallel_backup.hpp"
#include "server/parallel_restore.hpp"
#include "server/script_map.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/lexer.hpp"
#include "sql/literals.hpp"
#include "sql/session_mode.hpp"

namespace kestrin {
namespace {

constexpr std::int64_t kDefaultStep = 500;
constexpr std::string_view kDefaultHeader =
    "-- CLASS TKestrin, MariaDB backup\r\n---------------------------------\r\n";

// Shared by LocalNow and ReplaceLocalTimeSource. The static starts out empty, and an empty source
// means the system clock is read.
backup::LocalTimeSource& CurrentLocalTimeSource() {
  static backup::LocalTimeSource source;
  return source;
}

std::tm LocalNow() {
  if (const backup::LocalTimeSource& source = CurrentLocalTimeSource()) return source();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// "-- Dump completed on MM/DD/YY HH:MM:SS" and CR LF.
std::string DefaultFooter() {
  const std::tm now = LocalNow();
  char stamp[32];
  // The returned length leaves out the terminator; a stamp such as "03/09/24 14:05:00" takes 17 of
  // the 32 characters.
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &now);
  return "-- Dump completed on " + std::string(stamp, length) + "\r\n";
}

// The client library's numbers for a connection that is gone.
bool IsLostConnection(std::int64_t error) {
  return error == 2006 || error == 2013;
}

bool HoldsLineEnd(const Value& name) {
  return name.IsText() && name.View().find("\r\n") != std::string_view::npos;
}

// The first of the table names and the database name that holds CR LF, undefined when none
// does: such a name would end a line of the dump in the middle of its statement.
Value NameThatBreaksALine(const Value& aTableNames, const Value& cDBName) {
  for (const Value& name : aTableNames.Elements()) {
    if (HoldsLineEnd(name)) return name;
  }
  return HoldsLineEnd(cDBName) ? cDBName : Value{};
}

// "table.column" for the first column of the tables named in `folded` whose name holds a CR or
// an LF, undefined when none does (or the lookup failed, which was reported): such a name would
// break the INSERT lines, and the one-line table definition would lose the break.
Value ColumnThatBreaksALine(TKestrinSrv& server, const std::vector<std::string>& folded) {
  std::string list;
  for (const std::string& name : folded) {
    list += list.empty() ? "" : ", ";
    list += EscapedLiteral(Value(name), server.hMysql);
  }
  return FirstRowField(
      server,
      "SELECT CONCAT(TABLE_NAME, '.', COLUMN_NAME) FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (" +
          list +
          ") AND (LOCATE(CHAR(13), COLUMN_NAME) > 0 OR "
          "LOCATE(CHAR(10), COLUMN_NAME) > 0) LIMIT 1",
      1, Value{});
}

void Notify(const Value& callback, const std::vector<Value>& arguments) {
  if (callback.IsCallback()) callback.Call(arguments);
}

// With the error_code overload a failed lookup does not throw but counts as "does not exist".
bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

// The database that a CREATE DATABASE line names: the text after its last blank, or, when the
// name needed quotes (it may hold blanks itself), the backquoted name read back.
std::string CreatedDatabase(std::string_view line) {
  const std::size_t quote = line.find('`');
  if (quote == std::string_view::npos) return std::string(line.substr(line.rfind(' ') + 1));
  return UnquotedName(line.substr(quote));
}

// "FILE, line N": where in the user's file a failure is.
std::string Where(const std::string& path, std::size_t line) {
  return path + ", line " + std::to_string(line);
}

}  // namespace

bool RunDumpStatement(TKestrinSrv& server, std::string_view statement, const std::string& where) {
  const StatementInFlight in_flight(statement);
  const OperationScope write(server, OperationScope::kWrite);
  if (MYSQLQUERY(server.hMysql, Value(statement)).AsInt() != 0 ||
      !binding::DiscardResults(server.hMysql.AsInt())) {
    server.CheckError(Value{}, where);
    return false;
  }
  return true;
}

bool RunDumpLine(TKestrinSrv& server, std::string_view line, std::string_view start,
                 std::string& table, const std::string& where) {
  if (start.starts_with(backup::kCreateDatabase)) {
    if (!RunDumpStatement(server, line, where)) return false;
    return server.SelectDB(Value(CreatedDatabase(line))).AsBool();
  }
  if (start.starts_with(backup::kSectionBegin)) {
    const std::string_view rest = start.substr(backup::kSectionBegin.size());
    table = rest.starts_with(' ') ? rest.substr(1) : std::string_view();
  }
  for (std::string_view keyword : backup::kEncodedStatements) {
    if (start.starts_with(keyword)) {
      return RunDumpStatement(server, backup::DecodeLineBreaks(line), where);
    }
  }
  if (line.ends_with(';')) line.remove_suffix(1);
  for (std::string_view keyword : backup::kPlainStatements) {
    if (start.starts_with(keyword)) return RunDumpStatement(server, line, where);
  }
  return true;
}

bool RunScriptStatement(TKestrinSrv& server, std::string_view statement, const sql::LexMode& mode,
                        bool into_named, const std::string& where) {
  std::string database;
  const bool chooses = backup::ChoosesDatabase(statement, mode, database);
  if (chooses && into_named) return true;
  if (!RunDumpStatement(server, statement, where)) return false;
  // After a USE the server object follows the session into its database.
  return database.empty() || server.SelectDB(Value(database)).AsBool();
}

std::uint64_t RowsInserted(TKestrinSrv& server, std::string_view statement) {
  constexpr std::string_view kInsert = "insert";
  const std::string_view start = sql::TrimWhiteSpace(statement);
  if (start.size() < kInsert.size() || AsciiLower(start.substr(0, kInsert.size())) != kInsert) {
    return 0;
  }
  const std::int64_t rows = MYSQLAFFECTEDROWS(server.hMysql).AsInt();
  return rows > 0 ? static_cast<std::uint64_t>(rows) : 0;
}

namespace {

// The lexing of a script: the restore session's (backslash escapes, no ANSI_QUOTES, utf8mb4,
// whose characters hold no ASCII byte) with the server's version for executable comments. Both
// the check and the run read the script so, and so agree on where each statement ends.
sql::LexMode ScriptMode(const Value& hMysql) {
  sql::LexMode mode;
  mode.server_version = sql::SessionLexMode(hMysql, "").server_version;
  return mode;
}

// What the look at the whole file found, before any of it runs.
struct JudgedDump {
  bool cancelled = false;
  InternalError failure{};
  std::size_t line = 0;  // where the failure is; 0: the file as a whole
  std::string reason;
  bool script = false;
  std::size_t steps = 0;  // what the progress counts: lines, or a script's statements
  backup::ScriptMap map;  // of a script: its sections when it may load them in parallel
};

// Checks the file's shape, and counts a script's statements (finding its sections for a load
// over more than one of `connections`): a cut or damaged dump changes nothing.
JudgedDump JudgeDump(const std::string& path, const sql::LexMode& mode, std::size_t connections,
                     const std::atomic<bool>* cancel) {
  JudgedDump judged;
  const backup::DumpVerdict verdict = backup::CheckDump(path, cancel);
  judged.cancelled = verdict.cancelled;
  judged.failure = verdict.failure;
  judged.line = verdict.line;
  judged.reason = verdict.reason;
  judged.script = verdict.kind == backup::DumpKind::kScript;
  judged.steps = verdict.lines;
  if (judged.cancelled || judged.failure != InternalError{} || !judged.script) return judged;
  judged.map = backup::MapScript(path, mode, connections, cancel);
  judged.cancelled = judged.map.cancelled;
  judged.failure = judged.map.failure;
  judged.line = judged.map.failure_line;
  judged.reason = judged.map.reason;
  judged.steps = judged.map.statements;
  return judged;
}

// One restore while its statements run.
struct RestoreRun {
  RestoreRun(TKestrinSrv& server, const std::string& path, const JudgedDump& judged,
             bool into_named, std::atomic<bool>* cancel)
      : server(server),
        path(path),
        judged(judged),
        into_named(into_named),
        cancel(cancel),
        connection(server.hMysql) {}

  TKestrinSrv& server;
  const std::string& path;
  const JudgedDump& judged;
  bool into_named;  // the caller chose the database: the file's own choice is not run
  std::atomic<bool>* cancel;
  Value connection;  // the restore stops once the error check replaced it
  bool every_line = true;
  bool refused = false;    // a statement the server refused; the restore goes on with the next one
  std::uint64_t rows = 0;  // inserted so far
  // Over several connections, the first failure is reported alone: a statement of this
  // connection that met its loss was reported already.
  bool reported_loss = false;
  InternalError read_failure{};
  std::size_t read_failure_line = 0;
  std::string read_failure_reason;

  // Without reconnecting, a lost connection stays lost: every later statement would meet it.
  bool lost = false;

  bool Replaced() const { return !(server.hMysql == connection); }
  // The connection was replaced, or lost for good.
  bool Gone() const { return Replaced() || lost; }
  // Whether the next statement may run: false (and not every line ran) once cancelled or the
  // connection is gone.
  bool GoOn() {
    every_line = every_line && !Gone() && !Cancelled(cancel);
    return every_line;
  }
  void Notify(const Value& table, std::size_t position) const {
    server.nRestoredRows = static_cast<std::int64_t>(rows);
    kestrin::Notify(server.bOnRestore, {3, table, judged.steps, position});
  }
  // After a statement that failed.
  void Refused() {
    refused = true;
    lost = IsLostConnection(MYSQLGETERRNO(server.hMysql).AsInt());
  }
};

void RunOwnLines(RestoreRun& run) {
  backup::DumpLines dump(run.path);
  std::string table;
  std::string line;
  bool terminated = false;
  for (std::size_t position = 1; run.GoOn() && dump.Next(line, terminated); ++position) {
    run.Notify(table, position);
    const std::string_view start = TrimText(line);
    const bool database_line = start.starts_with(backup::kCreateDatabase);
    if (run.into_named && database_line) continue;
    if (RunDumpLine(run.server, line, start, table, Where(run.path, position))) {
      run.rows += RowsInserted(run.server, start);
    } else {
      run.Refused();
    }
  }
  if (!dump.failure().empty()) {
    run.read_failure = InternalError::kDamagedDump;
    run.read_failure_reason = dump.failure();
  }
}

void RunScript(RestoreRun& run, const sql::LexMode& mode) {
  backup::ScriptStatements statements(run.path, mode);
  std::string_view statement;
  std::size_t line = 0;
  for (std::size_t position = 1; run.GoOn() && statements.Next(statement, line); ++position) {
    run.Notify("", position);
    if (RunScriptStatement(run.server, statement, mode, run.into_named, Where(run.path, line))) {
      run.rows += RowsInserted(run.server, statement);
    } else {
      run.Refused();
    }
  }
  if (statements.failure() != InternalError{}) {
    run.read_failure = statements.failure();
    run.read_failure_line = statements.line();
    run.read_failure_reason = statements.reason();
  }
}

// Runs the file over `connections` connections: a script only when it has sections.
void RunInParallel(RestoreRun& run, const sql::LexMode& mode, std::size_t connections) {
  const backup::ParallelRestoreOutcome outcome =
      run.judged.script
          ? backup::RestoreScriptInParallel(run.server, run.path, run.judged.map, mode, connections,
                                            run.into_named, run.cancel)
          : backup::RestoreInParallel(run.server, run.path, run.judged.steps, connections,
                                      run.into_named, run.cancel);
  run.every_line = outcome.every_line;
  run.refused = outcome.refused;
  run.rows = outcome.rows;
  run.reported_loss = outcome.main_refused;
  if (!outcome.read_failure.empty()) {
    run.read_failure = InternalError::kDamagedDump;
    run.read_failure_reason = outcome.read_failure;
  }
}

// Runs the file in the session a dump is read in, and puts the connection's own back after
// UNLOCK TABLES and COMMIT, which release the table locks and commit what the statements
// inserted in any case, as line by line.
void RunRestore(RestoreRun& run, const sql::LexMode& mode, std::size_t connections) {
  backup::SessionChange settings(run.server);
  const bool parallel = connections > 1 && (!run.judged.script || !run.judged.map.sections.empty());
  if (!backup::SetDumpSettings(run.server, backup::DumpUse::kReading, settings)) {
    run.every_line = false;
  } else if (parallel) {
    RunInParallel(run, mode, connections);
  } else if (run.judged.script) {
    RunScript(run, mode);
  } else {
    RunOwnLines(run);
  }
  if (!run.Gone() && !(backup::RunStatement(run.server, "UNLOCK TABLES") &&
                       backup::RunStatement(run.server, "COMMIT"))) {
    run.refused = true;
  }
  if (!run.lost && !settings.Undo()) run.refused = true;
}

}  // namespace

namespace backup {

// Hands back the previous source, so that a caller can put it back afterwards.
LocalTimeSource ReplaceLocalTimeSource(LocalTimeSource source) {
  return std::exchange(CurrentLocalTimeSource(), std::move(source));
}

}  // namespace backup

namespace backup {

// One Backup from its checks to its commit: the steps, each keeping one thing, and what they
// share: the file, the tables, the session changes and how the run stops and fails.
class BackupRun {
 public:
  BackupRun(TKestrinSrv& server, Value& tables, const Value& file, std::atomic<bool>* cancel)
      : server_(server),
        tables_(tables),
        path_(file.Text()),
        cancel_(cancel),
        portable_(server.lPortableDump.AsBool()),
        settings_(server),
        view_(server) {}

  // Why the backup cannot start, reported; undefined when it can. Also folds the table names.
  Value Refusal(bool overwrite);
  // Creates the file and the session the dump is read in; false on a failure (see Failure).
  bool Open();
  // The header, up to the first table.
  void WriteHeader(const Value& header, bool drop);
  // The tables, then routines, events and views; stops at a failure or a cancel.
  void WriteSections(bool drop, std::int64_t step);
  // Ends the session changes and commits the file: the value Backup returns.
  Value Finish(const Value& footer, const Value& name);
  // Reports a failure that no statement reported, and gives Backup's value for it.
  Value Failure();

 private:
  bool Failed() const {
    return server_.failures_found_ != failures_before_ || !(server_.hMysql == connection_);
  }
  bool Stopped() const { return Cancelled(cancel_) || Failed() || !file_->ok(); }
  // The largest statement of the portable script; 0 when the lookup failed (reported).
  std::size_t MaxStatement();
  // One table's section: its definition, rows and triggers; false when the backup stops.
  bool WriteTable(std::size_t index, bool drop, std::int64_t step);
  void WriteObject(const ObjectDefinition& object);
  // Sections of whole definitions: routines and events (`named_by_kind`), or views.
  void WriteObjects(const std::vector<ObjectDefinition>& objects, bool named_by_kind, bool drop);

  TKestrinSrv& server_;
  Value& tables_;
  std::string path_;
  std::atomic<bool>* cancel_;
  bool portable_;
  std::string where_;  // the caller's row condition, "" for every row
  std::vector<std::string> folded_;
  // Any failure from the checks on fails the whole backup, also one the error check recovered.
  std::uint64_t failures_before_ = 0;
  Value connection_;
  std::optional<DumpFile> file_;
  SessionChange settings_;
  SessionChange view_;
  std::vector<TableFacts> facts_;
  // Several connections share one snapshot, which needs every table to be transactional.
  std::optional<ParallelReading> parallel_;
  std::size_t max_statement_ = kMaxInsertLine;
};

Value BackupRun::Refusal(bool overwrite) {
  if (server_.cDBName.IsEmpty()) {
    return server_.FailInternal(InternalError::kNoCurrentDatabase, false);
  }
  if (FileExists(path_) && !overwrite) {
    return server_.FailInternal(InternalError::kFileCondition, false, path_);
  }
  if (tables_.IsEmpty()) return server_.FailInternal(InternalError::kNoTables, false);
  if (server_.RefusedAfterLostTransaction()) return false;
  if (server_.TransactionOpenNow()) {
    return server_.FailInternal(InternalError::kBackupInTransaction, false);
  }
  if (server_.cBackupWhere.IsText()) where_ = server_.cBackupWhere.Text();
  if (!where_.empty() && !IsOneCondition(where_)) {
    return server_.FailInternal(InternalError::kBackupWhereNotOneCondition, false, where_);
  }
  RemoveStaleTemporaries(path_);
  if (const Value name = NameThatBreaksALine(tables_, server_.cDBName); !name.IsUndefined()) {
    return server_.FailInternal(InternalError::kNameBreaksLine, false, name);
  }
  for (const Value& entry : tables_.Elements()) folded_.push_back(server_.ObjectName(entry));
  failures_before_ = server_.failures_found_;
  if (const Value column = ColumnThatBreaksALine(server_, folded_); !column.IsUndefined()) {
    return server_.FailInternal(InternalError::kNameBreaksLine, false, column);
  }
  if (server_.failures_found_ != failures_before_) {
    server_.lError = true;  // reported by the lookup
    return false;
  }
  return Value{};
}

Value BackupRun::Failure() {
  if (!(server_.hMysql == connection_)) {
    return server_.FailInternal(InternalError::kBackupConnectionReplaced, false);
  }
  if (!file_->ok()) {
    return server_.FailInternal(InternalError::kCannotWriteFile, false, file_->failure());
  }
  server_.lError = true;  // reported by the statement that failed
  return false;
}

bool BackupRun::Open() {
  connection_ = server_.hMysql;
  file_.emplace(path_);
  if (!file_->ok()) return false;
  Notify(server_.bOnBackUp, {1});
  if (!SetDumpSettings(server_, portable_ ? DumpUse::kWritingPortable : DumpUse::kWriting,
                       settings_)) {
    return false;
  }
  std::optional<std::vector<TableFacts>> described = DescribeTables(server_, folded_);
  if (!described) return false;
  facts_ = std::move(*described);
  const bool all_transactional = std::all_of(
      facts_.begin(), facts_.end(), [](const TableFacts& table) { return table.transactional; });
  const std::int64_t connections = server_.nDumpConnections.AsInt();
  if (connections > 1 && all_transactional && !server_.lBackupNoRows.AsBool()) {
    parallel_.emplace(server_, static_cast<std::size_t>(connections), path_, cancel_);
    if (!parallel_->Open(facts_, portable_, where_, view_)) return false;
  } else if (!OpenReadView(server_, facts_, view_)) {
    return false;
  }
  if (portable_) max_statement_ = MaxStatement();
  return max_statement_ > 0;
}

std::size_t BackupRun::MaxStatement() {
  // The client that loads the script sends each statement as one packet.
  const std::optional<Rows> packet = Select(server_, "SELECT @@max_allowed_packet");
  if (!packet || packet->empty()) return 0;
  return std::min<std::size_t>(kMaxInsertLine, std::stoull(packet->front().at(0)) / 2);
}

void BackupRun::WriteHeader(const Value& header, bool drop) {
  DumpFile& file = *file_;
  if (portable_) {
    WritePortableHeader(server_.cDBName.Text(), file);
    if (parallel_) file.WriteLine(parallel_->SnapshotComment());
    return;
  }
  file.WriteLine(header.IsUndefined() ? kDefaultHeader : header.View());
  if (parallel_) file.WriteLine(parallel_->SnapshotComment());
  for (const Value& entry : tables_.Elements()) file.WriteLine("** Table: " + entry.Text());
  file.WriteLine("");
  file.WriteLine("");
  if (drop) {
    file.WriteLine("** Create database **");
    file.WriteLine("CREATE DATABASE IF NOT EXISTS " + SqlName(server_.cDBName.View()));
    file.WriteLine("");
  }
}

void BackupRun::WriteObject(const ObjectDefinition& object) {
  if (portable_) {
    WritePortableObject(object, *file_);
  } else {
    WriteObjectLines(object, *file_);
  }
}

bool BackupRun::WriteTable(std::size_t index, bool drop, std::int64_t step) {
  DumpFile& file = *file_;
  const std::string& table = folded_[index];
  Notify(server_.bOnBackUp, {2, table, tables_.Elements().size(), index + 1});
  if (portable_) {
    if (!WritePortableTable(server_, table, drop, file)) return false;
  } else {
    file.WriteLine("** BEGIN " + table);
  }
  if (drop && !portable_) {
    file.WriteLine("DROP TABLE IF EXISTS " + SqlName(table));
    const Value definition = server_.CreateInfo(table);
    if (Failed()) return false;
    file.WriteLine(definition.View());
  }
  TableReading reading;
  reading.batch_rows = step;
  reading.batch_done = [&, estimate = facts_[index].estimated_rows](std::uint64_t done) {
    Notify(server_.bOnBackUp, {4, table, done, estimate});
  };
  reading.stop = [this] { return Stopped(); };
  reading.portable = portable_;
  reading.max_statement = max_statement_;
  reading.where = where_;
  if (!server_.lBackupNoRows.AsBool() &&
      !(parallel_ ? parallel_->DumpTable(index, reading, file)
                  : DumpTableData(server_, table, reading, file))) {
    return false;
  }
  file.WriteLine(portable_ ? "UNLOCK TABLES;" : "\r\nUNLOCK TABLES\r\n");
  if (drop) {
    const auto triggers = TriggersOf(server_, table);
    if (!triggers) return false;
    for (const ObjectDefinition& trigger : *triggers) WriteObject(trigger);
  }
  file.WriteLine(portable_ ? "" : "** END " + table + "\r\n\r\n");
  return true;
}

void BackupRun::WriteObjects(const std::vector<ObjectDefinition>& objects, bool named_by_kind,
                             bool drop) {
  DumpFile& file = *file_;
  for (const ObjectDefinition& object : objects) {
    const std::string section = named_by_kind ? object.kind + " " + object.name : object.name;
    if (!named_by_kind) {
      const auto entry = std::find(folded_.begin(), folded_.end(), object.name);
      Notify(server_.bOnBackUp,
             {2, object.name, tables_.Elements().size(), entry - folded_.begin() + 1});
    }
    if (portable_) {
      if (drop || named_by_kind) WriteObject(object);
      file.WriteLine("");
      continue;
    }
    file.WriteLine("** BEGIN " + section);
    if (drop || named_by_kind) WriteObject(object);
    file.WriteLine("** END " + section);
    file.WriteLine("");
    file.WriteLine("");
  }
}

void BackupRun::WriteSections(bool drop, std::int64_t step) {
  // Tables first, each with its triggers after its rows; then routines and events, which views
  // may call; then the views, each after the views it uses.
  Value::Array& tables = tables_.Elements();
  std::vector<std::string> views;
  for (std::size_t i = 0; i < tables.size() && !Stopped(); ++i) {
    tables[i] = folded_[i];
    if (facts_[i].view) {
      views.push_back(folded_[i]);
    } else if (!WriteTable(i, drop, step)) {
      break;
    }
  }
  const bool routines = server_.lBackupRoutines.AsBool();
  const bool events = server_.lBackupEvents.AsBool();
  if (!Stopped() && (routines || events)) {
    if (const auto objects = RoutinesAndEvents(server_, routines, events)) {
      WriteObjects(*objects, true, drop);
    }
  }
  if (!Stopped() && !views.empty()) {
    if (const auto ordered = ViewsInOrder(server_, views)) WriteObjects(*ordered, false, drop);
  }
}

Value BackupRun::Finish(const Value& footer, const Value& name) {
  const bool ended = view_.Undo() && settings_.Undo();
  if (!ended || Failed() || !file_->ok()) return Failure();
  if (Cancelled(cancel_)) {
    Notify(server_.bOnBackUp, {0});
    return true;  // the temporary file goes with `file_`
  }
  const std::string text = footer.IsEmpty() ? DefaultFooter() : footer.Text();
  if (portable_) {
    WritePortableFooter(text, *file_);
  } else {
    file_->Write(text);
  }
  Notify(server_.bOnBackUp, {3, name});
  if (!file_->Commit()) return Failure();
  return false;
}

}  // namespace backup

Value TKestrinSrv::Backup(Value aTableNames, Value cFile, Value lDrop, Value lOverwrite,
                          Value nStep, Value cHeader, Value cFooter, std::atomic<bool>* lCancel) {
  lError = false;
  backup::BackupRun run(*this, aTableNames, cFile, lCancel);
  if (Value refused = run.Refusal(lOverwrite.AsBool()); !refused.IsUndefined()) {
    return refused;
  }
  if (!run.Open()) return run.Failure();
  run.WriteHeader(cHeader, lDrop.AsBool());
  run.WriteSections(lDrop.AsBool(), nStep.AsInt() > 0 ? nStep.AsInt() : kDefaultStep);
  return run.Finish(cFooter, cFile);
}

Value TKestrinSrv::Restore(Value cFile, std::atomic<bool>* lCancel, Value cIntoDB) {
  lError = false;
  const std::string path = cFile.Text();
  if (TransactionOpenNow()) return FailInternal(InternalError::kRestoreInTransaction, false, path);
  if (!FileExists(path)) return FailInternal(InternalError::kFileCondition, false, path);
  Notify(bOnRestore, {1});
  const auto cancelled = [&] {
    Notify(bOnRestore, {0});
    return Value(false);
  };
  const auto damaged = [&](InternalError code, std::size_t line, const std::string& reason) {
    return FailInternal(code, false, (line > 0 ? Where(path, line) : path) + ": " + reason);
  };
  if (Cancelled(lCancel)) return cancelled();
  const std::size_t connections =
      nDumpConnections.AsInt() > 1 ? static_cast<std::size_t>(nDumpConnections.AsInt()) : 1;
  const sql::LexMode mode = ScriptMode(hMysql);
  const JudgedDump judged = JudgeDump(path, mode, connections, lCancel);
  if (judged.cancelled) return cancelled();
  if (judged.failure != InternalError{}) return damaged(judged.failure, judged.line, judged.reason);

  const bool into_named = !cIntoDB.IsEmpty();
  if (into_named && !SelectDB(cIntoDB).AsBool()) return false;
  const std::uint64_t failures_before = failures_found_;
  nRestoredRows = 0;
  RestoreRun run(*this, path, judged, into_named, lCancel);
  RunRestore(run, mode, connections);
  nRestoredRows = static_cast<std::int64_t>(run.rows);

  if (run.Gone() && !run.reported_loss) {
    return FailInternal(InternalError::kRestoreConnectionLost, false, path);
  }
  if (Cancelled(lCancel)) return cancelled();
  if (run.read_failure != InternalError{}) {
    return damaged(run.read_failure, run.read_failure_line, run.read_failure_reason);
  }
  if (run.every_line) Notify(bOnRestore, {4});
  if (run.refused || !run.every_line || failures_found_ != failures_before) {
    lError = true;  // reported by the statement that failed
    return false;
  }
  return true;
}

}  // namespace kestrin
