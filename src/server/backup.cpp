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
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"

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

// The length of the quoted part (a string literal or a backquoted name) at the start of `text`,
// up to and including its closing quote; the rest of the text when it is not closed. A doubled
// quote stands for one, and so, in a string literal, does a quote after a backslash.
std::size_t QuotedLength(std::string_view text) {
  const char quote = text[0];
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (quote == '\'' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return text.size();
}

// The server's CREATE TABLE text on one line, as CreateInfo gives it, except that a name which
// is no plain identifier keeps its backquotes: without them the statement would not recreate the
// table. For a table of plain names the text is CreateInfo's.
std::string OneLineCreateStatement(std::string_view server_text) {
  std::string text(TrimText(server_text));
  std::erase(text, '\n');
  std::string line;
  std::string_view rest = text;
  while (!rest.empty()) {
    if (rest[0] != '\'' && rest[0] != '`') {
      line += rest[0];
      rest.remove_prefix(1);
      continue;
    }
    const std::string_view quoted = rest.substr(0, QuotedLength(rest));
    line += rest[0] == '`' ? SqlName(UnquotedName(quoted)) : std::string(quoted);
    rest.remove_prefix(quoted.size());
  }
  return line;
}

void Notify(const Value& callback, const std::vector<Value>& arguments) {
  if (callback.IsCallback()) callback.Call(arguments);
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The database that a CREATE DATABASE line names: the text after its last blank, or, when the
// name needed quotes (it may hold blanks itself), the backquoted name read back.
std::string CreatedDatabase(std::string_view line) {
  const std::size_t quote = line.find('`');
  if (quote == std::string_view::npos) return std::string(line.substr(line.rfind(' ') + 1));
  return UnquotedName(line.substr(quote));
}

void RunDumpLine(TKestrinSrv& server, std::string_view line, std::string& table) {
  const std::string_view start = TrimText(line);
  if (start.starts_with(kCreateDatabase)) {
    server.Execute(Value(line));
    server.SelectDB(CreatedDatabase(line));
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
  if (const Value name = NameThatBreaksALine(aTableNames, cDBName); !name.IsUndefined()) {
    return FailInternal(InternalError::kNameBreaksLine, false, name);
  }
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
    file.WriteLine("CREATE DATABASE IF NOT EXISTS " + SqlName(cDBName.View()));
    file.WriteLine("");
  }

  for (std::size_t i = 0; i < tables.size() && !cancel && file.ok(); ++i) {
    tables[i] = K_LOWERCASE(tables[i]);
    const std::string table = tables[i].Text();
    Notify(bOnBackUp, {2, table, tables.size(), i + 1});
    file.WriteLine("** BEGIN " + table);
    if (drop) {
      file.WriteLine("DROP TABLE IF EXISTS " + SqlName(table));
      file.WriteLine(OneLineCreateStatement(
          FirstRowField(*this, "SHOW CREATE TABLE " + SqlName(table), 2, "").View()));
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
