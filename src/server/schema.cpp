// Schema administration: databases, tables and indexes created, described, altered and dropped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/column_facts.hpp"
#include "binding/rows.hpp"
#include "core/arguments.hpp"
#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/operation_scope.hpp"
#include "server/table_columns.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

// Elements of a column definition, counted from 0.
constexpr std::size_t kColumnName = 0;
constexpr std::size_t kColumnType = 1;
constexpr std::size_t kColumnLength = 2;
constexpr std::size_t kColumnDecimals = 3;
constexpr std::size_t kColumnNotNull = 4;
constexpr std::size_t kColumnDefault = 5;
// A count, not a position: VERIFYSTRUCTURE asks for at least this many elements. Longer
// definitions pass, and their extra elements are not read here.
constexpr std::size_t kColumnElements = 6;

// Callers pass the position as a number, so reordering these words or inserting one changes the
// SQL that existing calls produce.
constexpr std::array<std::string_view, 5> kIndexKinds = {"INDEX", "UNIQUE", "FULLTEXT", "SPATIAL",
                                                         "PRIMARY KEY"};
// The empty word at 0 stands for no stated method; CreateIndex then leaves out the USING clause.
constexpr std::array<std::string_view, 4> kIndexMethods = {"", "BTREE", "HASH", "RTREE"};
constexpr std::array<std::string_view, 3> kColumnOrders = {"", "ASC", "DESC"};

// Trims the name, and lowers its case unless the process-wide switch is on. Throws when the name
// is not text, so callers with optional names must test first.
std::string Folded(const Value& name) {
  return K_LOWERCASE(name).Text();
}

// "" for an empty name, otherwise the folded name.
std::string OptionalName(const Value& name) {
  return name.IsEmpty() ? std::string() : Folded(name);
}

// The word for `number` in `words`; numbers from `first` on are valid.
template <std::size_t N>
std::string_view KeywordNumbered(const std::array<std::string_view, N>& words, const Value& number,
                                 std::int64_t first, std::string_view what) {
  const std::int64_t n = number.AsInt();
  if (!(number.IsUndefined() || number.IsNumber()) || n < first ||
      n >= static_cast<std::int64_t>(N)) {
    throw Error(std::string(what) +
                " out of range: " + CLIPVALUE2SQL(number, Value{}, false).Text());
  }
  return words[static_cast<std::size_t>(n)];
}

// Element `index` of an array; undefined when the array is shorter. An unchecked structure goes
// to the server as it is, so a short column definition must not stop the composing.
Value Element(const Value& array, std::size_t index) {
  return array.IsArray() && index < array.Len() ? array[index] : Value{};
}

// The elements of a list; none for anything that is not an array.
const Value::Array& Items(const Value& list) {
  // Static because a reference to it is returned and must outlive the call.
  static const Value::Array kNone;
  return list.IsArray() ? list.Elements() : kNone;
}

// The first bad column definition: 9001 when it has fewer than six elements, 9002 when its
// not-null flag is neither logical nor undefined. Undefined for a sound structure.
Value VERIFYSTRUCTURE(const Value& aStruct) {
  for (const Value& column : aStruct.Elements()) {
    if (!column.IsArray() || column.Len() < kColumnElements)
      return static_cast<int>(InternalError::kShortColumnDefinition);
    const Value& not_null = column[kColumnNotNull];
    if (!not_null.IsLogical() && !not_null.IsUndefined())
      return static_cast<int>(InternalError::kBadNotNullFlag);
  }
  return {};
}

// `name` must already be folded, as only the column's side is folded here. An empty name matches
// no column, which is how an omitted key or auto-increment column has no effect. The text test
// comes before Folded, which would throw on anything else.
bool IsNamed(const Value& column, const std::string& name) {
  const Value column_name = Element(column, kColumnName);
  return !name.empty() && column_name.IsText() && Folded(column_name) == name;
}

// Key and auto-increment columns are NOT NULL whatever their definition says.
std::string FNOTNULL(const Value& column, const std::string& primary_key,
                     const std::string& auto_increment) {
  const bool not_null = Element(column, kColumnNotNull).AsBool() || IsNamed(column, primary_key) ||
                        IsNamed(column, auto_increment);
  return not_null ? " NOT NULL " : "";
}

// Only an undefined default means no clause; an empty text still goes through EscapedLiteral and
// is written.
std::string DefaultClause(const Value& default_value, const Value& hMysql) {
  if (default_value.IsUndefined()) return "";
  return " DEFAULT " + EscapedLiteral(default_value, hMysql);
}

// The smallest type that holds every number of `width` digits (smallint 4, mediumint 6, int 9,
// bigint 18). A key counter outgrows the width it was declared with, so the auto-increment
// column is int whatever its width.
std::string_view IntegerType(std::int64_t width, bool auto_increment) {
  if (auto_increment || (width >= 7 && width <= 9)) return "int";
  if (width <= 4) return "smallint";
  if (width <= 6) return "mediumint";
  return "bigint";
}

std::string ColumnClause(const Value& column, const std::string& primary_key,
                         const std::string& auto_increment, const Value& hMysql) {
  const std::string name =
      SqlName(Element(column, kColumnName).Text(), SessionCharacterLength(hMysql));
  const std::string letter = Element(column, kColumnType).Text();
  const Number length = Element(column, kColumnLength).Num();
  const Number decimals = Element(column, kColumnDecimals).Num();
  const std::string n = length.Digits();
  const std::string not_null = FNOTNULL(column, primary_key, auto_increment);
  const std::string default_clause = DefaultClause(Element(column, kColumnDefault), hMysql);
  // The servers refuse a DEFAULT on a TEXT column (and on an auto-increment one, below), so
  // those are written without their default element.
  if (letter == "M") return name + " text" + not_null;
  if (letter == "N") {
    if (decimals.IsZero() && length.AsInt64() <= 18) {
      const bool is_auto_increment = IsNamed(column, auto_increment);
      return name + " " + std::string(IntegerType(length.AsInt64(), is_auto_increment)) + "(" + n +
             ")" + not_null + (is_auto_increment ? " auto_increment" : default_clause);
    }
    return name + " decimal(" + n + "," + decimals.Digits() + ")" + not_null + default_clause;
  }
  if (letter == "D") return name + " date " + not_null + default_clause;
  if (letter == "L") return name + " tinyint (1)" + not_null + default_clause;
  if (letter == "B") return name + " mediumblob " + not_null + default_clause;
  if (letter == "I") return name + " mediumint " + not_null + default_clause;
  if (letter == "T") return name + " timestamp(" + n + ")" + not_null + default_clause;
  return name + " char(" + n + ")" + not_null + default_clause;
}

// A list of column or table references with each name written by SqlReference; anything that is
// not a list of texts is left to BUILDQUERY to judge.
Value References(const Value& list, sql::CharacterLength character_length) {
  if (!list.IsArray()) return list;
  Value written = Value::MakeArray();
  for (const Value& item : list.Elements()) {
    written.Append(item.IsText() ? Value(SqlReference(K_LOWERCASE(item).View(), character_length))
                                 : item);
  }
  return written;
}

bool HasColumn(const Value& aStruct, const std::string& name) {
  for (const Value& column : aStruct.Elements()) {
    if (IsNamed(column, name)) return true;
  }
  return false;
}

// The FieldInfo rows of the server's field listing of `table` (of the columns matching
// `column`, or all), read as one read; with `forms` also the form of each column. Undefined when
// the listing failed, which has been reported by then.
Value ListedFields(TKestrinSrv& server, const Value& table, const Value& column,
                   std::vector<binding::ColumnForm>* forms = nullptr) {
  Value structure;
  RunRead(server, nullptr, [&] {
    const Value listing = MYSQLLISTFIELDS(server.hMysql, table, column);
    if (listing.AsInt() == 0) {
      server.CheckError();
      return false;
    }
    structure = MYSQLRESULTSTRUCTURE(listing, K_SETCASESENSITIVE());
    if (forms) {
      forms->clear();
      for (std::size_t i = 0; i < structure.Len(); ++i)
        forms->push_back(binding::FormOfColumn(listing.AsInt(), i));
    }
    MYSQLFREERESULT(listing);
    return true;
  });
  return structure;
}

}  // namespace

Value TKestrinSrv::DBCreate(Value cName, Value lIfNotExists, Value cCharSet, Value cCollate) {
  std::string statement = "CREATE DATABASE";
  if (arguments::FlagOr(lIfNotExists, true)) statement += " IF NOT EXISTS";
  statement.append(1, ' ').append(SqlName(ObjectName(cName), SessionCharacterLength(hMysql)));
  if (!cCharSet.IsEmpty()) statement += " CHARACTER SET " + cCharSet.Text();
  if (!cCollate.IsEmpty()) statement += " COLLATE  " + cCollate.Text();
  return SqlQuery(statement);
}

Value TKestrinSrv::DeleteDB(Value cName, Value lIfExists) {
  return SqlQuery("DROP DATABASE " + std::string(lIfExists.AsBool() ? " IF EXISTS " : "") +
                  SqlName(ObjectName(cName), SessionCharacterLength(hMysql)));
}

Value TKestrinSrv::CreateTable(Value cTable, Value aStruct, Value cPrimaryKey, Value cUniqueKey,
                               Value cAutoIncrement, Value cOptions, Value lIfNotExists,
                               Value lCheck) {
  const bool has_columns = !aStruct.IsEmpty();
  const std::string primary_key = OptionalName(cPrimaryKey);
  const std::string unique_key = OptionalName(cUniqueKey);
  const std::string auto_increment = OptionalName(cAutoIncrement);
  const std::string options = OptionalName(cOptions);

  if (arguments::FlagOr(lCheck, true) && has_columns) {
    // A sound structure is not checked against the connection's error state: that may still
    // hold the failure of an earlier statement, which has been reported already.
    const Value structure_error = VERIFYSTRUCTURE(aStruct);
    if (structure_error.IsUndefined()) {
      lError = false;
    } else {
      CheckError(structure_error);
    }
    const std::pair<const std::string*, InternalError> keys[] = {
        {&primary_key, InternalError::kUnknownPrimaryKey},
        {&unique_key, InternalError::kUnknownUniqueKey},
        {&auto_increment, InternalError::kUnknownAutoIncrement}};
    for (const auto& [name, code] : keys) {
      if (lError.AsBool()) break;
      if (!name->empty() && !HasColumn(aStruct, *name)) {
        FailInternal(code, false);
      }
    }
    if (lError.AsBool()) return false;
  }

  std::string statement = "CREATE TABLE ";
  if (arguments::FlagOr(lIfNotExists, true)) statement += " IF NOT EXISTS ";
  statement += SqlName(ObjectName(cTable), SessionCharacterLength(hMysql));
  // Without columns the options carry the whole definition (a LIKE clause, say).
  if (!has_columns) return SqlQuery(statement + " " + options + ";");
  statement += " (";
  for (const Value& column : aStruct.Elements()) {
    statement += ColumnClause(column, primary_key, auto_increment, hMysql) + ",";
  }
  if (!primary_key.empty())
    statement += " PRIMARY KEY (" + SqlName(primary_key, SessionCharacterLength(hMysql)) + "),";
  if (!unique_key.empty()) {
    const std::string unique = SqlName(unique_key, SessionCharacterLength(hMysql));
    statement += " UNIQUE " + unique + " (" + unique + "),";
  }
  statement.pop_back();
  return SqlQuery(statement + ")" + options + ";");
}

Value TKestrinSrv::CreateInfo(Value cTable) {
  const Value table = arguments::OmittedOr(cTable, "");
  const Value text = FirstRowField(
      *this, "SHOW CREATE TABLE " + SqlName(ObjectName(table), SessionCharacterLength(hMysql)), 2,
      "");
  // One line, as a dump file holds it; the quotes stay, since a name may be a keyword or hold a
  // blank. The server writes line breaks inside literals escaped, so these are only layout.
  std::string one_line(TrimText(text.View()));
  std::erase_if(one_line, [](char c) { return c == '\n' || c == '\r'; });
  return one_line;
}

TableColumns ReadTableColumns(TKestrinSrv& server, const Value& table) {
  TableColumns columns;
  columns.structure = ListedFields(server, table, Value{}, &columns.forms);
  if (columns.structure.IsUndefined()) return {Value::MakeArray(), {}};
  if (columns.structure.Len() == 0) server.CheckError();
  return columns;
}

Value TKestrinSrv::TableStructure(Value cTable) {
  Value structure = ListedFields(*this, cTable, Value{});
  if (structure.IsUndefined()) return Value::MakeArray();
  if (structure.Len() == 0) CheckError();
  return structure;
}

Value TKestrinSrv::DeleteTables(Value uTables, Value lIfExists) {
  std::string names;
  if (uTables.IsArray()) {
    for (const Value& table : uTables.Elements()) {
      if (!names.empty()) names += ", ";
      names += SqlName(ObjectName(table), SessionCharacterLength(hMysql));
    }
  } else {
    names = SqlName(ObjectName(uTables), SessionCharacterLength(hMysql));
  }
  return SqlQuery("DROP TABLE " + std::string(lIfExists.AsBool() ? " IF EXISTS " : "") + names);
}

Value TKestrinSrv::CreateIndex(Value cIndex, Value cTable, Value aColumns, Value nKind,
                               Value nMethod) {
  const std::string_view kind = KeywordNumbered(kIndexKinds, nKind, 0, "CreateIndex: index kind");
  const std::string_view method =
      KeywordNumbered(kIndexMethods, nMethod, 0, "CreateIndex: index method");
  std::string statement =
      "ALTER TABLE " + SqlName(ObjectName(cTable), SessionCharacterLength(hMysql)) + " ADD " +
      std::string(kind) + " " + FoldedSqlName(cIndex, SessionCharacterLength(hMysql)) + " (";
  for (const Value& column : Items(aColumns)) {
    if (column.IsArray()) {
      const std::string_view order =
          KeywordNumbered(kColumnOrders, Element(column, 1), 1, "CreateIndex: column order");
      statement += SqlName(Element(column, 0).Text(), SessionCharacterLength(hMysql)) + " " +
                   std::string(order) + ",";
    } else {
      statement += SqlName(column.Text(), SessionCharacterLength(hMysql)) + ",";
    }
  }
  if (statement.back() == ',') statement.pop_back();
  statement += ") ";
  if (!method.empty()) statement += "USING " + std::string(method);
  return SqlQuery(statement);
}

Value TKestrinSrv::DeleteIndex(Value cIndex, Value cTable, Value lPrimary) {
  // The primary key has no name of its own that DROP INDEX would take unquoted.
  if (lPrimary.AsBool()) {
    return SqlQuery("ALTER TABLE " + SqlName(ObjectName(cTable), SessionCharacterLength(hMysql)) +
                    " DROP PRIMARY KEY");
  }
  return SqlQuery("DROP INDEX " + SqlName(cIndex.Text(), SessionCharacterLength(hMysql)) + " ON " +
                  SqlName(ObjectName(cTable), SessionCharacterLength(hMysql)));
}

Value TKestrinSrv::ChangeEngine(Value cTable, Value cEngine) {
  return Execute("ALTER TABLE " + SqlName(ObjectName(cTable), SessionCharacterLength(hMysql)) +
                 " ENGINE = " + FoldedSqlName(cEngine, SessionCharacterLength(hMysql)));
}

void TKestrinSrv::ChangeEngineAll(Value cEngine) {
  const std::string engine = " ENGINE = " + FoldedSqlName(cEngine, SessionCharacterLength(hMysql));
  const Value tables = ListTables();
  for (const Value& table : tables.Elements()) {
    Execute("ALTER TABLE " + SqlName(table.View(), SessionCharacterLength(hMysql)) + engine);
  }
}

void TKestrinSrv::Compact(Value cTable) {
  const std::string table = cTable.IsText() ? ObjectName(cTable) : std::string();
  const Value tables = table.empty() ? ListTables() : Value::MakeArray(Value::Array{Value(table)});
  for (const Value& name : tables.Elements()) {
    Execute(
        "OPTIMIZE TABLE " +
        SqlName(name.View(), SessionCharacterLength(hMysql)));  // its outcome rows are read away
  }
}

Value TKestrinSrv::IsAutoIncrement(Value cColumn, Value cTable) {
  const Value structure = ListedFields(*this, ObjectName(cTable), K_LOWERCASE(cColumn));
  return structure.Len() > 0 && binding::ColumnFacts(structure[0]).Has(binding::kAutoIncrementFlag);
}

Value TKestrinSrv::GetAutoIncrement(Value cTable) {
  if (cTable.IsEmpty()) return 0;
  if (cDBName.IsEmpty()) {
    return FailInternal(InternalError::kNoCurrentDatabase, 0);
  }
  const Value database = cDBName;
  const std::string statement = "SELECT auto_increment FROM tables WHERE table_schema = '" +
                                EscapedForSql(database, hMysql).Text() + "' AND table_name = '" +
                                EscapedForSql(cTable, hMysql).Text() + "'";
  SelectDB("information_schema");
  Value next;
  try {
    next = FirstRowField(*this, statement, 1, 0);
  } catch (...) {
    SelectDB(database);
    throw;
  }
  SelectDB(database);
  return next;
}

std::shared_ptr<TKestrinQry> TKestrinSrv::SelectTable(Value aColumns, Value aTables, Value cWhere,
                                                      Value cGroup, Value cHaving, Value cOrder,
                                                      Value cLimit, Value lWithRollup) {
  if (!aTables.IsUndefined() && !aTables.IsArray())
    throw Error("SelectTable: the list must be an array");
  // BUILDQUERY folds the names it joins, so the tables, named as this object names tables, go
  // in after the select list it writes.
  const sql::CharacterLength character_length = SessionCharacterLength(hMysql);
  const Value columns = References(aColumns, character_length);
  std::string statement =
      BUILDQUERY(columns, Value{}, cWhere, cGroup, cHaving, cOrder, cLimit, Value{}, lWithRollup)
          .Text();
  std::string tables;
  for (const Value& table : Items(aTables)) {
    if (!table.IsText()) throw Error("SelectTable: a table name must be text");
    tables += tables.empty() ? " FROM " : ", ";
    tables += SqlReference(ObjectName(table), SessionCharacterLength(hMysql));
  }
  const std::size_t select_list = std::string_view("SELECT ").size() +
                                  (columns.Len() > 0 ? SQLSTRINGFROMARRAY(columns).Len() : 1);
  statement.insert(select_list, tables);
  return Query(statement);
}

}  // namespace kestrin
