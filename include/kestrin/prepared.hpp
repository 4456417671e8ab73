/// @file
/// TKestrinStmt: a statement prepared on the server once and executed many times, its values sent
/// in the binary protocol beside the text (never written into it), many rows at once in the
/// server's bulk execution, its result read row by row as a TKestrinStream.
///
/// Life: TKestrinSrv::Prepare makes it and hands it to the caller, who owns it (std::unique_ptr);
/// it refers to its server object without keeping it alive. Close, or destroying it, ends it on
/// the server. The server's side of it belongs to a connection: after the server object has a new
/// connection (a lost connection replaced, ReConnect, End and New) the next call prepares it again
/// on the new one before it runs, so the object stays usable across reconnects.
///
/// Threads: a statement belongs to the thread of its server object and moves to another thread
/// only with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinSrv;
class TKestrinStream;

/// A server-side prepared statement, made by TKestrinSrv::Prepare.
///
/// Values: Execute, ExecuteBulk and Stream take the values that TKestrinSrv::Execute's `?`
/// placeholders take, one per `?` in order: Value::Null() and undefined as NULL, texts and bytes
/// as they are (a binary column keeps every byte), integers exact over the whole BIGINT and BIGINT
/// UNSIGNED range, other exact numbers (DECIMAL) with all their digits, floating numbers as
/// doubles, dates (the empty date as NULL), logicals as 1 or 0. A value count that differs from
/// ParamCount() is reported as InternalError::kPlaceholderCount and a NaN or infinite number as
/// kNoSqlNumber, with nothing sent; a value that has no SQL form (array, hash, callback, object)
/// throws kestrin::Error before anything is sent.
///
/// Errors go through the server object's error check like those of every other statement (the
/// server's error numbers, bOnError, the error handler), and its statements are in the server
/// object's statement log (as StatementKind::kPrepare and kExecute). While a stream is open on the
/// connection every call that would send is refused with kStreamOpen, and after the server
/// object's open transaction was lost with kTransactionLost (see TKestrinSrv's Transactions). A
/// call after an error works as before it.
///
/// Lost connections follow the server object's rule. Preparing and Stream are reads: when the
/// connection was lost and replaced they run again once on the new connection (the statement
/// prepared there first), and nothing is reported. Execute and ExecuteBulk are writes: the loss is
/// reported after reconnecting and they are not sent again, as they may have taken effect; the
/// next call prepares the statement on the new connection.
///
/// Threads: used by the thread of its server object only.
class TKestrinStmt {
 public:
  /// Closes the statement (see Close). Never throws.
  ~TKestrinStmt();
  TKestrinStmt(const TKestrinStmt&) = delete;             ///< Not copyable: holds a statement.
  TKestrinStmt& operator=(const TKestrinStmt&) = delete;  ///< Not copyable: holds a statement.

  /// @name Executing
  /// Running the statement with one row of values, with many, or for its result's rows.
  ///@{

  /// Executes the statement once with `aArgs` (an array of values, see above; undefined for a
  /// statement without `?`) and reads away any rows it gives. "L": true when the server ran it;
  /// false after reporting the failure. AffectedRows() then tells the rows it matched or wrote,
  /// and the server object's InsertId() the AUTO_INCREMENT value it generated.
  Value Execute(Value aArgs = {});
  /// Executes the statement once for each element of the array `aRows`, itself an array of values
  /// (see above), in as few requests as possible: on a MariaDB server the rows go in bulk
  /// executions of up to 4 MiB each, which the server runs as one statement apiece (all or
  /// nothing on a transactional table); a new one starts where a column's values change kind (a
  /// text meeting a number; NULL fits every kind). The embedded build, other servers and a
  /// statement without `?` execute row by row. An empty array sends nothing and is true.
  ///
  /// Every row is checked before anything is sent (kPlaceholderCount names the row, from 1). "L":
  /// true when every row ran; false after reporting the first failure, with the rows after it not
  /// sent. Rows of the executions before a failure stay written unless a transaction is rolled
  /// back: run it inside a transaction for all rows or none. AffectedRows() tells the rows written
  /// by the executions that succeeded. Throws kestrin::Error when `aRows` is not an array of
  /// arrays.
  Value ExecuteBulk(Value aRows = {});
  /// Executes the statement with `aArgs` (as Execute) and opens its result, received in the
  /// binary protocol, as a stream with the field access of TKestrinSrv::Stream's: the same values
  /// for the same columns. Returns the stream (owned by the caller; it refers to the server object
  /// without keeping it alive), or null when nothing was opened: the statement failed or was
  /// refused (reported) or gave no result set (kStreamWithoutRows). While the stream is open the
  /// connection refuses other statements, this one's included; Close or destroying this object
  /// ends the stream first.
  std::unique_ptr<TKestrinStream> Stream(Value aArgs = {});
  ///@}

  /// @name State
  /// Ending the statement, and what it and its last execution are.
  ///@{

  /// Ends the statement on the server; any stream of it is ended first (its rows read away).
  /// Afterwards every call reports kPreparedClosed. Does nothing the second time.
  void Close();
  /// Whether the statement is usable: true from Prepare until Close.
  bool IsOpen() const { return !closed_; }

  /// "N": the number of `?` the statement has.
  Value ParamCount() const { return Value(static_cast<long long>(parameters_)); }
  /// "N": the rows the last Execute matched (an UPDATE's WHERE, changed or not) or wrote, or the
  /// rows the last ExecuteBulk wrote in all its executions that succeeded; -1 after a failed
  /// Execute; 0 before the first.
  Value AffectedRows() const { return Value(static_cast<long long>(affected_)); }
  /// "C": the statement's text as prepared.
  const Value& cQuery() const { return cQuery_; }
  ///@}

 private:
  friend class TKestrinSrv;
  TKestrinStmt(const std::shared_ptr<TKestrinSrv>& server, Value cQuery);

  // The server object, or null after reporting kPreparedServerGone for `operation`.
  std::shared_ptr<TKestrinSrv> Server(std::string_view operation) const;
  // Prepares the statement on the server's connection unless it is prepared there already. False
  // after reporting the failure (kPreparedClosed after Close).
  bool Ready(TKestrinSrv& server);
  // Whether `values` can be sent, one per parameter; false after reporting why not. `row` (from 1)
  // names the row of a bulk in the report, 0 for none.
  bool Sendable(TKestrinSrv& server, const Value::Array& values, std::size_t row) const;

  std::weak_ptr<TKestrinSrv> server_;  // not owned: the statement never keeps its server alive
  Value cQuery_;
  Value hMysql_;              // the connection the statement is prepared on
  std::uint64_t number_ = 0;  // its number there; 0 when it is prepared nowhere
  std::size_t parameters_ = 0;
  std::int64_t affected_ = 0;
  bool closed_ = false;
};

}  // namespace kestrin
