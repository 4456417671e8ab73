#include "binding/streamed.hpp"

#include "binding/stream.hpp"
#include "kestrin/native.hpp"

namespace kestrin::binding {

StreamedRows::StreamedRows(const Value& hMysql, std::string_view statement)
    : hMysql_(hMysql), opened_(OpenStream(hMysql, statement) == StreamOpening::kOpened) {}

StreamedRows::~StreamedRows() {
  if (opened_) CloseStream(hMysql_);
}

bool StreamedRows::Next(RowView& row) {
  return opened_ && NextStreamRow(hMysql_, row);
}

bool StreamedRows::failed() const {
  return !opened_ || MYSQLGETERRNO(hMysql_).AsInt() != 0;
}

}  // namespace kestrin::binding
