// A script's table sections restored over several connections. Tested by
// tests/server/parallel_script_test.cpp.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kestrin/server.hpp"
#include "server/backup_session.hpp"
#include "server/dump_script.hpp"
#include "server/parallel_restore_engine.hpp"
#include "server/restore_pieces.hpp"
#include "server/script_map.hpp"

namespace kestrin::backup {
namespace {

// The script: its statements before the first section on the main connection, its sections on
// the helpers, each after the session SETs that come before it, and the rest on the main
// connection, which runs the SETs of the sections too, so that its session is at each point
// of the script what it would have been running the script alone. A large table's rows load in
// pieces on any helpers, each piece with unique_checks on: mariadb-dump turns them off, which
// lets InnoDB lock an empty table whole for the first transaction that loads it, and the other
// pieces would wait for it; on, they only refuse a duplicate of a unique key, which the script
// would have let in unchecked.
class ScriptFormat : public RestoreFormat {
 public:
  ScriptFormat(TKestrinSrv& main, const std::string& path, const ScriptMap& map,
               const sql::LexMode& mode, bool into_named, RestoreShared& shared)
      : main_(main), path_(path), map_(map), mode_(mode), into_named_(into_named), shared_(shared) {
    std::vector<TableRows> tables;
    for (const ScriptSection& section : map_.sections) {
      tables.push_back({section.pieces.size(), section.row_bytes});
    }
    loads_ = OrderLoads(tables, LoadOrder::kDump);
  }

  RunEnd RunBefore(TKestrinSrv& main) override {
    return RunStatements(main, {}, 0, map_.sections.front().first);
  }
  RunEnd RunDefinitions(TKestrinSrv& server) override;
  std::size_t Sections() const override { return loads_.size(); }
  // The main connection's session must follow the script's order for the statements after the
  // tables: it loads none.
  bool MainLoads() const override { return false; }
  RunEnd RunSection(TKestrinSrv& server, Loader& loader, std::size_t index) override;
  RunEnd RunAfter(TKestrinSrv& main) override;

 private:
  std::string Where(std::size_t line) const { return path_ + ", line " + std::to_string(line); }
  // Runs the statements [first, end) read from `from`, each one step of the progress; with
  // `unlocked` but a LOCK TABLES or ALTER TABLE ... KEYS: rows loaded beside others lock no
  // table, as a table locked for its rows also locks the tables its foreign keys name, which
  // other connections load meanwhile (a deadlock). Keys disabled only speed up a MyISAM table's
  // load.
  RunEnd RunStatements(TKestrinSrv& server, const ScriptPosition& from, std::size_t first,
                       std::size_t end, bool unlocked = false);
  // Runs the session SETs from `loader.settings_run` on up to the statement `end`, which are no
  // steps of their own: they ran, or run, where they are.
  RunEnd RunSettings(TKestrinSrv& server, Loader& loader, std::size_t end);
  // Brings the session of `loader` to the script's before the statement `end`, with unique_checks
  // on for a piece (`piece`) and as the script set them otherwise.
  RunEnd SessionFor(TKestrinSrv& server, Loader& loader, std::size_t end, bool piece);
  // Counts the SETs before the statement `end` as run on `loader`.
  void PassSettings(Loader& loader, std::size_t end) const {
    while (loader.settings_run < map_.settings.size() &&
           map_.settings[loader.settings_run].index < end) {
      ++loader.settings_run;
    }
  }

  TKestrinSrv& main_;
  const std::string& path_;
  const ScriptMap& map_;
  sql::LexMode mode_;
  bool into_named_;
  RestoreShared& shared_;
  std::vector<RowsLoad> loads_;
};

RunEnd ScriptFormat::RunStatements(TKestrinSrv& server, const ScriptPosition& from,
                                   std::size_t first, std::size_t end, bool unlocked) {
  if (first >= end) return RunEnd::kDone;
  // The main thread tells the progress; the loaders' steps show in its next call.
  const bool tells = &server == &main_;
  ScriptStatements statements(path_, mode_, from);
  std::string_view statement;
  std::size_t line = 0;
  for (std::size_t index = first; index < end && statements.Next(statement, line); ++index) {
    if (shared_.Stop()) return RunEnd::kStopped;
    shared_.Step();
    if (tells) shared_.Progress();
    if (unlocked && LocksTable(statement, mode_)) continue;
    if (!RunScriptStatement(server, statement, mode_, into_named_, Where(line))) {
      return RunEnd::kRefused;
    }
    shared_.Inserted(RowsInserted(server, statement));
  }
  if (statements.failure() != InternalError{}) {
    shared_.ReadFailed(Where(statements.line()) + ": " + statements.reason());
    return RunEnd::kStopped;
  }
  return RunEnd::kDone;
}

RunEnd ScriptFormat::RunSettings(TKestrinSrv& server, Loader& loader, std::size_t end) {
  for (; loader.settings_run < map_.settings.size(); ++loader.settings_run) {
    const ScriptSetting& setting = map_.settings[loader.settings_run];
    if (setting.index >= end) break;
    if (shared_.Stop()) return RunEnd::kStopped;
    if (!RunDumpStatement(server, setting.statement, Where(setting.line))) return RunEnd::kRefused;
  }
  return RunEnd::kDone;
}

RunEnd ScriptFormat::RunDefinitions(TKestrinSrv& server) {
  Loader loader;
  for (const ScriptSection& section : map_.sections) {
    RunEnd ran = RunSettings(server, loader, section.first);
    if (ran == RunEnd::kDone) {
      ran = RunStatements(server, section.start, section.first, section.rows_first);
    }
    if (ran != RunEnd::kDone) return ran;
    PassSettings(loader, section.rows_first);  // they ran in their place
  }
  return RunEnd::kDone;
}

RunEnd ScriptFormat::SessionFor(TKestrinSrv& server, Loader& loader, std::size_t end, bool piece) {
  const bool settings_due =
      loader.settings_run < map_.settings.size() && map_.settings[loader.settings_run].index < end;
  if (loader.unique_checks_on && (settings_due || !piece)) {
    if (!RunStatement(server, loader.unique_checks_were_on ? "SET SESSION unique_checks = 1"
                                                           : "SET SESSION unique_checks = 0")) {
      return RunEnd::kRefused;
    }
    loader.unique_checks_on = false;
  }
  const RunEnd ran = RunSettings(server, loader, end);
  if (ran != RunEnd::kDone || !piece || loader.unique_checks_on) return ran;
  const std::optional<Rows> before = Select(server, "SELECT @@SESSION.unique_checks");
  if (!before || before->empty() || before->front().empty() ||
      !RunStatement(server, "SET SESSION unique_checks = 1")) {
    return RunEnd::kRefused;
  }
  loader.unique_checks_were_on = before->front().front() != "0";
  loader.unique_checks_on = true;
  return RunEnd::kDone;
}

RunEnd ScriptFormat::RunSection(TKestrinSrv& server, Loader& loader, std::size_t index) {
  const RowsLoad& load = loads_[index];
  const ScriptSection& section = map_.sections[load.table];
  const bool piece = load.piece != RowsLoad::kWhole;
  const RunEnd ran = SessionFor(server, loader, section.rows_first, piece);
  if (ran != RunEnd::kDone) return ran;
  if (piece) {
    const ScriptRun& run = section.pieces[load.piece];
    return RunStatements(server, run.start, run.first, run.first + run.count, true);
  }
  const std::size_t end = section.first + section.count;
  PassSettings(loader, end);  // the SETs among the rows run in their place
  return RunStatements(server, section.rows_start, section.rows_first, end, true);
}

RunEnd ScriptFormat::RunAfter(TKestrinSrv& main) {
  Loader session;
  for (std::size_t i = 0; i < map_.sections.size(); ++i) {
    const ScriptSection& section = map_.sections[i];
    const std::size_t end = section.first + section.count;
    const std::size_t next =
        i + 1 < map_.sections.size() ? map_.sections[i + 1].first : map_.statements;
    // The SETs up to the section are those of the statements before it, which ran here.
    PassSettings(session, section.first);
    // What follows the last piece ends the lock and the switch of keys that the pieces left out.
    if (!section.pieces.empty()) {
      const ScriptRun& last = section.pieces.back();
      for (std::size_t tail = last.first + last.count; tail < end; ++tail) shared_.Step();
    }
    RunEnd ran = RunSettings(main, session, end);
    if (ran == RunEnd::kDone) ran = RunStatements(main, section.after, end, next);
    if (ran != RunEnd::kDone) return ran;
  }
  return RunEnd::kDone;
}

}  // namespace

ParallelRestoreOutcome RestoreScriptInParallel(TKestrinSrv& main, const std::string& path,
                                               const ScriptMap& map, const sql::LexMode& mode,
                                               std::size_t connections, bool into_named,
                                               const std::atomic<bool>* cancel) {
  RestoreShared shared(main, map.statements, cancel);
  ScriptFormat format(main, path, map, mode, into_named, shared);
  return RunParallelRestore(main, format, shared, connections);
}

}  // namespace kestrin::backup
