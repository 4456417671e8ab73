#include "binding/streamed.hpp"

#include "binding/handles.hpp"

namespace kestrin::binding {

StreamedRows::StreamedRows(const Value& hMysql, std::string_view statement)
    : mysql_(FindMysql(hMysql)) {
  if (mysql_ && mysql_real_query(mysql_, statement.data(), statement.size()) == 0) {
    result_ = mysql_use_result(mysql_);
  }
}

StreamedRows::~StreamedRows() {
  if (result_) mysql_free_result(result_);
}

bool StreamedRows::Next(RowView& row) {
  if (!result_) return false;
  MYSQL_ROW cells = mysql_fetch_row(result_);
  if (!cells) return false;
  row = RowView(cells, mysql_fetch_lengths(result_), mysql_num_fields(result_));
  return true;
}

bool StreamedRows::failed() const {
  return !result_ || mysql_errno(mysql_) != 0;
}

}  // namespace kestrin::binding
