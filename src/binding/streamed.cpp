/*
 * Runs a statement as its connection's stream and keeps that stream's number, so that reading and
 * closing here leave alone a stream opened later on the same connection.
 */
#include "binding/streamed.hpp"

#include "binding/stream.hpp"
#include "kestrin/native.hpp"

namespace kestrin::binding {

StreamedRows::StreamedRows(const Value& hMysql, std::string_view statement)
    : hMysql_(hMysql), opened_(OpenStream(hMysql, statement) == StreamOpening::kOpened) {
  if (opened_) number_ = OpenStreamNumber(hMysql);
}

StreamedRows::~StreamedRows() {
  if (Open()) CloseStream(hMysql_);
}

bool StreamedRows::Open() const {
  return opened_ && OpenStreamNumber(hMysql_) == number_;
}

bool StreamedRows::Next(RowView& row) {
  return Open() && NextStreamRow(hMysql_, row);
}

bool StreamedRows::failed() const {
  // The error number belongs to the connection, so it answers for these rows only until another
  // call there changes it.
  return !opened_ || MYSQLGETERRNO(hMysql_).AsInt() != 0;
}

}  // namespace kestrin::binding
