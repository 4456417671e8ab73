#include "operations.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "dump_files.hpp"
#include "kestrin/kestrin.hpp"
#include "staging.hpp"

namespace kestrin::dump {

namespace {

// A text without the blanks and line ends at its end.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// A server object whose errors are written to `messages` and counted, instead of ending the
// program.
class Session {
 public:
  Session(const Target& target, const std::string& database, std::ostream& messages)
      : messages_(messages) {
    const Value on_error = Value::Callback([this](const std::vector<Value>& args) {
      ++errors_;
      const auto server = args.at(0).As<TKestrinSrv>();
      std::string text =
          args.at(2).AsBool()
              ? std::string(InternalErrorText(static_cast<InternalError>(args.at(1).AsInt())))
              : (server ? server->ErrorTxt().Text() : std::string());
      if (!args.at(3).Text().empty()) text += (text.empty() ? "" : ": ") + args.at(3).Text();
      // A file of the tool's own scratch directory is the user's FILE to the user.
      if (!shown_path_.empty()) {
        for (std::size_t at = 0; (at = text.find(shown_path_, at)) != std::string::npos;
             at += shown_as_.size())
          text.replace(at, shown_path_.size(), shown_as_);
      }
      messages_ << "kestrin-dump: error " << args.at(1).Num().Digits() << ": " << Trimmed(text)
                << '\n';
      return Value{};
    });
    const auto text_or_undefined = [](const std::string& text) {
      return text.empty() ? Value{} : Value(text);
    };
    server_ = std::make_shared<TKestrinSrv>();
    server_->oClientOptions = target.client;
    server_->New(text_or_undefined(target.host), text_or_undefined(target.user),
                 target.has_password ? Value(target.password) : Value{},
                 target.port ? Value(static_cast<long>(target.port)) : Value{}, Value{},
                 text_or_undefined(database), on_error);
  }
  ~Session() { server_->End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  TKestrinSrv& server() { return *server_; }
  bool connected() const { return !server_->lError.AsBool() && server_->hMysql.AsInt() > 0; }
  int errors() const { return errors_; }
  // Messages name `path` as `as` from now on ("" for none).
  void ShowPathAs(const std::string& path, const std::string& as) {
    shown_path_ = path;
    shown_as_ = as;
  }

 private:
  std::ostream& messages_;
  std::shared_ptr<TKestrinSrv> server_;
  int errors_ = 0;
  std::string shown_path_, shown_as_;
};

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

// Schemas of the server itself, which --all-databases leaves out.
bool IsSystemSchema(const std::string& name) {
  for (const char* system : {"information_schema", "performance_schema", "mysql", "sys"})
    if (name == system) return true;
  return false;
}

// `name` in ASCII lower case, as Backup folds table names.
std::string Folded(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Whether `names` holds `name`, told apart as Backup tells table names apart.
bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& held) { return Folded(held) == Folded(name); });
}

// The tables of one database that a backup writes: the chosen ones, each checked to exist, or
// every table and view, without the excluded ones. False when a chosen table is missing or
// nothing is left (said in `messages`).
bool ChooseTables(TKestrinSrv& server, const std::string& database, const BackupChoices& choices,
                  std::vector<std::string>& names, std::ostream& messages) {
  const std::vector<std::string> present = FirstColumn(server, "SHOW TABLES", Value::MakeArray());
  names.clear();
  std::string missing;
  for (const std::string& table : choices.tables) {
    if (!Holds(present, table)) {
      missing += (missing.empty() ? "" : ", ") + table;
    } else {
      names.push_back(table);
    }
  }
  if (!missing.empty()) {
    messages << "kestrin-dump: no such table in " << database << ": " << missing << '\n';
    return false;
  }
  if (choices.tables.empty()) names = present;
  std::erase_if(names, [&](const std::string& table) { return Holds(choices.excluded, table); });
  if (names.empty()) messages << "kestrin-dump: no tables to back up in " << database << '\n';
  return !names.empty();
}

// The databases a backup writes: the chosen ones, every one but the system's, or the target's.
std::vector<std::string> ChooseDatabases(TKestrinSrv& server, const Target& target,
                                         const BackupChoices& choices) {
  if (choices.all_databases) {
    std::vector<std::string> databases = FirstColumn(server, "SHOW DATABASES", Value::MakeArray());
    std::erase_if(databases, IsSystemSchema);
    return databases;
  }
  if (!choices.databases.empty()) return choices.databases;
  return {target.database};
}

// Looks up every database's tables before any row is read, with the rows they are estimated to
// hold; false when one is missing (said in `messages`).
bool ChooseEveryTable(TKestrinSrv& server, const std::vector<std::string>& databases,
                      const BackupChoices& choices, std::vector<std::vector<std::string>>& tables,
                      std::uint64_t& estimated, std::ostream& messages) {
  tables.assign(databases.size(), {});
  estimated = 0;
  for (std::size_t i = 0; i < databases.size(); ++i) {
    if (!server.SelectDB(databases[i]).AsBool() ||
        !ChooseTables(server, databases[i], choices, tables[i], messages))
      return false;
    estimated += EstimatedRows(server, databases[i], tables[i]);
  }
  return true;
}

// The progress of a backup: the rows written so far of `estimated`. The cancellation flag is the
// library's; it follows `interrupted` at every table and every batch of rows.
struct BackupWatch {
  std::atomic<bool> cancel = false;
  std::uint64_t done = 0;
  std::uint64_t done_before_table = 0;

  void Watch(TKestrinSrv& server, Progress& progress, const std::atomic<bool>& interrupted,
             std::uint64_t estimated) {
    server.bOnBackUp = Value::Callback([&, estimated](const std::vector<Value>& args) {
      if (args.size() > 1 && args[0].AsInt() == 2) done_before_table = done;
      if (args.size() > 2 && args[0].AsInt() == 4) {
        done = done_before_table + static_cast<std::uint64_t>(args[2].AsInt());
        progress.Update(done, estimated);
      }
      cancel = interrupted.load();
      return Value{};
    });
    progress.Update(0, estimated);
  }
};

void ApplyChoices(TKestrinSrv& server, const Target& target, const BackupChoices& choices) {
  server.nDumpConnections = static_cast<std::int64_t>(target.threads);
  server.lPortableDump = choices.portable;
  server.lBackupRoutines = choices.routines;
  server.lBackupEvents = choices.events;
  server.lBackupNoRows = !choices.data;
  server.cBackupWhere = choices.where;
}

// Backs every database up: one plain database into a file is written by Backup in place;
// anything else into parts in a scratch directory first, then joined, compressed or sent on.
// False when a part failed (reported) or was cancelled, or the joining failed (said in
// `messages`).
bool WriteDatabases(Session& session, const std::string& file, const BackupChoices& choices,
                    const std::vector<std::string>& databases,
                    const std::vector<std::vector<std::string>>& tables, BackupWatch& watch,
                    const std::atomic<bool>& interrupted, std::ostream& messages) {
  TKestrinSrv& server = session.server();
  const bool to_output = IsStandardStream(file);
  const bool named = !choices.databases.empty() || choices.all_databases;
  const bool in_place = !to_output && choices.compression == Compression::kNone && !named;
  std::unique_ptr<ScratchDirectory> scratch;
  std::vector<DatabasePart> parts;
  for (std::size_t i = 0; i < databases.size() && !interrupted.load() && !session.errors(); ++i) {
    Value list = Value::MakeArray();
    for (const std::string& name : tables[i]) list.Append(name);
    std::string written = file;
    if (!in_place) {
      if (!scratch) scratch = std::make_unique<ScratchDirectory>();
      written = (scratch->path() / ("database-" + std::to_string(i) + ".sql")).string();
      session.ShowPathAs(written, to_output ? "standard output" : file);
      parts.push_back({named ? databases[i] : "", written});
    }
    server.SelectDB(databases[i]);
    server.Backup(list, written, choices.create_info, true, Value{}, Value{}, Value{},
                  &watch.cancel);
  }
  if (in_place || interrupted.load() || session.errors()) return true;
  std::string error;
  if (WriteDump(parts, file, choices.compression, error)) return true;
  messages << "kestrin-dump: cannot write " << (to_output ? "standard output" : file) << ": "
           << error << '\n';
  return false;
}

}  // namespace

int RunBackup(const Target& target, const std::string& file, const BackupChoices& choices,
              Progress& progress, const std::atomic<bool>& interrupted, std::ostream& messages) {
  if (!IsStandardStream(file) && !choices.overwrite && std::filesystem::exists(file)) {
    messages << "kestrin-dump: " << file << " exists (use --overwrite to replace it)\n";
    return kFailed;
  }
  Session session(target, "", messages);
  if (!session.connected()) return kFailed;
  TKestrinSrv& server = session.server();
  const std::vector<std::string> databases = ChooseDatabases(server, target, choices);
  if (databases.empty()) {
    messages << "kestrin-dump: no databases to back up\n";
    return kFailed;
  }
  std::vector<std::vector<std::string>> tables;
  std::uint64_t estimated = 0;
  if (!ChooseEveryTable(server, databases, choices, tables, estimated, messages)) return kFailed;
  BackupWatch watch;
  watch.Watch(server, progress, interrupted, estimated);
  ApplyChoices(server, target, choices);
  if (!WriteDatabases(session, file, choices, databases, tables, watch, interrupted, messages))
    return Outcome(interrupted, 1, progress);
  return Outcome(interrupted, session.errors(), progress);
}

namespace {

// Restores `file` into the staging database `staging`, with a bar of the rows inserted so far
// of an estimate that follows the share of the dump's steps run; false when it failed or was
// cancelled.
bool RestoreIntoStaging(Session& session, const Target& target, const std::string& file,
                        const std::string& staging, Progress& progress,
                        const std::atomic<bool>& interrupted) {
  TKestrinSrv& server = session.server();
  std::atomic<bool> cancel = false;
  std::uint64_t done = 0;
  server.bOnRestore = Value::Callback([&](const std::vector<Value>& args) {
    // The rows of every connection, counted by the library.
    if (args.size() > 3 && args[0].AsInt() == 3 && args[2].AsInt() > 0) {
      done = static_cast<std::uint64_t>(server.nRestoredRows.AsInt());
      const double share = args[3].AsDouble() / args[2].AsDouble();
      progress.Update(
          done, share > 0 ? static_cast<std::uint64_t>(static_cast<double>(done) / share) : 0);
    }
    cancel = interrupted.load();
    return Value{};
  });
  server.nDumpConnections = static_cast<std::int64_t>(target.threads);
  progress.Update(0, 0);
  server.Restore(file, &cancel, staging);
  server.bOnRestore = Value{};
  done = static_cast<std::uint64_t>(server.nRestoredRows.AsInt());
  if (!interrupted.load()) progress.Update(done, done);
  return !interrupted.load() && session.errors() == 0;
}

// The RENAME TABLE that moves every restored table from `staging` into `target`, and the tables
// of `target` that they replace into `replaced`, which it lists in `replaced_tables`.
std::string RenameIntoTarget(const std::vector<std::string>& restored,
                             const std::vector<std::string>& existing, const std::string& staging,
                             const std::string& replaced, const std::string& target,
                             std::vector<std::string>& replaced_tables) {
  std::string rename;
  for (const std::string& table : restored) {
    if (std::find(existing.begin(), existing.end(), table) != existing.end()) {
      replaced_tables.push_back(table);
      rename += Quoted(target) + "." + Quoted(table) + " TO " + Quoted(replaced) + "." +
                Quoted(table) + ", ";
    }
    rename += Quoted(staging) + "." + Quoted(table) + " TO " + Quoted(target) + "." +
              Quoted(table) + ", ";
  }
  rename.resize(rename.size() - 2);
  return "RENAME TABLE " + rename;
}

// Moves the restored tables from `staging` into `target`, atomically; false when nothing was
// restored or a step failed (said in `messages`).
bool MoveIntoTarget(Session& session, const std::string& target, const std::string& staging,
                    const std::string& replaced, const std::string& shown, std::ostream& messages) {
  TKestrinSrv& server = session.server();
  const std::vector<std::string> restored =
      FirstColumn(server, "SHOW FULL TABLES WHERE Table_type = 'BASE TABLE'", Value::MakeArray());
  if (restored.empty()) {
    messages << "kestrin-dump: " << shown << " created no table\n";
    return false;
  }
  const std::vector<std::string> existing = FirstColumn(
      server, "SELECT table_name FROM information_schema.tables WHERE table_schema = ?", {target});
  server.Execute("CREATE DATABASE IF NOT EXISTS " + Quoted(target));
  // A table with triggers cannot change database, and views, routines and events do not move
  // with RENAME TABLE: they are taken off the staging tables and off the tables they replace,
  // and made again where they belong once the tables moved (or moved back).
  std::vector<std::string> replaced_tables;
  const std::string rename =
      RenameIntoTarget(restored, existing, staging, replaced, target, replaced_tables);
  const std::vector<SchemaObject> brought = ReadObjects(server, staging, nullptr);
  const std::vector<SchemaObject> old_triggers = ReadObjects(server, target, &replaced_tables);
  if (session.errors() == 0) {
    const bool moved = DropObjects(server, staging, brought) &&
                       DropObjects(server, target, old_triggers) && server.Execute(rename).AsBool();
    CreateObjects(server, target, moved ? brought : old_triggers);
  }
  if (session.errors()) {
    messages << "kestrin-dump: " << shown << " was not restored into " << target << '\n';
  }
  return session.errors() == 0;
}

// Restores one database's dump `file` (shown as `shown`) into `target.database`.
int RestoreDatabase(const Target& target, const std::string& file, const std::string& shown,
                    Progress& progress, const std::atomic<bool>& interrupted,
                    std::ostream& messages) {
  Session session(target, "", messages);
  if (!session.connected()) return kFailed;
  session.ShowPathAs(file, shown);
  TKestrinSrv& server = session.server();

  DropStagingOfEndedRestores(server);
  const auto [staging, replaced] = StagingNamesFor(target.database);
  ScratchDatabases scratch(server);
  if (!scratch.Make(staging) || !scratch.Make(replaced) || !server.SelectDB(staging).AsBool())
    return kFailed;
  if (!RestoreIntoStaging(session, target, file, staging, progress, interrupted))
    return Outcome(interrupted, session.errors(), progress);
  const bool moved = MoveIntoTarget(session, target.database, staging, replaced, shown, messages);
  progress.Finish(moved ? "done" : "failed");
  return moved ? kSucceeded : kFailed;
}

}  // namespace

int RunRestore(const Target& target, const std::string& file, Progress& progress,
               const std::atomic<bool>& interrupted, std::ostream& messages) {
  const std::string shown = IsStandardStream(file) ? "standard input" : file;
  if (!IsStandardStream(file) && !std::filesystem::exists(file)) {
    messages << "kestrin-dump: " << file << " does not exist\n";
    return kFailed;
  }
  const ScratchDirectory scratch;
  std::vector<DatabasePart> parts;
  std::string error;
  if (!ReadDump(file, scratch.path(), parts, error)) {
    messages << "kestrin-dump: " << error << '\n';
    return kFailed;
  }
  const bool several = !parts.front().database.empty();
  if (several && !target.database.empty()) {
    std::string names;
    for (const DatabasePart& part : parts) names += (names.empty() ? "" : ", ") + part.database;
    messages << "kestrin-dump: " << shown << " holds the databases " << names
             << ", each restored under its own name: give no --database\n";
    return kUsage;
  }
  if (!several && target.database.empty()) {
    messages << "kestrin-dump: give --database, the database " << shown << " is restored into\n";
    return kUsage;
  }
  for (const DatabasePart& part : parts) {
    Target into = target;
    if (several) into.database = part.database;
    const int status =
        RestoreDatabase(into, part.file.string(), shown, progress, interrupted, messages);
    if (status != kSucceeded) return status;
  }
  return kSucceeded;
}

}  // namespace kestrin::dump
