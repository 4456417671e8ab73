#include "tests/support/statement_log.hpp"

#include <stdexcept>
#include <string_view>

#include "kestrin/native.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {
namespace {

// The log is a CSV table: a scan returns its rows in the order they were written, and one
// connection's statements are written one after the other, so no ORDER BY is needed (and
// event_time alone could tie).
Rows LoggedStatements(std::string_view select_list, long connection_id) {
  return RunAdmin("SELECT " + std::string(select_list) +
                  " FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = " +
                  std::to_string(connection_id));
}

}  // namespace

long ConnectionId(const Value& hMysql) {
  constexpr std::string_view kQuery = "SELECT CONNECTION_ID()";
  if (MYSQLQUERY(hMysql, kQuery, kQuery.size()).AsInt() != 0) {
    throw std::runtime_error("cannot read the connection id: " + MYSQLERROR(hMysql).Text());
  }
  const Value result = MYSQLSTORERESULT(hMysql);
  const Value row = MYSQLFETCHROW(result);
  MYSQLFREERESULT(result);
  if (row.Len() != 1 || !row[0].IsText()) {
    throw std::runtime_error("cannot read the connection id: " + MYSQLERROR(hMysql).Text());
  }
  return std::stol(row[0].Text());
}

StatementMark MarkStatements(long connection_id) {
  return StatementMark{std::stoul(LoggedStatements("COUNT(*)", connection_id).at(0).at(0))};
}

std::vector<std::string> StatementsOf(long connection_id, StatementMark since) {
  const Rows rows = LoggedStatements("argument", connection_id);
  std::vector<std::string> statements;
  for (std::size_t i = since.statements_before; i < rows.size(); ++i) {
    statements.push_back(rows[i].at(0));
  }
  return statements;
}

}  // namespace kestrin::testing
