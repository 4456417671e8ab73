// Backup and Restore: the tables of the current database written to a plain SQL dump file, and
// such a file run against the server again.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/backup_file.hpp"
#include "server/backup_rows.hpp"
#include "server/backup_seams.hpp"

namespace kestrin {
namespace {

constexpr std::int64_t kDefaultStep = 500;
constexpr std::string_view kDefaultHeader =
    "-- CLASS TKestrin, MariaDB backup\r\n---------------------------------\r\n";

// The statements Restore runs, each recognised by its keyword at the start of a line; a value
// inside an INSERT line can therefore never change what runs.
constexpr std::string_view kCreateDatabase = "CREATE DATABASE IF NOT EXISTS";
constexpr std::string_view kSectionBegin = "** BEGIN";
constexpr std::string_view kStatementKeywords[] = {"DROP TABLE", "CREATE TABLE", "LOCK TABLES",
                                                   "INSERT INTO", "UNLOCK TABLES"};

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
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &now);
  return "-- Dump completed on " + std::string(stamp, length) + "\r\n";
}

void Notify(const Value& callback, const std::vector<Value>& arguments) {
  if (callback.IsCallback()) callback.Call(arguments);
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void RunDumpLine(TKestrinSrv& server, std::string_view line, std::string& table) {
  const std::string_view start = TrimText(line);
  if (start.starts_with(kCreateDatabase)) {
    server.Execute(Value(line));
    server.SelectDB(Value(line.substr(line.rfind(' ') + 1)));
    return;
  }
  if (start.starts_with(kSectionBegin)) {
    const std::string_view rest = start.substr(kSectionBegin.size());
    table = rest.starts_with(' ') ? rest.substr(1) : std::string_view();
  }
  if (line.ends_with(';')) line.remove_suffix(1);
  for (std::string_view keyword : kStatementKeywords) {
    if (start.starts_with(keyword)) {
      server.Execute(Value(line));
      return;
    }
  }
}

// Runs the lines of a dump (split at every CR LF) one after another until `cancel` is true.
void RunDump(TKestrinSrv& server, std::string_view dump, const bool& cancel) {
  constexpr std::string_view kLineEnd = "\r\n";
  std::size_t lines = 1;
  for (std::size_t at = dump.find(kLineEnd); at != std::string_view::npos;
       at = dump.find(kLineEnd, at + kLineEnd.size())) {
    ++lines;
  }
  std::string table;
  std::string_view rest = dump;
  for (std::size_t position = 1; position <= lines && !cancel; ++position) {
    const std::size_t end = rest.find(kLineEnd);
    Notify(server.bOnRestore, {3, table, lines, position});
    RunDumpLine(server, rest.substr(0, end), table);
    if (end != std::string_view::npos) rest.remove_prefix(end + kLineEnd.size());
  }
}

}  // namespace

namespace backup {

LocalTimeSource ReplaceLocalTimeSource(LocalTimeSource source) {
  return std::exchange(CurrentLocalTimeSource(), std::move(source));
}

}  // namespace backup

Value TKestrinSrv::Backup(Value aTableNames, Value cFile, Value lDrop, Value lOverwrite,
                          Value nStep, Value cHeader, Value cFooter, bool* lCancel) {
  bool never_cancelled = false;
  const bool& cancel = lCancel != nullptr ? *lCancel : never_cancelled;
  const bool drop = lDrop.AsBool();
  const std::int64_t step = nStep.AsInt() > 0 ? nStep.AsInt() : kDefaultStep;
  const std::string path = cFile.Text();
  if (cDBName.IsEmpty()) return FailInternal(InternalError::kNoCurrentDatabase, false);
  if (FileExists(path) && !lOverwrite.AsBool())
    return FailInternal(InternalError::kFileCondition, false);
  if (aTableNames.IsEmpty()) return FailInternal(InternalError::kNoTables, false);
  backup::DumpFile file(path);
  if (!file.ok()) return FailInternal(InternalError::kCannotWriteFile, false, file.failure());

  Notify(bOnBackUp, {1});
  file.WriteLine(cHeader.IsUndefined() ? kDefaultHeader : cHeader.View());
  Value::Array& tables = aTableNames.Elements();
  for (const Value& entry : tables) file.WriteLine("** Table: " + entry.Text());
  file.WriteLine("");
  file.WriteLine("");
  if (drop) {
    file.WriteLine("** Create database **");
    file.WriteLine("CREATE DATABASE IF NOT EXISTS " + cDBName.Text());
    file.WriteLine("");
  }

  for (std::size_t i = 0; i < tables.size() && !cancel && file.ok(); ++i) {
    tables[i] = K_LOWERCASE(tables[i]);
    const std::string table = tables[i].Text();
    Notify(bOnBackUp, {2, table, tables.size(), i + 1});
    file.WriteLine("** BEGIN " + table);
    if (drop) {
      file.WriteLine("DROP TABLE IF EXISTS " + table);
      file.WriteLine(CreateInfo(table).View());
    }
    backup::DumpTableData(*this, table, step, cancel, file);
    file.WriteLine("");
    file.WriteLine("UNLOCK TABLES");
    file.WriteLine("");
    file.WriteLine("** END " + table);
    file.WriteLine("");
    file.WriteLine("");
  }

  if (cancel) {
    Notify(bOnBackUp, {0});
    return true;  // the temporary file goes with `file`
  }
  if (!file.ok()) return FailInternal(InternalError::kCannotWriteFile, false, file.failure());
  file.Write(cFooter.IsEmpty() ? DefaultFooter() : cFooter.Text());
  Notify(bOnBackUp, {3, cFile});
  if (!file.Commit()) return FailInternal(InternalError::kCannotWriteFile, false, file.failure());
  return false;
}

Value TKestrinSrv::Restore(Value cFile, bool* lCancel) {
  bool never_cancelled = false;
  const bool& cancel = lCancel != nullptr ? *lCancel : never_cancelled;
  if (!FileExists(cFile.Text())) {
    return FailInternal(InternalError::kFileCondition, false);
  }
  Notify(bOnRestore, {1});
  if (!cancel) {
    const Value dump = K_READFILE(cFile);
    RunDump(*this, dump.View(), cancel);
  }
  Notify(bOnRestore, {cancel ? 0 : 4});
  return !cancel;
}

}  // namespace kestrin
