// Tested by tests/binding/connection_test.cpp and structure_test.cpp.
#include <string>
#include <string_view>

#include "binding/handles.hpp"
#include "core/arguments.hpp"
#include "kestrin/native.hpp"

namespace kestrin {

using namespace binding;

namespace {

// The first column of every row of a listing, in the server's order; the listing is freed here.
Value FirstColumns(MYSQL_RES* listing) {
  // Taken over before the null check, so the listing is freed on each way out, the early break
  // included.
  const ResultOwner owner(listing);
  if (!listing) return Value::MakeArray();
  Value names = Value::MakeArray(static_cast<std::size_t>(mysql_num_rows(listing)));
  for (Value& name : names.Elements()) {
    const MYSQL_ROW row = mysql_fetch_row(listing);
    // Names past a row that could not be read stay as MakeArray left them.
    if (!row) break;
    // The lengths belong to the row just fetched, so they are asked for again after each fetch.
    const unsigned long* lengths = mysql_fetch_lengths(listing);
    name = Value(row[0] ? std::string_view(row[0], lengths[0]) : std::string_view());
  }
  return names;
}

}  // namespace

// A handle that is not found gives an empty array, as a failed listing does. The temporary text
// made from cWild lives until the whole return expression is done, so its pointer holds during the
// call.
Value MYSQLLISTDBS(Value hMysql, Value cWild) {
  MYSQL* mysql = FindMysql(hMysql);
  if (!mysql) return Value::MakeArray();
  return FirstColumns(mysql_list_dbs(mysql, arguments::TextOrNull(cWild).get()));
}

Value MYSQLLISTTBLS(Value hMysql, Value cWild) {
  MYSQL* mysql = FindMysql(hMysql);
  if (!mysql) return Value::MakeArray();
  return FirstColumns(mysql_list_tables(mysql, arguments::TextOrNull(cWild).get()));
}

// Unlike the two above, the listing stays open as a result handle, or 0 on failure.
Value MYSQLLISTFIELDS(Value hMysql, Value cTable, Value cWild) {
  MYSQL* mysql = FindMysql(hMysql);
  if (!mysql) return Value(0);
  const std::string table = cTable.Text();
  ResultOwner listing(mysql_list_fields(mysql, table.c_str(), arguments::TextOrNull(cWild).get()));
  if (!listing) return Value(0);
  return AddResult(std::move(listing), mysql);
}

}  // namespace kestrin
