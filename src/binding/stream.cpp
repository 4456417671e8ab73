#include "binding/stream.hpp"

#include <cstdint>

#include "binding/handles.hpp"
#include "binding/structure.hpp"

namespace kestrin::binding {

namespace {

LiveConnection* StreamingConnection(const Value& hMysql) {
  LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  return connection && connection->stream ? connection : nullptr;
}

}  // namespace

StreamOpening OpenStream(const Value& hMysql, std::string_view sql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection || connection->Send(sql) != 0) return StreamOpening::kFailed;
  MYSQL* mysql = connection->mysql.get();
  connection->stream.reset(mysql_use_result(mysql));
  if (connection->stream) return StreamOpening::kOpened;
  return mysql_errno(mysql) ? StreamOpening::kFailed : StreamOpening::kNoResult;
}

bool StreamIsOpen(const Value& hMysql) {
  return StreamingConnection(hMysql) != nullptr;
}

Value StreamStructure(const Value& hMysql, bool case_sensitive) {
  LiveConnection* connection = StreamingConnection(hMysql);
  if (!connection) return Value::MakeArray();
  return ResultStructure(connection->stream.get(), BytesPerCharacter(connection->mysql.get()),
                         case_sensitive);
}

bool NextStreamRow(const Value& hMysql, RowView& out) {
  out = RowView();
  LiveConnection* connection = StreamingConnection(hMysql);
  if (!connection) return false;
  MYSQL_RES* stream = connection->stream.get();
  MYSQL_ROW cells = mysql_fetch_row(stream);
  if (!cells) {
    // The end frees the connection at once; a failure leaves the stream for the caller to see.
    if (mysql_errno(connection->mysql.get()) == 0) CloseStream(hMysql);
    return false;
  }
  connection->refused = false;
  out = RowView(cells, mysql_fetch_lengths(stream), mysql_num_fields(stream));
  return true;
}

void CloseStream(const Value& hMysql) {
  LiveConnection* connection = StreamingConnection(hMysql);
  if (!connection) return;
  const auto rows = static_cast<std::int64_t>(mysql_num_rows(connection->stream.get()));
  connection->stream.reset();
  connection->refused = false;
  connection->ResultRead(rows);
}

}  // namespace kestrin::binding
