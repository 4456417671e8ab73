/*
 * Reads a result row by row as it arrives instead of storing it whole. The rows come either from a
 * text query, held in `stream`, or from a prepared statement, held in `statement_stream`, and the
 * functions here serve both. After OpenStream, NextStreamRow is called until it returns false;
 * reaching the end closes the stream, but after a failure the caller has to call CloseStream.
 */
#include "binding/stream.hpp"

#include <cstdint>
#include <utility>

#include "binding/handles.hpp"
#include "binding/structure.hpp"

namespace kestrin::binding {

namespace {

LiveConnection* StreamingConnection(const Value& hMysql) {
  LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  return connection && connection->Streaming() ? connection : nullptr;
}

}  // namespace

StreamOpening OpenStream(const Value& hMysql, std::string_view sql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection || connection->Send(sql) != 0) return StreamOpening::kFailed;
  MYSQL* mysql = connection->mysql.get();
  // The rows stay unread on the connection, which can take no other statement until they are all
  // fetched or the result is freed.
  connection->stream.reset(mysql_use_result(mysql));
  if (connection->stream) {
    ++connection->streams_opened;
    return StreamOpening::kOpened;
  }
  // A null result is normal for a statement without rows; only the error number separates that
  // from a failure.
  return mysql_errno(mysql) ? StreamOpening::kFailed : StreamOpening::kNoResult;
}

// The number changes with each text stream opened, so a caller that remembered 3 and now sees 4
// knows its own stream is gone. 0 means none is open.
std::uint64_t OpenStreamNumber(const Value& hMysql) {
  const LiveConnection* connection = StreamingConnection(hMysql);
  return connection ? connection->streams_opened : 0;
}

Value StreamStructure(const Value& hMysql, bool case_sensitive) {
  LiveConnection* connection = StreamingConnection(hMysql);
  if (!connection) return Value::MakeArray();
  MYSQL_RES* described = connection->stream ? connection->stream.get()
                                            : connection->statement_stream->result_metadata();
  return ResultStructure(described, BytesPerCharacter(connection->mysql.get()), case_sensitive);
}

bool NextStreamRow(const Value& hMysql, RowView& out) {
  out = RowView();
  LiveConnection* connection = StreamingConnection(hMysql);
  if (!connection) return false;
  bool failed = false;
  if (PreparedStatement* statement = connection->statement_stream) {
    if (statement->NextRow(out)) {
      connection->refused = false;
      return true;
    }
    failed = statement->failed_reading();
    // Ending the statement's result clears the error from the connection.
    if (failed) connection->KeepError(statement->get());
  } else {
    MYSQL_RES* stream = connection->stream.get();
    if (MYSQL_ROW cells = mysql_fetch_row(stream)) {
      connection->refused = false;
      out = RowView(cells, mysql_fetch_lengths(stream), mysql_num_fields(stream));
      return true;
    }
    // mysql_fetch_row returns null both at the end and on a lost connection, so the error number
    // decides which it was.
    failed = mysql_errno(connection->mysql.get()) != 0;
  }
  // The end frees the connection at once; a failure leaves the stream for the caller to see.
  if (!failed) CloseStream(hMysql);
  return false;
}

void CloseStream(const Value& hMysql) {
  LiveConnection* connection = StreamingConnection(hMysql);
  if (!connection) return;
  std::int64_t rows = 0;
  // The pointer is cleared before the result is closed, so the connection no longer refers to the
  // statement.
  if (PreparedStatement* statement = std::exchange(connection->statement_stream, nullptr)) {
    rows = statement->CloseResult();
  } else {
    // Must be read before the reset frees the result. For an unbuffered result it counts the rows
    // fetched so far: closing after 10 of 1000 reports 10.
    rows = static_cast<std::int64_t>(mysql_num_rows(connection->stream.get()));
    // Freeing the result also reads and discards the rows that are left, which can take long for a
    // large one.
    connection->stream.reset();
  }
  connection->refused = false;
  // Comes last, so the observer is told once the stream has been released.
  connection->ResultRead(rows);
}

}  // namespace kestrin::binding
