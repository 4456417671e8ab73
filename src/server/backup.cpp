// Backup and Restore: the tables of the current database written to a plain SQL dump file, and
// such a file run against the server again.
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

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/backup_file.hpp"
#include "server/backup_rows.hpp"
#include "server/backup_seams.hpp"
#include "server/backup_session.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

constexpr std::int64_t kDefaultStep = 500;
constexpr std::string_view kDefaultHeader =
    "-- CLASS TKestrin, MariaDB backup\r\n---------------------------------\r\n";

// The statements Restore runs, each recognised by its keyword at the start of a line; a value
// inside an INSERT line can therefore never change what runs.
constexpr std::string_view kCreateDatabase = "CREATE DATABASE IF NOT EXISTS";
constexpr std::string_view kSectionBegin = "** BEGIN";
constexpr std::string_view kSectionEnd = "** END";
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

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

// What Restore learns of a dump while it runs its lines: whether the dump is whole.
class DumpShape {
 public:
  // Takes note of a line (trimmed of leading blanks) and tells whether it may run: the cut last
  // line of a dump, the piece after its last CR LF inside a table section, may not.
  bool Note(std::string_view start, bool terminated) {
    if (start.starts_with(kSectionBegin)) {
      damaged_ = damaged_ || in_section_;  // the section before has no end line
      in_section_ = true;
      ++sections_;
      footer_ = false;
    } else if (start.starts_with(kSectionEnd)) {
      damaged_ = damaged_ || !in_section_;
      in_section_ = false;
      footer_ = false;
    } else if (!in_section_ && sections_ > 0 && !start.empty()) {
      footer_ = true;
    }
    if (!terminated && in_section_ && !start.empty()) {
      damaged_ = true;
      return false;
    }
    return true;
  }
  // Whether the dump had at least one section, each with its end line, and a footer after them.
  bool Whole() const { return !damaged_ && !in_section_ && sections_ > 0 && footer_; }

 private:
  std::size_t sections_ = 0;
  bool in_section_ = false;
  bool footer_ = false;
  bool damaged_ = false;
};

// The database that a CREATE DATABASE line names: the text after its last blank, or, when the
// name needed quotes (it may hold blanks itself), the backquoted name read back.
std::string CreatedDatabase(std::string_view line) {
  const std::size_t quote = line.find('`');
  if (quote == std::string_view::npos) return std::string(line.substr(line.rfind(' ') + 1));
  return UnquotedName(line.substr(quote));
}

// Runs one line of a dump; false when the server refused it.
bool RunDumpLine(TKestrinSrv& server, std::string_view line, std::string_view start,
                 std::string& table) {
  if (start.starts_with(kCreateDatabase)) {
    return server.Execute(Value(line)).AsBool() &&
           server.SelectDB(Value(CreatedDatabase(line))).AsBool();
  }
  if (start.starts_with(kSectionBegin)) {
    const std::string_view rest = start.substr(kSectionBegin.size());
    table = rest.starts_with(' ') ? rest.substr(1) : std::string_view();
  }
  if (line.ends_with(';')) line.remove_suffix(1);
  for (std::string_view keyword : kStatementKeywords) {
    if (start.starts_with(keyword)) return server.Execute(Value(line)).AsBool();
  }
  return true;
}

}  // namespace

namespace backup {

LocalTimeSource ReplaceLocalTimeSource(LocalTimeSource source) {
  return std::exchange(CurrentLocalTimeSource(), std::move(source));
}

}  // namespace backup

Value TKestrinSrv::Backup(Value aTableNames, Value cFile, Value lDrop, Value lOverwrite,
                          Value nStep, Value cHeader, Value cFooter, std::atomic<bool>* lCancel) {
  lError = false;
  const bool drop = lDrop.AsBool();
  const std::int64_t step = nStep.AsInt() > 0 ? nStep.AsInt() : kDefaultStep;
  const std::string path = cFile.Text();
  if (cDBName.IsEmpty()) return FailInternal(InternalError::kNoCurrentDatabase, false);
  if (FileExists(path) && !lOverwrite.AsBool())
    return FailInternal(InternalError::kFileCondition, false);
  if (aTableNames.IsEmpty()) return FailInternal(InternalError::kNoTables, false);
  if (in_transaction_) return FailInternal(InternalError::kBackupInTransaction, false);
  backup::RemoveStaleTemporaries(path);
  if (const Value name = NameThatBreaksALine(aTableNames, cDBName); !name.IsUndefined()) {
    return FailInternal(InternalError::kNameBreaksLine, false, name);
  }
  Value::Array& tables = aTableNames.Elements();
  std::vector<std::string> folded;
  for (const Value& entry : tables) folded.push_back(ObjectName(entry));
  // Any failure from here on fails the whole backup, also one the error check recovered from.
  const std::uint64_t failures_before = failures_found_;
  if (const Value column = ColumnThatBreaksALine(*this, folded); !column.IsUndefined())
    return FailInternal(InternalError::kNameBreaksLine, false, column);
  if (failures_found_ != failures_before) {
    lError = true;  // reported by the lookup
    return false;
  }
  backup::DumpFile file(path);
  if (!file.ok()) return FailInternal(InternalError::kCannotWriteFile, false, file.failure());

  const Value connection = hMysql;
  const auto failed = [&] { return failures_found_ != failures_before || !(hMysql == connection); };
  const auto stop = [&] { return Cancelled(lCancel) || failed() || !file.ok(); };
  const auto fail = [&]() -> Value {
    if (!(hMysql == connection))
      return FailInternal(InternalError::kBackupConnectionReplaced, false);
    if (!file.ok()) return FailInternal(InternalError::kCannotWriteFile, false, file.failure());
    lError = true;  // reported by the statement that failed
    return false;
  };

  Notify(bOnBackUp, {1});
  backup::SessionChange settings(*this);
  if (!backup::SetDumpSettings(*this, backup::DumpUse::kWriting, settings)) return fail();
  const std::optional<std::vector<backup::TableFacts>> described =
      backup::DescribeTables(*this, folded);
  if (!described) return fail();
  const std::vector<backup::TableFacts>& facts = *described;
  backup::SessionChange view(*this);
  if (!backup::OpenReadView(*this, facts, view)) return fail();

  file.WriteLine(cHeader.IsUndefined() ? kDefaultHeader : cHeader.View());
  for (const Value& entry : tables) file.WriteLine("** Table: " + entry.Text());
  file.WriteLine("");
  file.WriteLine("");
  if (drop) {
    file.WriteLine("** Create database **");
    file.WriteLine("CREATE DATABASE IF NOT EXISTS " + SqlName(cDBName.View()));
    file.WriteLine("");
  }

  for (std::size_t i = 0; i < tables.size() && !stop(); ++i) {
    tables[i] = folded[i];
    const std::string& table = folded[i];
    Notify(bOnBackUp, {2, table, tables.size(), i + 1});
    file.WriteLine("** BEGIN " + table);
    if (drop) {
      file.WriteLine("DROP TABLE IF EXISTS " + SqlName(table));
      const Value definition = CreateInfo(table);
      if (failed()) break;
      file.WriteLine(definition.View());
    }
    backup::TableReading reading;
    reading.batch_rows = step;
    reading.batch_done = [&, estimate = facts[i].estimated_rows](std::uint64_t done) {
      Notify(bOnBackUp, {4, table, done, estimate});
    };
    reading.stop = stop;
    if (!backup::DumpTableData(*this, table, reading, file)) break;
    file.WriteLine("");
    file.WriteLine("UNLOCK TABLES");
    file.WriteLine("");
    file.WriteLine("** END " + table);
    file.WriteLine("");
    file.WriteLine("");
  }
  const bool ended = view.Undo() && settings.Undo();
  if (!ended || failed() || !file.ok()) return fail();
  if (Cancelled(lCancel)) {
    Notify(bOnBackUp, {0});
    return true;  // the temporary file goes with `file`
  }
  file.Write(cFooter.IsEmpty() ? DefaultFooter() : cFooter.Text());
  Notify(bOnBackUp, {3, cFile});
  if (!file.Commit()) return fail();
  return false;
}

Value TKestrinSrv::Restore(Value cFile, std::atomic<bool>* lCancel) {
  lError = false;
  if (!FileExists(cFile.Text())) {
    return FailInternal(InternalError::kFileCondition, false);
  }
  Notify(bOnRestore, {1});
  if (Cancelled(lCancel)) {
    Notify(bOnRestore, {0});
    return false;
  }
  backup::DumpLines dump(cFile.Text());
  const std::size_t lines = dump.CountLines();
  if (!dump.failure().empty())
    return FailInternal(InternalError::kDamagedDump, false, dump.failure());

  const std::uint64_t failures_before = failures_found_;
  const Value connection = hMysql;
  const auto replaced = [&] { return !(hMysql == connection); };
  backup::SessionChange settings(*this);
  bool refused = false;  // a line the server refused; the restore goes on with the next one
  DumpShape shape;
  std::string table;
  std::string line;
  bool terminated = false;
  bool every_line = backup::SetDumpSettings(*this, backup::DumpUse::kReading, settings);
  // Without reconnecting, a lost connection stays lost: every later line would meet it again.
  bool lost = false;
  for (std::size_t position = 1; every_line; ++position) {
    if (replaced() || lost || Cancelled(lCancel)) {
      every_line = false;
    } else if (dump.Next(line, terminated)) {
      Notify(bOnRestore, {3, table, lines, position});
      const std::string_view start = TrimText(line);
      if (shape.Note(start, terminated) && !RunDumpLine(*this, line, start, table)) {
        refused = true;
        lost = IsLostConnection(MYSQLGETERRNO(hMysql).AsInt());
      }
    } else {
      break;
    }
  }
  // The table locks of a dump that ended inside a section are released in any case, and what
  // its lines inserted is committed, as it would have been line by line.
  if (!replaced() && !lost &&
      !(backup::RunStatement(*this, "UNLOCK TABLES") && backup::RunStatement(*this, "COMMIT"))) {
    refused = true;
  }
  if (!lost && !settings.Undo()) refused = true;

  if (replaced() || lost) return FailInternal(InternalError::kRestoreConnectionLost, false);
  if (Cancelled(lCancel)) {
    Notify(bOnRestore, {0});
    return false;
  }
  if (every_line) Notify(bOnRestore, {4});
  if (!dump.failure().empty())
    return FailInternal(InternalError::kDamagedDump, false, dump.failure());
  if (every_line && !shape.Whole()) return FailInternal(InternalError::kDamagedDump, false, cFile);
  if (refused || !every_line || failures_found_ != failures_before) {
    lError = true;  // reported by the statement that failed
    return false;
  }
  return true;
}

}  // namespace kestrin
