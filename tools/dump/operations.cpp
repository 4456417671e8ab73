#include "operations.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "kestrin/kestrin.hpp"
#include "staging.hpp"

namespace kestrin::dump {

namespace {

// A server object whose errors are written to `messages` and counted, instead of ending the
// program.
class Session {
 public:
  Session(const Target& target, const std::string& database, std::ostream& messages)
      : messages_(messages) {
    const Value on_error = Value::Callback([this](const std::vector<Value>& args) {
      ++errors_;
      const auto server = args.at(0).As<TKestrinSrv>();
      messages_ << "kestrin-dump: error " << args.at(1).Num().Digits() << ": "
                << (server ? server->ErrorTxt().Text() : std::string()) << ' ' << args.at(3).Text()
                << '\n';
      return Value{};
    });
    server_ = std::make_shared<TKestrinSrv>()->New(
        target.host, target.user, target.password, static_cast<long>(target.port), Value{},
        database.empty() ? Value{} : Value(database), on_error);
  }
  ~Session() { server_->End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  TKestrinSrv& server() { return *server_; }
  bool connected() const { return !server_->lError.AsBool() && server_->hMysql.AsInt() > 0; }
  int errors() const { return errors_; }

 private:
  std::ostream& messages_;
  std::shared_ptr<TKestrinSrv> server_;
  int errors_ = 0;
};

std::string Quoted(const std::string& name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

// The first column of every row of a query, as texts.
std::vector<std::string> FirstColumn(TKestrinSrv& server, const std::string& sql, Value args) {
  std::vector<std::string> values;
  const auto query = server.Query(sql, std::move(args));
  if (!query) return values;
  for (auto& record : *query) values.emplace_back(TrimText(record.FieldGet(1).View()));
  return values;
}

// The server's row estimate for each of `tables` (InnoDB's is approximate), summed.
std::uint64_t EstimatedRows(TKestrinSrv& server, const std::string& database,
                            const std::vector<std::string>& tables) {
  std::uint64_t rows = 0;
  for (const std::string& table : tables) {
    const auto query = server.Query(
        "SELECT IFNULL(table_rows, 0) FROM information_schema.tables WHERE table_schema = ? AND "
        "table_name = ?",
        {database, table});
    if (query && query->RecCount().AsInt() > 0) rows += query->FieldGet(1).AsInt();
  }
  return rows;
}

int Outcome(const std::atomic<bool>& interrupted, int errors, Progress& progress) {
  if (interrupted.load()) {
    progress.Finish("cancelled");
    return kInterrupted;
  }
  progress.Finish(errors ? "failed" : "done");
  return errors ? kFailed : kSucceeded;
}

// Databases made for one restore, dropped again on every way out.
class ScratchDatabases {
 public:
  explicit ScratchDatabases(TKestrinSrv& server) : server_(server) {}
  ~ScratchDatabases() {
    for (const std::string& name : names_)
      server_.Execute("DROP DATABASE IF EXISTS " + Quoted(name));
  }
  ScratchDatabases(const ScratchDatabases&) = delete;
  ScratchDatabases& operator=(const ScratchDatabases&) = delete;

  bool Make(const std::string& name) {
    names_.push_back(name);
    return server_.Execute("CREATE DATABASE " + Quoted(name)).AsBool();
  }

 private:
  TKestrinSrv& server_;
  std::vector<std::string> names_;
};

}  // namespace

int RunBackup(const Target& target, const std::vector<std::string>& tables, const std::string& file,
              const BackupChoices& choices, Progress& progress,
              const std::atomic<bool>& interrupted, std::ostream& messages) {
  if (!choices.overwrite && std::filesystem::exists(file)) {
    messages << "kestrin-dump: " << file << " exists (use --overwrite to replace it)\n";
    return kFailed;
  }
  Session session(target, target.database, messages);
  if (!session.connected()) return kFailed;
  TKestrinSrv& server = session.server();

  std::vector<std::string> names = tables;
  if (names.empty()) names = FirstColumn(server, "SHOW TABLES", Value::MakeArray());
  if (names.empty()) {
    messages << "kestrin-dump: no tables to back up in " << target.database << '\n';
    return kFailed;
  }
  const std::uint64_t estimated = EstimatedRows(server, target.database, names);

  // The cancellation flag is the library's; it follows `interrupted` at every table and every
  // batch of rows, which also report the rows written so far.
  std::atomic<bool> cancel = false;
  std::uint64_t done = 0;
  std::uint64_t done_before_table = 0;
  server.bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
    if (args.size() > 1 && args[0].AsInt() == 2) done_before_table = done;
    if (args.size() > 2 && args[0].AsInt() == 4) {
      done = done_before_table + static_cast<std::uint64_t>(args[2].AsInt());
      progress.Update(done, estimated);
    }
    cancel = interrupted.load();
    return Value{};
  });
  Value list = Value::MakeArray();
  for (const std::string& name : names) list.Append(name);
  progress.Update(0, estimated);
  server.nDumpConnections = static_cast<std::int64_t>(target.threads);
  server.lPortableDump = choices.portable;
  server.lBackupRoutines = choices.routines;
  server.lBackupEvents = choices.events;
  server.Backup(list, file, true, true, Value{}, Value{}, Value{}, &cancel);
  return Outcome(interrupted, session.errors(), progress);
}

int RunRestore(const Target& target, const std::string& file, Progress& progress,
               const std::atomic<bool>& interrupted, std::ostream& messages) {
  if (!std::filesystem::exists(file)) {
    messages << "kestrin-dump: " << file << " does not exist\n";
    return kFailed;
  }
  Session session(target, "", messages);
  if (!session.connected()) return kFailed;
  TKestrinSrv& server = session.server();

  const std::string suffix = "_kestrin_" + std::to_string(::getpid());
  const std::string staging = target.database + suffix + "_new";
  const std::string replaced = target.database + suffix + "_old";
  ScratchDatabases scratch(server);
  if (!scratch.Make(staging) || !scratch.Make(replaced) || !server.SelectDB(staging).AsBool())
    return kFailed;

  // The dump holds no row count: the estimate follows the share of its lines run so far.
  std::atomic<bool> cancel = false;
  std::uint64_t done = 0;
  double share = 0;
  // Over several connections the statement log sees only this connection's rows: the bar then
  // counts the dump's lines, which every connection's progress shares.
  const bool lines = target.threads > 1;
  server.bOnRestore = Value::Callback([&](const std::vector<Value>& args) {
    if (args.size() > 3 && args[0].AsInt() == 3 && args[2].AsInt() > 0) {
      share = args[3].AsDouble() / args[2].AsDouble();
      if (lines)
        progress.Update(static_cast<std::uint64_t>(args[3].AsInt()),
                        static_cast<std::uint64_t>(args[2].AsInt()));
    }
    cancel = interrupted.load();
    return Value{};
  });
  server.nDumpConnections = static_cast<std::int64_t>(target.threads);
  if (!lines)
    server.SetStatementLog([&](const StatementLogEntry& entry) {
      if (entry.affected_rows > 0 && entry.text.starts_with("INSERT"))
        done += static_cast<std::uint64_t>(entry.affected_rows);
      progress.Update(
          done, share > 0 ? static_cast<std::uint64_t>(static_cast<double>(done) / share) : 0);
      cancel = interrupted.load();
    });
  progress.Update(0, 0);
  server.Restore(file, &cancel, staging);
  server.SetStatementLog({});
  if (!lines) progress.Update(done, done);
  if (interrupted.load() || session.errors())
    return Outcome(interrupted, session.errors(), progress);

  // One RENAME TABLE moves every restored table in and the tables it replaces out, atomically.
  // The views go with the other objects below.
  const std::vector<std::string> restored =
      FirstColumn(server, "SHOW FULL TABLES WHERE Table_type = 'BASE TABLE'", Value::MakeArray());
  if (restored.empty()) {
    messages << "kestrin-dump: " << file << " created no table\n";
    return Outcome(interrupted, 1, progress);
  }
  const std::vector<std::string> existing =
      FirstColumn(server, "SELECT table_name FROM information_schema.tables WHERE table_schema = ?",
                  {target.database});
  server.Execute("CREATE DATABASE IF NOT EXISTS " + Quoted(target.database));
  // A table with triggers cannot change database, and views, routines and events do not move
  // with RENAME TABLE: they are taken off the staging tables and off the tables they replace,
  // and made again where they belong once the tables moved (or moved back).
  std::vector<std::string> replaced_tables;
  std::string rename;
  for (const std::string& table : restored) {
    if (std::find(existing.begin(), existing.end(), table) != existing.end()) {
      replaced_tables.push_back(table);
      rename += Quoted(target.database) + "." + Quoted(table) + " TO " + Quoted(replaced) + "." +
                Quoted(table) + ", ";
    }
    rename += Quoted(staging) + "." + Quoted(table) + " TO " + Quoted(target.database) + "." +
              Quoted(table) + ", ";
  }
  rename.resize(rename.size() - 2);
  const std::vector<SchemaObject> brought = ReadObjects(server, staging, nullptr);
  const std::vector<SchemaObject> old_triggers =
      ReadObjects(server, target.database, &replaced_tables);
  if (session.errors() == 0) {
    const bool moved = DropObjects(server, staging, brought) &&
                       DropObjects(server, target.database, old_triggers) &&
                       server.Execute("RENAME TABLE " + rename).AsBool();
    CreateObjects(server, target.database, moved ? brought : old_triggers);
  }
  if (session.errors()) {
    messages << "kestrin-dump: " << file << " was not restored into " << target.database << '\n';
  }
  progress.Finish(session.errors() ? "failed" : "done");
  return session.errors() ? kFailed : kSucceeded;
}

}  // namespace kestrin::dump
