// Row statements that need no query object from the caller: insert, update (also adding to a
// number or appending to a text), counting and the greatest value of a column.
#include "binding/rows.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "binding/column_facts.hpp"
#include "core/text.hpp"
#include "gates/query_server.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/table_columns.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

// The position of the column `name` in `structure` (names compared trimmed and without regard to
// letter case); none when the table has no such column.
std::optional<std::size_t> ColumnIndex(const Value& structure, const Value& name) {
  const std::string wanted = AsciiLower(TrimText(name.View()));
  for (std::size_t i = 0; i < structure.Len(); ++i) {
    if (AsciiLower(TrimText(binding::ColumnFacts(structure[i]).Name().View())) == wanted) return i;
  }
  return std::nullopt;
}

const Value* ColumnInfo(const Value& structure, const Value& name) {
  const std::optional<std::size_t> index = ColumnIndex(structure, name);
  return index ? &structure.Elements()[*index] : nullptr;
}

Value ColumnLetter(const Value& structure, const Value& name) {
  const Value* info = ColumnInfo(structure, name);
  return info ? binding::ColumnFacts(*info).TypeLetter() : Value{};
}

// What a blank value becomes in a temporal column, where strict mode refuses '': NULL where the
// column allows it, else the column's default. Undefined for any other value or column.
Value BlankTemporal(const Value& structure, const Value& name, const Value& value) {
  if (value.IsNull() || !IsBlankValue(value)) return {};
  const Value* info = ColumnInfo(structure, name);
  if (!info) return {};
  const binding::ColumnFacts facts(*info);
  if (binding::FormOfType(static_cast<int>(facts.TypeCode().AsInt()), false) !=
      binding::ColumnForm::kTemporal) {
    return {};
  }
  return facts.Has(binding::kNotNullFlag) ? Value("DEFAULT") : Value::Null();
}

// The literal of `value` for the column `name`: the bytes whole for a binary column, which keeps
// its blanks; otherwise as CLIPVALUE2SQL writes it (texts trimmed).
std::string ColumnLiteral(const TableColumns& columns, const Value& name, const Value& value,
                          const Value& hMysql) {
  const std::optional<std::size_t> index = ColumnIndex(columns.structure, name);
  if (value.IsText() && index && *index < columns.forms.size() &&
      columns.forms[*index] == binding::ColumnForm::kBinary) {
    return HexLiteral(value.View());
  }
  return EscapedLiteral(value, hMysql);
}

// Whether a value's literal depends on its column: a blank one (temporal columns) or a text with
// blanks around it (binary columns keep them).
bool AnyColumnDependent(const Value& aValues) {
  for (const Value& value : aValues.Elements()) {
    if (IsBlankValue(value) || (value.IsText() && TrimText(value.View()).size() != value.Len()))
      return true;
  }
  return false;
}

// The internal code for the arguments of an insert or update, none when they can be written.
// `nothing_given` is the caller's own rule for missing columns or values, checked first.
std::optional<InternalError> ListProblem(bool nothing_given, const Value& cTable,
                                         const Value& aColumns, const Value& aValues) {
  if (nothing_given) return InternalError::kNoColumnsOrValues;
  if (cTable.IsEmpty()) return InternalError::kNoTable;
  if (aColumns.Len() != aValues.Len()) return InternalError::kListsDiffer;
  if (!aValues.IsArray()) return std::nullopt;
  for (const Value& value : aValues.Elements()) {
    const bool is_pair = value.IsArray() && value.Len() == 2;
    if (IsNoSqlNumber(is_pair ? value[0] : value)) return InternalError::kNoSqlNumber;
  }
  return std::nullopt;
}

}  // namespace

Value TKestrinSrv::Insert(Value cTable, Value aColumns, Value aValues) {
  if (const auto problem =
          ListProblem(aColumns.Len() == 0 && aValues.Len() == 0, cTable, aColumns, aValues)) {
    return FailInternal(*problem, false);
  }
  const std::string table = ObjectName(cTable);
  const TableColumns columns = AnyColumnDependent(aValues) ? ReadTableColumns(*this, table)
                                                           : TableColumns{Value::MakeArray(), {}};
  std::string assignments;
  for (std::size_t i = 0; i < aColumns.Len(); ++i) {
    const Value blank = BlankTemporal(columns.structure, aColumns[i], aValues[i]);
    // A temporal column's default is what leaving it out of the list writes.
    if (blank.IsText()) continue;
    if (!aColumns[i].IsText()) throw Error("Insert: a column name must be text");
    assignments.append(SqlName(aColumns[i].View(), SessionCharacterLength(hMysql))).append(" = ");
    assignments.append(blank.IsNull() ? std::string("NULL")
                                      : ColumnLiteral(columns, aColumns[i], aValues[i], hMysql));
    assignments += ',';
  }
  std::string statement = "INSERT INTO ";
  statement += SqlName(table, SessionCharacterLength(hMysql));
  if (assignments.empty()) return Execute(statement + " () VALUES ()");
  assignments.pop_back();
  return Execute(statement + " SET " + assignments);
}

Value TKestrinSrv::Update(Value cTable, Value aColumns, Value aValues, Value cWhere) {
  if (const auto problem =
          ListProblem(aColumns.Len() == 0 || aValues.Len() == 0, cTable, aColumns, aValues)) {
    return FailInternal(*problem, false);
  }
  const std::string table = ObjectName(cTable);
  std::string statement = "UPDATE " + SqlName(table, SessionCharacterLength(hMysql)) + " SET ";
  // Read under the name the statement uses: table names are case-sensitive on many servers.
  const TableColumns columns = ReadTableColumns(*this, table);
  const Value& structure = columns.structure;
  for (std::size_t i = 0; i < aColumns.Len(); ++i) {
    const std::string name = SqlName(aColumns[i].Text(), SessionCharacterLength(hMysql));
    const Value& given = aValues[i];
    const bool is_pair = given.IsArray() && given.Len() == 2;
    const Value value = is_pair ? given[0] : given;
    const Value blank = BlankTemporal(structure, aColumns[i], value);
    const std::string literal = blank.IsText() ? blank.Text()
                                : blank.IsNull()
                                    ? std::string("NULL")
                                    : ColumnLiteral(columns, aColumns[i], value, hMysql);
    if (!(is_pair && given[1].AsBool())) {
      statement.append(name).append(" = ").append(literal).append(",");
      continue;
    }
    const Value letter = ColumnLetter(structure, aColumns[i]);
    if (letter.IsUndefined()) {
      return FailInternal(InternalError::kNoColumnToAddTo, false);
    }
    if (letter == Value("M")) {
      statement.append(name).append(" = CONCAT(").append(name).append(", ").append(literal);
      statement.append("),");
    } else {
      statement.append(name).append(" = ").append(name).append(" + ").append(literal).append(",");
    }
  }
  statement.pop_back();
  if (!cWhere.IsEmpty()) statement += " WHERE " + cWhere.Text();
  return Execute(statement);
}

Value TKestrinSrv::GetRowsFromTable(Value cTable) {
  return FirstRowField(
      *this, "SELECT COUNT(*) FROM " + SqlName(ObjectName(cTable), SessionCharacterLength(hMysql)),
      1, 0);
}

Value TKestrinSrv::GetRowsFromQry(Value oQry) {
  const std::shared_ptr<TKestrinQry> query = oQry.As<TKestrinQry>();
  if (!query) {
    return FailInternal(InternalError::kNotAQuery, 0);
  }
  const Value count = gates::QueryServer(*query).CountStatement();
  // A statement that is not a SELECT cannot be counted; its rows are the ones the query holds.
  if (count.Len() == 0) return query->RecCount();
  return FirstRowField(*this, count, 1, 0);
}

Value TKestrinSrv::LastDownData(Value cTable, Value cColumn, Value uDefault) {
  if (cTable.IsEmpty() || cColumn.IsEmpty()) return uDefault;
  const std::string statement =
      "SELECT " + FoldedSqlName(cColumn, SessionCharacterLength(hMysql)) + " FROM " +
      SqlName(ObjectName(cTable), SessionCharacterLength(hMysql)) + " ORDER BY " +
      SqlName(cColumn.Text(), SessionCharacterLength(hMysql)) + " DESC LIMIT 1";
  return FirstRowField(*this, statement, 1, uDefault);
}

}  // namespace kestrin
