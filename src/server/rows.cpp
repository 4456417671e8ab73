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
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

// The FieldInfo of the column `name` in `structure` (names compared trimmed and without regard to
// letter case); null when the table has no such column.
const Value* ColumnInfo(const Value& structure, const Value& name) {
  const std::string wanted = AsciiLower(TrimText(name.View()));
  for (const Value& info : structure.Elements()) {
    if (AsciiLower(TrimText(binding::ColumnFacts(info).Name().View())) == wanted) return &info;
  }
  return nullptr;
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

bool AnyBlank(const Value& aValues) {
  for (const Value& value : aValues.Elements()) {
    if (IsBlankValue(value)) return true;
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
  if (!AnyBlank(aValues)) return Execute(BUILDINSERT(cTable, aColumns, aValues, hMysql));
  // A temporal column's default is what leaving it out of the list writes.
  const Value structure = TableStructure(K_LOWERCASE(cTable));
  Value columns = Value::MakeArray();
  Value values = Value::MakeArray();
  for (std::size_t i = 0; i < aColumns.Len(); ++i) {
    const Value blank = BlankTemporal(structure, aColumns[i], aValues[i]);
    if (blank.IsText()) continue;
    columns.Append(aColumns[i]);
    values.Append(blank.IsNull() ? blank : aValues[i]);
  }
  if (columns.Len() == 0) {
    std::string defaults_only = "INSERT INTO ";
    defaults_only += FoldedSqlName(cTable);
    defaults_only += " () VALUES ()";
    return Execute(defaults_only);
  }
  return Execute(BUILDINSERT(cTable, columns, values, hMysql));
}

Value TKestrinSrv::Update(Value cTable, Value aColumns, Value aValues, Value cWhere) {
  if (const auto problem =
          ListProblem(aColumns.Len() == 0 || aValues.Len() == 0, cTable, aColumns, aValues)) {
    return FailInternal(*problem, false);
  }
  const std::string table = K_LOWERCASE(cTable).Text();
  std::string statement = "UPDATE " + SqlName(table) + " SET ";
  // Read under the name the statement uses: table names are case-sensitive on many servers.
  const Value structure = TableStructure(table);
  for (std::size_t i = 0; i < aColumns.Len(); ++i) {
    const std::string name = SqlName(aColumns[i].Text());
    const Value& given = aValues[i];
    const bool is_pair = given.IsArray() && given.Len() == 2;
    const Value value = is_pair ? given[0] : given;
    const Value blank = BlankTemporal(structure, aColumns[i], value);
    const std::string literal =
        blank.IsText() ? blank.Text() : EscapedLiteral(blank.IsNull() ? blank : value, hMysql);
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
  return FirstRowField(*this, "SELECT COUNT(*) FROM " + FoldedSqlName(cTable), 1, 0);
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
  const std::string statement = "SELECT " + FoldedSqlName(cColumn) + " FROM " +
                                FoldedSqlName(cTable) + " ORDER BY " + SqlName(cColumn.Text()) +
                                " DESC LIMIT 1";
  return FirstRowField(*this, statement, 1, uDefault);
}

}  // namespace kestrin
