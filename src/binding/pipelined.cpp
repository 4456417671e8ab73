// Tested by tests/server/backup_test.cpp, through the backup that reads its batches with it.
#include "binding/pipelined.hpp"

#include "binding/handles.hpp"

namespace kestrin::binding {

// The statement counts as sent before the client library is called, so a failed send has been
// noted too.
bool SendStatement(const Value& hMysql, std::string_view statement) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection) return false;
  connection->Sent(statement);
  return mysql_send_query(connection->mysql.get(), statement.data(), statement.size()) == 0;
}

Value ReadStoredResult(const Value& hMysql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection) return Value(0);
  MYSQL* mysql = connection->mysql.get();
  // Null covers both a failed statement and one without rows; either way the observer gets -1 and
  // the caller gets 0. A result with no rows in it is not null and gets a handle.
  ResultOwner result(mysql_read_query_result(mysql) == 0 ? mysql_store_result(mysql) : nullptr);
  connection->ResultRead(result ? static_cast<std::int64_t>(mysql_num_rows(result.get())) : -1);
  if (!result) return Value(0);
  return AddResult(std::move(result), mysql);
}

}  // namespace kestrin::binding
