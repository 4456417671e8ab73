// Tested by tests/server/backup_test.cpp.
#include "server/backup_rows.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/column_facts.hpp"
#include "binding/rows.hpp"
#include "binding/streamed.hpp"
#include "core/text.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "server/backup_file.hpp"
#include "server/backup_session.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/lexer.hpp"

namespace kestrin::backup {
namespace {

Notation NotationOf(const Value& field, bool portable) {
  // A BIT column reads as a logical or a number, but its text is raw bytes.
  const binding::ColumnFacts facts(field);
  if (facts.TypeCode().AsInt() == binding::kBitType) return Notation::kBits;
  const std::string_view letter = facts.TypeLetter().View();
  // A binary string, or a text of a binary collation, whose bytes the hexadecimal form keeps
  // just as well.
  if (portable && (letter == "C" || letter == "M") && facts.Has(binding::kBinaryFlag)) {
    return Notation::kBytes;
  }
  // A TINYINT(1) reads as logical, but its value is any number from -128 to 255.
  if (letter == "N" || letter == "L") return Notation::kDigits;
  if (letter == "D") return Notation::kDate;
  return Notation::kText;
}

std::vector<Notation> NotationsOf(const Value& structure, bool portable) {
  std::vector<Notation> notations;
  for (const Value& field : structure.Elements()) notations.push_back(NotationOf(field, portable));
  return notations;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

void AppendLiteral(std::string& out, Notation notation, std::string_view value) {
  switch (notation) {
    case Notation::kDigits:
      out += value;
      return;
    case Notation::kDate:
      out += '\'';
      for (char c : value) {
        if (c != '-') out += c;
      }
      out += '\'';
      return;
    case Notation::kBits:
      out += "0x";
      AppendHex(out, value);
      return;
    case Notation::kBytes:
      out += "X'";
      AppendHex(out, value);
      out += '\'';
      return;
    case Notation::kText:
      out += '\'';
      AppendEscaped(out, value);
      out += '\'';
      return;
  }
}

void AppendCell(std::string& out, const binding::RowView& row, std::size_t column,
                const std::vector<Notation>& notations) {
  if (row.IsNull(column)) {
    out += "NULL";
  } else {
    AppendLiteral(out, notations[column], row[column]);
  }
}

// A key whose order the server compares exactly as it sorts: an approximate number could repeat
// a row at a batch boundary, and an ENUM or SET sorts by its index but compares as text.
bool CanPageBy(const Value& field) {
  const binding::ColumnFacts facts(field);
  const std::int64_t type = facts.TypeCode().AsInt();
  const std::int64_t flags = facts.Flags().AsInt();
  return type != binding::kFloatType && type != binding::kDoubleType &&
         (flags & (binding::kEnumFlag | binding::kSetFlag)) == 0;
}

// Whether a key of SHOW KEYS orders the rows whole: unique, of NOT NULL columns read whole (no
// prefix), so that no two rows share its value.
bool OrdersEveryRow(const binding::RowView& key_column) {
  constexpr std::size_t kNonUnique = 1;
  constexpr std::size_t kSubPart = 7;
  constexpr std::size_t kNull = 9;
  return key_column[kNonUnique] == "0" && key_column.IsNull(kSubPart) && key_column[kNull] != "YES";
}

// The unique keys of NOT NULL columns read whole, in the order SHOW KEYS lists them: the primary
// key first, each key's columns in key order. Empty also when the lookup failed (reported).
std::vector<std::vector<KeyColumn>> WholeUniqueKeys(TKestrinSrv& server, const std::string& table,
                                                    const Value& structure) {
  constexpr std::size_t kKeyName = 2;
  constexpr std::size_t kColumnName = 4;
  constexpr std::size_t kColumns = 10;
  const TemporaryQuery keys(
      server, "SHOW KEYS FROM " + SqlName(table, SessionCharacterLength(server.hMysql)));
  const auto& fields = structure.Elements();
  std::vector<std::vector<KeyColumn>> whole;
  std::vector<KeyColumn> key;
  std::string key_name;
  bool usable = false;
  binding::RowView row;
  for (std::uint64_t i = 0; i < binding::RowCount(keys.result()); ++i) {
    if (!binding::FetchRow(keys.result(), i, row) || row.size() < kColumns) return {};
    if (row[kKeyName] != key_name) {
      if (usable) whole.push_back(std::move(key));
      key_name = row[kKeyName];
      key.clear();
      usable = true;
    }
    const std::string name(row[kColumnName]);
    std::size_t position = 0;
    while (position < fields.size() &&
           AsciiLower(binding::ColumnFacts(fields[position]).Name().View()) != AsciiLower(name)) {
      ++position;
    }
    usable = usable && OrdersEveryRow(row) && position < fields.size();
    if (usable) key.push_back(KeyColumn{name, position});
  }
  if (usable) whole.push_back(std::move(key));
  return whole;
}

// The key that the SELECTs of a table follow: the first whole unique key (the one InnoDB orders
// such a table by) whose every column can be paged by; empty when there is none.
std::vector<KeyColumn> PagingKey(const std::vector<std::vector<KeyColumn>>& keys,
                                 const Value& structure) {
  for (const std::vector<KeyColumn>& key : keys) {
    if (std::all_of(key.begin(), key.end(), [&](const KeyColumn& column) {
          return CanPageBy(structure[column.position]);
        })) {
      return key;
    }
  }
  return {};
}

// TableShape::range_column of a table with `keys`.
std::string RangeColumn(const std::vector<std::vector<KeyColumn>>& keys, const Value& structure) {
  for (const std::vector<KeyColumn>& key : keys) {
    const binding::ColumnFacts first(structure[key.front().position]);
    if (binding::IsIntegerType(first.TypeCode().AsInt())) return key.front().name;
  }
  return "";
}

// "k1 > v1 OR (k1 = v1 AND k2 > v2) OR ...": the key compared as a row, written out so that the
// server reads it as a range of the key's index (it scans from the start for (k1, k2) > (v1, v2)).
std::string AfterKey(const std::vector<KeyColumn>& key, const std::vector<std::string>& last,
                     sql::CharacterLength character_length) {
  std::string condition;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) condition += " OR (";
    for (std::size_t j = 0; j < i; ++j)
      condition += SqlName(key[j].name, character_length) + " = " + last[j] + " AND ";
    condition += SqlName(key[i].name, character_length) + " > " + last[i];
    if (i > 0) condition += ")";
  }
  return condition;
}

// The condition every row of the reading meets: the caller's row condition and the part's key
// range, each in parentheses; "" for every row.
std::string RowFilter(const TableReading& reading) {
  std::string filter;
  for (const std::string* condition : {&reading.where, &reading.range}) {
    if (condition->empty()) continue;
    if (!filter.empty()) filter += " AND ";
    filter += "(" + *condition + ")";
  }
  return filter;
}

// The next SELECT of a table: after the last key read when the table is paged by key (no
// condition for the first), otherwise by offset.
std::string SelectStatement(const std::string& table, const std::vector<KeyColumn>& key,
                            const std::vector<std::string>& last, std::int64_t offset,
                            sql::CharacterLength character_length, const std::string& filter) {
  const std::int64_t step = kRowsPerSelect;
  std::string statement = "SELECT * FROM " + SqlName(table, character_length);
  if (!filter.empty()) statement += " WHERE " + filter;
  if (key.empty()) {
    return statement + " LIMIT " + std::to_string(offset) + ", " + std::to_string(step);
  }
  if (!last.empty()) {
    const std::string after = AfterKey(key, last, character_length);
    statement += filter.empty() ? " WHERE " + after : " AND (" + after + ")";
  }
  statement += " ORDER BY ";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) statement += ", ";
    statement += SqlName(key[i].name, character_length);
  }
  return statement + " LIMIT " + std::to_string(step);
}

// The INSERT lines of one table: as many groups on each line as fit in `max_line`, each line ended
// by `end` ("" or ";"). The lines go straight into the file's buffer, as they grow.
class InsertLines {
 public:
  InsertLines(std::string_view prefix, std::string_view end, std::size_t max_line, DumpFile& file)
      : prefix_(prefix), end_(end), max_line_(max_line), file_(file) {}

  void Add(std::string_view group) {
    if (length_ > 0 && length_ + 1 + group.size() + end_.size() + 2 > max_line_) End();
    if (length_ == 0) {
      file_.Write(prefix_);
      length_ = prefix_.size();
    } else {
      file_.Write(",");
      ++length_;
    }
    file_.Write(group);
    length_ += group.size();
  }
  // Ends the line being filled, if any.
  void End() {
    if (length_ == 0) return;
    file_.WriteLine(end_);
    length_ = 0;
  }

 private:
  std::string_view prefix_;
  std::string_view end_;
  std::size_t max_line_;
  DumpFile& file_;
  std::size_t length_ = 0;  // of the line being filled; 0 before its prefix
};

std::string InsertPrefix(const std::string& table, const Value& structure,
                         const std::vector<std::size_t>& columns,
                         std::string (*name)(std::string_view)) {
  std::string prefix = "INSERT INTO " + name(table) + " (";
  for (std::size_t column : columns) {
    if (column != columns.front()) prefix += ',';
    prefix += name(binding::ColumnFacts(structure[column]).Name().View());
  }
  return prefix + ") VALUES ";
}

// The positions of the columns that the INSERT lines carry: all but the generated ones, whose
// values the server computes and refuses to take. Empty when the lookup failed (reported).
std::vector<std::size_t> StoredColumns(TKestrinSrv& server, const std::string& table,
                                       const Value& structure) {
  const TemporaryQuery generated(
      server,
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
      "DATABASE() AND TABLE_NAME = " +
          Quoted(table) + " AND IS_GENERATED = 'ALWAYS'");
  if (generated.result() == 0) return {};
  std::vector<std::string> generated_names;
  binding::RowView row;
  for (std::uint64_t i = 0; binding::FetchRow(generated.result(), i, row); ++i) {
    generated_names.push_back(AsciiLower(row[0]));
  }
  std::vector<std::size_t> columns;
  const Value::Array& fields = structure.Elements();
  for (std::size_t position = 0; position < fields.size(); ++position) {
    const std::string name = AsciiLower(binding::ColumnFacts(fields[position]).Name().View());
    if (std::find(generated_names.begin(), generated_names.end(), name) == generated_names.end()) {
      columns.push_back(position);
    }
  }
  return columns;
}

}  // namespace

bool IsOneCondition(std::string_view condition) {
  sql::Lexer lexer(condition, sql::LexMode{});
  int depth = 0;
  bool any = false;
  while (!lexer.AtEnd()) {
    const sql::Token token = lexer.Next();
    if (token.open || token.kind == sql::TokenKind::kComment ||
        token.kind == sql::TokenKind::kExecutableOpen ||
        token.kind == sql::TokenKind::kExecutableClose)
      return false;
    if (token.kind == sql::TokenKind::kWhiteSpace) continue;
    any = true;
    if (token.kind != sql::TokenKind::kPunctuation) continue;
    const char c = condition[token.begin];
    if (c == ';' || (c == ')' && --depth < 0)) return false;
    if (c == '(') ++depth;
  }
  return any && depth == 0;
}

void WriteDataHeading(const std::string& table, bool portable, DumpFile& file) {
  if (!portable) {
    file.WriteLine("");
    file.WriteLine("");
    file.WriteLine("--");
    file.WriteLine("-- Dumping data for table " + table);
    file.WriteLine("--");
    file.WriteLine("");
    file.WriteLine("");
  }
  // The file's names are written byte by byte, as Restore reads them back.
  file.WriteLine("LOCK TABLES " + (portable ? Backquoted(table) : SqlName(table)) + " WRITE;");
}

namespace {

// What the SELECTs of one table share while its rows become INSERT lines.
struct TableScan {
  TableScan(TKestrinSrv& server, const std::string& table, const TableShape& shape,
            const TableReading& reading)
      : server(server),
        table(table),
        shape(shape),
        reading(reading),
        filter(RowFilter(reading)),
        character_length(SessionCharacterLength(server.hMysql)) {}

  TKestrinSrv& server;
  const std::string& table;
  const TableShape& shape;
  const TableReading& reading;
  std::string filter;  // RowFilter
  sql::CharacterLength character_length;
  std::vector<std::string> last;  // the key of the last row read, as literals
  std::string group;              // the row being written
  std::uint64_t done = 0;         // rows written
};

// The columns of the table's rows as its first row describes them; undefined when it has no
// rows, or when the SELECT failed (reported), which `failed` then tells. A count would learn
// whether there are rows only by reading them all.
Value FirstRowStructure(TKestrinSrv& server, const std::string& table, const std::string& filter,
                        bool& failed) {
  const TemporaryQuery first_row(
      server, "SELECT * FROM " + SqlName(table, SessionCharacterLength(server.hMysql)) +
                  (filter.empty() ? "" : " WHERE " + filter) + " LIMIT 1");
  failed = first_row.result() == 0;
  if (binding::RowCount(first_row.result()) == 0) return Value{};
  return first_row.structure();
}

// "(v1,v2,...)": one row's stored columns.
std::string_view RowGroup(TableScan& scan, const binding::RowView& row) {
  const std::vector<std::size_t>& columns = scan.shape.columns;
  scan.group.assign(1, '(');
  for (std::size_t column : columns) {
    if (column != columns.front()) scan.group += ',';
    AppendCell(scan.group, row, column, scan.shape.notations);
  }
  scan.group += ')';
  return scan.group;
}

// Reads the rows of the table's next SELECT into `lines`: the rows read, or nothing when the
// reading failed (reported) or was stopped.
std::optional<std::int64_t> ReadOneSelect(TableScan& scan, std::int64_t offset, InsertLines& lines,
                                          DumpFile& file) {
  const TableReading& reading = scan.reading;
  const std::vector<KeyColumn>& key = scan.shape.key;
  const auto batch_rows = static_cast<std::uint64_t>(reading.batch_rows);
  std::int64_t rows_read = 0;
  bool complete = false;
  {
    binding::StreamedRows rows(
        scan.server.hMysql,
        SelectStatement(scan.table, key, scan.last, offset, scan.character_length, scan.filter));
    bool same_columns = true;  // as the first row's SELECT described them
    binding::RowView row;
    while (!reading.stop() && file.ok() && rows.Next(row) &&
           (same_columns = row.size() == scan.shape.notations.size())) {
      lines.Add(RowGroup(scan, row));
      ++rows_read;
      if (++scan.done % batch_rows == 0) reading.batch_done(scan.done);
      if (rows_read == kRowsPerSelect && !key.empty()) {
        scan.last.clear();
        for (const KeyColumn& column : key) {
          AppendCell(scan.last.emplace_back(), row, column.position, scan.shape.notations);
        }
      }
    }
    complete = same_columns && !rows.failed();
  }
  // The streamed result is gone before the error check, which may replace the connection.
  if (!complete) {
    scan.server.CheckError();
    return std::nullopt;
  }
  if (reading.stop() || !file.ok()) return std::nullopt;
  return rows_read;
}

}  // namespace

std::optional<TableShape> LearnTableShape(TKestrinSrv& server, const std::string& table,
                                          const TableReading& reading) {
  TableShape shape;
  bool failed = false;
  shape.structure = FirstRowStructure(server, table, RowFilter(reading), failed);
  if (failed) return std::nullopt;
  if (shape.structure.IsUndefined()) return shape;
  shape.columns = StoredColumns(server, table, shape.structure);
  if (shape.columns.empty()) return std::nullopt;
  const std::vector<std::vector<KeyColumn>> keys = WholeUniqueKeys(server, table, shape.structure);
  shape.key = PagingKey(keys, shape.structure);
  shape.range_column = RangeColumn(keys, shape.structure);
  shape.notations = NotationsOf(shape.structure, reading.portable);
  std::string (*const name)(std::string_view) =
      reading.portable ? Backquoted : [](std::string_view written) { return SqlName(written); };
  shape.insert_prefix = InsertPrefix(table, shape.structure, shape.columns, name);
  return shape;
}

bool DumpTableData(TKestrinSrv& server, const std::string& table, const TableReading& reading,
                   DumpFile& file) {
  const std::optional<TableShape> shape = LearnTableShape(server, table, reading);
  return shape && DumpTableRows(server, table, *shape, reading, file);
}

bool DumpTableRows(TKestrinSrv& server, const std::string& table, const TableShape& shape,
                   const TableReading& reading, DumpFile& file) {
  if (shape.structure.IsUndefined()) return true;
  TableScan scan(server, table, shape, reading);
  if (!reading.part) WriteDataHeading(table, reading.portable, file);
  InsertLines lines(shape.insert_prefix, reading.portable ? ";" : "", reading.max_statement, file);
  for (std::int64_t offset = 0;; offset += kRowsPerSelect) {
    const std::optional<std::int64_t> rows_read = ReadOneSelect(scan, offset, lines, file);
    if (!rows_read) return false;
    if (*rows_read < kRowsPerSelect) break;
  }
  lines.End();
  if (scan.done % static_cast<std::uint64_t>(reading.batch_rows) != 0) {
    reading.batch_done(scan.done);
  }
  return true;
}

}  // namespace kestrin::backup
