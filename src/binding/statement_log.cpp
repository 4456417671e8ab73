/*
 * Sends statements and tells a connection's observer how each one went. A statement without a
 * result set is told as soon as it returns; one with rows waits in `pending` until ResultRead
 * brings the row count. At most one statement waits at a time, so code that reads or drops a
 * result has to call ResultRead.
 */
#include "binding/statement_log.hpp"

#include <cstdlib>
#include <utility>

#include "binding/handles.hpp"
#include "binding/session_reading.hpp"

namespace kestrin::binding {

std::int64_t AffectedRows(MYSQL* mysql) {
  // Without CLIENT_FOUND_ROWS the count of an UPDATE leaves out the rows that already held the
  // new values; its info line has the matched count ("Rows matched: 3  Changed: 1 ...").
  constexpr std::string_view kMatched = "Rows matched: ";
  // For "Rows matched: 3  Changed: 1" the number starts after the 14-character prefix and strtoll
  // stops at the next space, giving 3.
  if (const char* info = mysql_info(mysql); info && std::string_view(info).starts_with(kMatched))
    return std::strtoll(info + kMatched.size(), nullptr, 10);
  const my_ulonglong affected = mysql_affected_rows(mysql);
  return affected == static_cast<my_ulonglong>(-1) ? -1 : static_cast<std::int64_t>(affected);
}

bool ObserveStatements(const Value& hMysql, StatementObserver observer) {
  LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  if (!connection) return false;
  connection->observer = std::move(observer);
  // A statement sent under the previous observer is dropped, not told to the new one.
  connection->pending.reset();
  return true;
}

void LiveConnection::Tell(std::string_view text, std::chrono::steady_clock::time_point start,
                          std::int64_t rows, SentAs sent_as) {
  StatementOutcome outcome;
  outcome.text = text;
  outcome.sent_as = sent_as;
  // For a statement with rows this includes the time until they were read, not just the server's
  // answer.
  outcome.duration = std::chrono::steady_clock::now() - start;
  outcome.error = ErrorNumber();
  outcome.rows = outcome.error ? -1 : rows;
  if (!outcome.error && rows < 0 && sent_as != SentAs::kPrepare)
    outcome.affected_rows = AffectedRows(mysql.get());
  // A copy: the observer may replace itself while it runs.
  const StatementObserver told = observer;
  told(outcome);
}

// Runs before the statement is sent, whether or not it then succeeds; at worst the mode is read
// once more.
void LiveConnection::ForgetChangedSqlMode(std::string_view text) {
  if (ansi_quotes && MayChangeSqlMode(text)) ansi_quotes.reset();
}

int LiveConnection::Send(std::string_view text) {
  ForgetChangedSqlMode(text);
  if (!observer) return mysql_real_query(mysql.get(), text.data(), text.size());
  // Has to come before the new query, which would overwrite the counts that Tell reads from the
  // connection.
  if (pending) ResultRead(-1);  // its result was never read
  const auto start = std::chrono::steady_clock::now();
  const int status = mysql_real_query(mysql.get(), text.data(), text.size());
  if (status == 0 && mysql_field_count(mysql.get()) > 0) {
    // The text is copied because the caller's view may be gone by the time the result is read.
    pending = std::make_unique<PendingStatement>(
        PendingStatement{std::string(text), start, SentAs::kText});
  } else {
    Tell(text, start, -1, SentAs::kText);
  }
  return status;
}

void LiveConnection::ResultRead(std::int64_t rows) {
  if (!pending) return;
  // Taken out of `pending` first, so an observer that causes another ResultRead cannot have the
  // same statement told twice. The local also keeps the text alive during the call.
  const std::unique_ptr<PendingStatement> statement = std::move(pending);
  if (observer) Tell(statement->text, statement->start, rows, statement->sent_as);
}

}  // namespace kestrin::binding
