// The tables behind the native layer's handles. A handle is a small positive integer that names
// one live client connection or stored result; each is handed out once and never again, so a
// released handle can never reach a later object. Everything here stays inside src/binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/client.hpp"
#include "binding/prepared.hpp"
#include "binding/statement_log.hpp"
#include "kestrin/error.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

struct ConnectionCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ConnectionOwner = std::unique_ptr<MYSQL, ConnectionCloser>;
using ResultOwner = std::unique_ptr<MYSQL_RES, ResultFreer>;

// Reads lower_case_table_names on a connection just made: whether the server stores and
// compares table and database names as written (0). False when it cannot be read.
bool ReadNamesCaseSensitive(MYSQL* mysql);

struct LiveConnection {
  ConnectionOwner mysql;
  bool embedded = false;  // a connection to the in-process server
  // Told of every statement sent on the connection; empty (and never looked at) when unset.
  StatementObserver observer;
  std::unique_ptr<PendingStatement> pending;  // made only while a log listens
  // The unbuffered result being read, if any. While it is open the connection refuses every
  // call that would send to the server. Declared after `mysql`, so it is freed (the rest of its
  // rows read away) before the connection closes.
  ResultOwner stream;
  // The prepared statements made on the connection, closed before it (declared after `mysql`).
  PreparedStatements statements;
  // Statements closed while a stream was open: closing one tells the server, which waits until
  // the next call that sends.
  std::vector<std::unique_ptr<PreparedStatement>> statements_to_close;
  // The prepared statement (one of `statements`) whose result is being read as the connection's
  // stream, if any: the same refusal holds while it is open.
  PreparedStatement* statement_stream = nullptr;
  // How many streams have been opened on the connection: the open one's number, so that the
  // object of a stream that has ended cannot act on a later one.
  std::uint64_t streams_opened = 0;
  // A call was refused because of the stream: the error number and text say so until the
  // stream ends or gives its next row.
  bool refused = false;
  // The server stores and compares table and database names as written
  // (lower_case_table_names = 0), read once when the connection was made.
  bool names_case_sensitive = false;

  // The error of a prepared statement's call that failed, kept because what comes next (closing
  // the failed statement, ending its result) clears it from the connection: the error number and
  // text say it until the next call that sends. 0 when none is kept.
  unsigned kept_error = 0;
  std::string kept_error_text;

  // Whether a result is being read as the connection's stream, of a statement or a prepared one.
  bool Streaming() const { return stream || statement_stream; }
  // Keeps the error of `statement`'s last call as the connection's (kept_error): its own,
  // or the connection's when the client library noted it there only (a connection lost while
  // rows were read).
  void KeepError(MYSQL_STMT* statement) {
    const bool own = mysql_stmt_errno(statement) != 0;
    kept_error = own ? mysql_stmt_errno(statement) : mysql_errno(mysql.get());
    kept_error_text = own ? mysql_stmt_error(statement) : mysql_error(mysql.get());
  }
  // The connection's error number and text, a kept error first.
  unsigned ErrorNumber() const { return kept_error != 0 ? kept_error : mysql_errno(mysql.get()); }
  const char* ErrorText() const {
    return kept_error != 0 ? kept_error_text.c_str() : mysql_error(mysql.get());
  }
  // Whether the session's sql_mode holds ANSI_QUOTES, as last read (AnsiQuotes); unset until
  // then, and again after a statement that may have changed it.
  std::optional<bool> ansi_quotes;

  // Makes `database` the current one; 0 on success. Failures leave their error on the
  // connection, also on an embedded one (where mysql_select_db reports none).
  int SelectDatabase(std::string_view database) const;

  // Sends `text` as mysql_real_query does (returning its status) and tells the observer: at
  // once for a failure or a statement without a result set, otherwise when the result is read.
  int Send(std::string_view text);
  // Forgets what was read of the session's sql_mode (ansi_quotes) when `text`, about to run, may
  // change it.
  void ForgetChangedSqlMode(std::string_view text);
  // Runs `call` (preparing or executing a prepared statement of `text`; 0 on success) and tells
  // the observer as Send does; `has_result` says, after a successful call, whether a result set
  // is left to read.
  template <typename Call, typename HasResult>
  int RunPrepared(std::string_view text, SentAs sent_as, Call call, HasResult has_result) {
    if (sent_as == SentAs::kExecute) ForgetChangedSqlMode(text);
    if (!observer) return call();
    if (pending) ResultRead(-1);  // its result was never read
    const auto start = std::chrono::steady_clock::now();
    const int status = call();
    if (status == 0 && has_result()) {
      pending =
          std::make_unique<PendingStatement>(PendingStatement{std::string(text), start, sent_as});
    } else {
      Tell(text, start, -1, sent_as);
    }
    return status;
  }
  // The result of the statement sent last was read: `rows` rows, or -1 when reading failed.
  void ResultRead(std::int64_t rows);
  // Runs `call` (COMMIT, ROLLBACK: calls that send a statement of their own), told to the
  // observer as `text`; true when the call succeeded.
  template <typename Call>
  bool RunNamed(std::string_view text, Call call) {
    if (!observer) return call(mysql.get()) == 0;
    const auto start = std::chrono::steady_clock::now();
    const bool succeeded = call(mysql.get()) == 0;
    Tell(text, start, -1, SentAs::kText);
    return succeeded;
  }

 private:
  void Tell(std::string_view text, std::chrono::steady_clock::time_point start, std::int64_t rows,
            SentAs sent_as);
};

// The error number and text of a call refused while a stream is open.
inline constexpr auto kStreamOpenError = static_cast<unsigned>(InternalError::kStreamOpen);
inline constexpr std::string_view kStreamOpenText =
    "a streamed result is open on this connection: read it to the end or close it first";

// Asks for the memory of `row`, which a walk in order fetches next, while the current one is used:
// the rows of a stored result lie one after the other, and only their first bytes can be reached
// without waiting for memory.
inline void PrefetchRow(MYSQL_ROW_OFFSET row) {
  if (row) {
    const char* ahead = reinterpret_cast<const char*>(row);
    for (std::size_t offset = 0; offset < 512; offset += 64) __builtin_prefetch(ahead + offset);
  }
}
// The same for the row at the result's cursor.
inline void PrefetchNextRow(MYSQL_RES* result) {
  PrefetchRow(mysql_row_tell(result));
}

// A stored result with a row index, so that placing the row cursor costs the same on every row
// (the client library's own seek walks the row list from the start). The index is built by the
// first move that needs it: a walk from the first row in order never does.
class StoredResult {
 public:
  StoredResult(ResultOwner result, unsigned bytes_per_character)
      : result_(std::move(result)),
        bytes_per_character_(bytes_per_character),
        row_count_(mysql_num_rows(result_.get())),
        field_count_(mysql_num_fields(result_.get())) {}

  MYSQL_RES* get() const { return result_.get(); }
  // Shares the ownership of the result's rows: they stay in memory while the returned pointer
  // lives, also after the handle was released.
  std::shared_ptr<const void> Share() const { return result_; }
  // Maximum bytes per character of the connection's character set when the result was made.
  unsigned bytes_per_character() const { return bytes_per_character_; }
  // A stored result's counts never change, so they are read once.
  std::uint64_t row_count() const { return row_count_; }
  unsigned field_count() const { return field_count_; }
  // Places the row cursor on the 0-based `row`; a row outside the result leaves no current row.
  void Seek(std::int64_t row);
  // Places the cursor on the 0-based `row` (REQUIRES: row < row_count()) and fetches it, asking
  // for the memory of the row after it; null when the client library gives no row.
  MYSQL_ROW FetchAt(std::int64_t row) {
    MYSQL_RES* result = result_.get();
    if (last_offset_ != nullptr && row == last_row_ + 1 && last_offset_->next != nullptr &&
        mysql_row_tell(result) == last_offset_->next) {
      // The row after the one fetched last, where the cursor stands: the walk in order.
      last_row_ = row;
      last_offset_ = last_offset_->next;
    } else {
      Seek(row);
    }
    MYSQL_ROW cells = mysql_fetch_row(result);
    // Seek left the cursor on `row`, whose successor is now the cursor.
    if (cells && last_offset_ != nullptr) PrefetchRow(last_offset_->next);
    return cells;
  }
  // The lengths of the 0-based `row` when it is the row fetched last and the cursor has not moved
  // since; null otherwise.
  const unsigned long* FetchedLengths(std::int64_t row) const;

 private:
  void BuildRowIndex();

  std::shared_ptr<MYSQL_RES> result_;
  unsigned bytes_per_character_;
  std::uint64_t row_count_;
  unsigned field_count_;
  std::vector<MYSQL_ROW_OFFSET> row_offsets_;
  bool indexed_ = false;
  // The row Seek placed the cursor on last (null: none). While the cursor stands on it, or on the
  // row after it (it was fetched), that row is reached without the index.
  std::int64_t last_row_ = -1;
  MYSQL_ROW_OFFSET last_offset_ = nullptr;
};

// The handle number a Value names: its integer when it is a positive number, else 0.
std::int64_t HandleNumber(const Value& handle);

// The live object behind a handle, or null when the handle is not live.
LiveConnection* FindConnection(std::int64_t handle);
StoredResult* FindResult(std::int64_t handle);
// The connection behind a handle for a call that sends to the server: null when the handle is not
// live, and also while a stream is open on it (the refusal is then noted on the connection).
LiveConnection* FindIdleConnection(const Value& handle);
inline MYSQL* FindMysql(const Value& handle) {
  LiveConnection* connection = FindIdleConnection(handle);
  return connection ? connection->mysql.get() : nullptr;
}
// The connection behind a handle for a call that sends nothing (escaping, counts, errors).
inline MYSQL* FindLocalMysql(const Value& handle) {
  LiveConnection* connection = FindConnection(HandleNumber(handle));
  return connection ? connection->mysql.get() : nullptr;
}
inline StoredResult* FindResult(const Value& handle) {
  return FindResult(HandleNumber(handle));
}

// Maximum bytes per character of the connection's character set.
unsigned BytesPerCharacter(MYSQL* mysql);

// Takes ownership and returns the new handle.
Value AddConnection(LiveConnection connection);
Value AddResult(ResultOwner result, MYSQL* made_on);
// Closes or frees the object behind a live handle; does nothing for any other handle.
void ReleaseConnection(std::int64_t handle);
void ReleaseResult(std::int64_t handle);

// Number of live connections (of every kind, or embedded ones only).
std::size_t LiveConnectionCount();
std::size_t LiveEmbeddedConnectionCount();
// Frees every result and closes every connection: the library is about to end.
void ReleaseAllHandles();
// Makes the tables now. An object made afterwards is destroyed before them at exit, so it may
// still call ReleaseAllHandles from its destructor.
void PrepareHandleTables();

}  // namespace kestrin::binding
