// What the native layer tells a connection's observer about each statement sent on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "binding/client.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

// How a statement went to the server.
enum class SentAs : std::uint8_t {
  kText,     // a statement's text (mysql_real_query), COMMIT and ROLLBACK
  kPrepare,  // a statement prepared on the server
  kExecute,  // an execution of a prepared statement, with one row of values or many
};

struct StatementOutcome {
  std::string_view text;  // as sent; valid during the call only
  std::chrono::nanoseconds duration{0};
  std::int64_t rows = -1;           // rows of its result set; -1 when it gave none
  std::int64_t affected_rows = -1;  // rows matched or written; -1 with a result set or an error
  unsigned error = 0;               // the error number of a failure; 0 on success
  SentAs sent_as = SentAs::kText;
};
using StatementObserver = std::function<void(const StatementOutcome&)>;

// A statement whose result set is not read yet: it is told when it is.
struct PendingStatement {
  std::string text;
  std::chrono::steady_clock::time_point start;
  SentAs sent_as = SentAs::kText;
};

// Installs `observer` on the connection, replacing the one before (empty removes it). False when
// the handle is not live.
bool ObserveStatements(const Value& hMysql, StatementObserver observer);

// Rows the last statement on `mysql` matched (for an UPDATE) or affected; -1 after a failure.
std::int64_t AffectedRows(MYSQL* mysql);

}  // namespace kestrin::binding
