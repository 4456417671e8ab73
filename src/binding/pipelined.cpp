// Tested by tests/server/backup_test.cpp, through the backup that reads its batches with it.
#include "binding/pipelined.hpp"

#include "binding/handles.hpp"

namespace kestrin::binding {

bool SendStatement(const Value& hMysql, std::string_view statement) {
  MYSQL* mysql = FindMysql(hMysql);
  return mysql && mysql_send_query(mysql, statement.data(), statement.size()) == 0;
}

Value ReadStoredResult(const Value& hMysql) {
  MYSQL* mysql = FindMysql(hMysql);
  if (!mysql || mysql_read_query_result(mysql) != 0) return Value(0);
  ResultOwner result(mysql_store_result(mysql));
  if (!result) return Value(0);
  return AddResult(std::move(result), mysql);
}

}  // namespace kestrin::binding
