// What the test server received: its general query log (mysql.general_log), which the private
// server keeps as a table, so a test can check the statements a connection sent, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kestrin/value.hpp"

namespace kestrin::testing {

// A point in one connection's statement history; statements logged after it are "since" it.
struct StatementMark {
  std::size_t statements_before = 0;
};

// The server's id of a native connection (SELECT CONNECTION_ID() on it; that statement itself is
// logged, so take a mark afterwards).
long ConnectionId(const Value& hMysql);

StatementMark MarkStatements(long connection_id);

// The statements (command type 'Query') that the connection sent after `since`, in the order the
// server received them.
std::vector<std::string> StatementsOf(long connection_id, StatementMark since = {});

}  // namespace kestrin::testing
