// Row statements that need no query object from the caller: insert, update (also adding to a
// number or appending to a text), counting and the greatest value of a column.
#include <cstddef>
#include <optional>
#include <string>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/temporary_query.hpp"
#include "sql/field_info.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

// The type letter of the column `name` in `structure` (names compared trimmed and without regard
// to letter case); undefined when the table has no such column.
Value ColumnLetter(const Value& structure, const Value& name) {
  const std::string wanted = AsciiLower(TrimText(name.View()));
  for (const Value& info : structure.Elements()) {
    if (AsciiLower(TrimText(info[kInfoName].View())) == wanted) return info[kInfoTypeLetter];
  }
  return {};
}

// The internal code for the arguments of an insert or update, none when they can be written.
// `nothing_given` is the caller's own rule for missing columns or values, checked first.
std::optional<InternalError> ListProblem(bool nothing_given, const Value& cTable,
                                         const Value& aColumns, const Value& aValues) {
  if (nothing_given) return InternalError::kNoColumnsOrValues;
  if (cTable.IsEmpty()) return InternalError::kNoTable;
  if (aColumns.Len() != aValues.Len()) return InternalError::kListsDiffer;
  return std::nullopt;
}

}  // namespace

Value TKestrinSrv::Insert(Value cTable, Value aColumns, Value aValues) {
  if (const auto problem =
          ListProblem(aColumns.Len() == 0 && aValues.Len() == 0, cTable, aColumns, aValues)) {
    return FailInternal(*problem, false);
  }
  return Execute(BUILDINSERT(cTable, aColumns, aValues, hMysql));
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
    const std::string literal = EscapedLiteral(value, hMysql);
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
  const Value count =
      BUILDQUERY(Value::MakeArray({"COUNT(*)"}), query->aTables, query->cWhere, query->cGroup,
                 query->cHaving, query->cOrder, Value{}, query->cExt, false);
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
