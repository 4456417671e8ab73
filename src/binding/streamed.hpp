// A statement's rows read one at a time as the server sends them, none of them stored: memory
// stays that of one row whatever the result's size. The rows are the connection's stream
// (binding/stream.hpp) while they are read, so the connection refuses other statements meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/rows.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

class StreamedRows {
 public:
  // Runs `statement` on the connection `hMysql`; see ok().
  StreamedRows(const Value& hMysql, std::string_view statement);
  // Reads and drops the rows not read yet, so that the connection takes statements again.
  ~StreamedRows();
  StreamedRows(const StreamedRows&) = delete;
  StreamedRows& operator=(const StreamedRows&) = delete;

  // False when the statement failed or gave no rows; the failure is then on the connection.
  bool ok() const { return opened_; }
  // Reads the next row into `row` (valid until the next call). False after the last row and on
  // a failure, which failed() then tells.
  bool Next(RowView& row);
  // Whether reading stopped on a failure (a lost connection, say) rather than at the end.
  bool failed() const;

 private:
  Value hMysql_;
  bool opened_ = false;
  std::uint64_t number_ = 0;  // the stream's number (OpenStreamNumber), 0 when none was opened

  // Whether the stream these rows opened is still the connection's open one.
  bool Open() const;
};

}  // namespace kestrin::binding
