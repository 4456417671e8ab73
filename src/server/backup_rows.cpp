// Tested by tests/server/backup_test.cpp.
#include "server/backup_rows.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/pipelined.hpp"
#include "binding/rows.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "server/backup_file.hpp"
#include "server/temporary_query.hpp"
#include "sql/field_info.hpp"
#include "sql/identifier.hpp"

namespace kestrin::backup {
namespace {

// Client library column type codes and flag bits (FieldInfo elements kInfoType and kInfoFlags).
constexpr std::int64_t kFloatType = 4;
constexpr std::int64_t kDoubleType = 5;
constexpr std::int64_t kBitType = 16;
constexpr std::int64_t kEnumFlag = 256;
constexpr std::int64_t kSetFlag = 2048;

// How a column's values are written, by the column's type letter. NULL is always NULL.
enum class Literal {
  kText,    // quoted and escaped for the connection: the bytes as stored
  kDigits,  // the number as the server writes it
  kDate,    // quoted YYYYMMDD
  kBits,    // a hexadecimal literal: a BIT column's bytes are not digits
};

Literal LiteralOf(const Value& field) {
  const std::string_view letter = field[kInfoTypeLetter].View();
  if (letter == "N") return Literal::kDigits;
  if (letter == "D") return Literal::kDate;
  // A TINYINT reads as logical, but its value is any number from -128 to 255.
  if (letter == "L")
    return field[kInfoType].AsInt() == kBitType ? Literal::kBits : Literal::kDigits;
  return Literal::kText;
}

std::vector<Literal> LiteralsOf(const Value& structure) {
  std::vector<Literal> literals;
  for (const Value& field : structure.Elements()) literals.push_back(LiteralOf(field));
  return literals;
}

// Escaping changes only these bytes, whatever the connection's character set and quoting mode:
// a text without them is its own escaped form, and most texts need no copy and no call.
bool NeedsEscaping(std::string_view text) {
  static constexpr auto kChanged = [] {
    std::array<bool, 256> changed{};
    for (unsigned char c : {'\0', '\n', '\r', '\\', '\'', '"', '\032'}) changed[c] = true;
    return changed;
  }();
  for (unsigned char c : text) {
    if (kChanged[c]) return true;
  }
  return false;
}

// A line of the dump ends at CR LF. Escaping writes a CR as \r, except in a session with
// NO_BACKSLASH_ESCAPES, where CR and LF stay as they are: there the literal is cut between the
// two into adjacent literals, which the server joins again.
void AppendEscaped(std::string& out, std::string_view escaped) {
  for (std::size_t at = escaped.find("\r\n"); at != std::string_view::npos;
       at = escaped.find("\r\n")) {
    out += escaped.substr(0, at + 1);
    out += "' '";
    escaped.remove_prefix(at + 1);
  }
  out += escaped;
}

void AppendLiteral(std::string& out, Literal literal, std::string_view value, const Value& hMysql) {
  switch (literal) {
    case Literal::kDigits:
      out += value;
      return;
    case Literal::kDate:
      out += '\'';
      for (char c : value) {
        if (c != '-') out += c;
      }
      out += '\'';
      return;
    case Literal::kBits: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "0x";
      for (unsigned char c : value) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return;
    }
    case Literal::kText:
      out += '\'';
      if (NeedsEscaping(value)) {
        AppendEscaped(out, MYSQLESCAPE(Value(value), hMysql).View());
      } else {
        out += value;
      }
      out += '\'';
      return;
  }
}

void AppendCell(std::string& out, const binding::RowView& row, std::size_t column,
                const std::vector<Literal>& literals, const Value& hMysql) {
  if (row.IsNull(column)) {
    out += "NULL";
  } else {
    AppendLiteral(out, literals[column], row[column], hMysql);
  }
}

// One column of the primary key: its name and its position in the table's rows.
struct KeyColumn {
  std::string name;
  std::size_t position = 0;
};

// A key whose order the server compares exactly as it sorts: an approximate number could repeat
// a row at a batch boundary, and an ENUM or SET sorts by its index but compares as text.
bool CanPageBy(const Value& field) {
  const std::int64_t type = field[kInfoType].AsInt();
  const std::int64_t flags = field[kInfoFlags].AsInt();
  return type != kFloatType && type != kDoubleType && (flags & (kEnumFlag | kSetFlag)) == 0;
}

// The primary key's columns in key order; empty when the table has none or it cannot be paged by.
std::vector<KeyColumn> PagingKey(TKestrinSrv& server, const std::string& table,
                                 const Value& structure) {
  constexpr std::size_t kColumnName = 4;  // of SHOW KEYS
  const TemporaryQuery keys(server,
                            "SHOW KEYS FROM " + SqlName(table) + " WHERE Key_name = 'PRIMARY'");
  std::vector<KeyColumn> key;
  binding::RowView row;
  for (std::uint64_t i = 0; i < binding::RowCount(keys.result()); ++i) {
    if (!binding::FetchRow(keys.result(), i, row) || row.size() <= kColumnName) return {};
    const std::string name(row[kColumnName]);
    const auto& fields = structure.Elements();
    std::size_t position = 0;
    while (position < fields.size() &&
           AsciiLower(fields[position][kInfoName].View()) != AsciiLower(name)) {
      ++position;
    }
    if (position == fields.size() || !CanPageBy(fields[position])) return {};
    key.push_back(KeyColumn{name, position});
  }
  return key;
}

// "k1 > v1 OR (k1 = v1 AND k2 > v2) OR ...": the key compared as a row, written out so that the
// server reads it as a range of the key's index (it scans from the start for (k1, k2) > (v1, v2)).
std::string AfterKey(const std::vector<KeyColumn>& key, const std::vector<std::string>& last) {
  std::string condition;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) condition += " OR (";
    for (std::size_t j = 0; j < i; ++j)
      condition += SqlName(key[j].name) + " = " + last[j] + " AND ";
    condition += SqlName(key[i].name) + " > " + last[i];
    if (i > 0) condition += ")";
  }
  return condition;
}

// The SELECT of one batch: after the last key read when the table is paged by key (no condition
// for the first batch), otherwise by offset.
std::string BatchStatement(const std::string& table, const std::vector<KeyColumn>& key,
                           const std::vector<std::string>& last, std::int64_t offset,
                           std::int64_t step) {
  std::string statement = "SELECT * FROM " + SqlName(table);
  if (key.empty()) {
    return statement + " LIMIT " + std::to_string(offset) + ", " + std::to_string(step);
  }
  if (!last.empty()) statement += " WHERE " + AfterKey(key, last);
  statement += " ORDER BY ";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) statement += ", ";
    statement += SqlName(key[i].name);
  }
  return statement + " LIMIT " + std::to_string(step);
}

// The INSERT lines of one table: as many groups on each line as fit in kMaxInsertLine.
class InsertLines {
 public:
  InsertLines(std::string prefix, DumpFile& file) : prefix_(std::move(prefix)), file_(file) {}

  void Add(std::string_view group) {
    if (!line_.empty() && line_.size() + 1 + group.size() + 2 > kMaxInsertLine) End();
    if (line_.empty()) {
      line_ = prefix_;
    } else {
      line_ += ',';
    }
    line_ += group;
  }
  // Writes the line being filled, if any.
  void End() {
    if (line_.empty()) return;
    file_.WriteLine(line_);
    line_.clear();
  }

 private:
  std::string prefix_;
  DumpFile& file_;
  std::string line_;
};

std::string InsertPrefix(const std::string& table, const Value& structure) {
  std::string prefix = "INSERT INTO " + SqlName(table) + " (";
  bool first = true;
  for (const Value& field : structure.Elements()) {
    if (!first) prefix += ',';
    first = false;
    prefix += SqlName(field[kInfoName].View());
  }
  return prefix + ") VALUES ";
}

// One batch's stored result, freed when it goes.
class BatchResult {
 public:
  explicit BatchResult(Value handle = Value(0)) : handle_(std::move(handle)) {}
  BatchResult(BatchResult&& other) noexcept : handle_(std::exchange(other.handle_, Value(0))) {}
  BatchResult& operator=(BatchResult&&) = delete;
  ~BatchResult() { MYSQLFREERESULT(handle_); }

  std::int64_t handle() const { return handle_.AsInt(); }
  std::uint64_t rows() const { return binding::RowCount(handle()); }

 private:
  Value handle_;
};

// The SELECT of a batch, sent as soon as it is known: the server reads and sends its rows while
// the batch before it is written. Its result is always read, also when the backup stops early
// or an error handler throws, so that the connection is ready for the next statement.
class SentBatch {
 public:
  SentBatch(TKestrinSrv& server, const std::string& statement)
      : server_(server), hMysql_(server.hMysql) {
    pending_ = binding::SendStatement(hMysql_, statement);
    if (!pending_) server_.CheckError();
  }
  SentBatch(const SentBatch&) = delete;
  SentBatch& operator=(const SentBatch&) = delete;
  ~SentBatch() {
    if (pending_) MYSQLFREERESULT(binding::ReadStoredResult(hMysql_));
  }

  // The batch's rows; an empty result, reported through the server's error check, when the
  // statement failed.
  BatchResult Receive() {
    if (!std::exchange(pending_, false)) return BatchResult();
    BatchResult batch(binding::ReadStoredResult(hMysql_));
    if (batch.handle() == 0) server_.CheckError();
    return batch;
  }

 private:
  TKestrinSrv& server_;
  Value hMysql_;
  bool pending_ = false;
};

}  // namespace

void DumpTableData(TKestrinSrv& server, const std::string& table, std::int64_t step,
                   const bool& cancel, DumpFile& file) {
  Value structure;
  {
    // Also tells whether the table has rows, which a count would learn only by reading them all.
    const TemporaryQuery first_row(server, "SELECT * FROM " + SqlName(table) + " LIMIT 1");
    if (binding::RowCount(first_row.result()) == 0) return;
    structure = first_row.structure();
  }
  file.WriteLine("");
  file.WriteLine("");
  file.WriteLine("--");
  file.WriteLine("-- Dumping data for table " + table);
  file.WriteLine("--");
  file.WriteLine("");
  file.WriteLine("");
  file.WriteLine("LOCK TABLES " + SqlName(table) + " WRITE;");

  const std::vector<KeyColumn> key = PagingKey(server, table, structure);
  const std::vector<Literal> literals = LiteralsOf(structure);
  InsertLines lines(InsertPrefix(table, structure), file);
  const Value hMysql = server.hMysql;
  std::vector<std::string> last;
  std::string group;
  binding::RowView row;
  std::optional<SentBatch> sent;
  sent.emplace(server, BatchStatement(table, key, last, 0, step));
  for (std::int64_t offset = step; !cancel && file.ok(); offset += step) {
    const BatchResult batch = sent->Receive();
    const std::uint64_t rows = batch.rows();
    // The next batch goes out before this one is written.
    if (rows == static_cast<std::uint64_t>(step)) {
      if (!key.empty()) {
        if (!binding::FetchRow(batch.handle(), rows - 1, row) || row.size() != literals.size()) {
          break;
        }
        last.clear();
        for (const KeyColumn& column : key) {
          AppendCell(last.emplace_back(), row, column.position, literals, hMysql);
        }
      }
      sent.emplace(server, BatchStatement(table, key, last, offset, step));
    }
    for (std::uint64_t i = 0; i < rows && !cancel; ++i) {
      if (!binding::FetchRow(batch.handle(), i, row) || row.size() != literals.size()) break;
      group.assign(1, '(');
      for (std::size_t column = 0; column < row.size(); ++column) {
        if (column > 0) group += ',';
        AppendCell(group, row, column, literals, hMysql);
      }
      group += ')';
      lines.Add(group);
    }
    if (rows < static_cast<std::uint64_t>(step)) break;
  }
  lines.End();
}

}  // namespace kestrin::backup
