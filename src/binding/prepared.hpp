// Server-side prepared statements (mysql_stmt_*): parameters sent in the binary protocol straight
// from Values, many rows sent in one bulk execution (MariaDB's array binding), and the rows of a
// result read one at a time as the connection's stream (binding/stream.hpp).
//
// A statement belongs to the connection it was prepared on: the connection owns it and closes it
// before itself, so a lost and replaced connection takes its statements with it, and a statement
// number never reaches another connection's statement. Numbers count up from 1 for the whole
// process and are never reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/client.hpp"
#include "binding/rows.hpp"
#include "binding/stream.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

// How a value goes to the server as a parameter.
enum class ParameterKind : std::uint8_t {
  kNull,       // undefined, Value::Null() and the empty date: SQL NULL
  kSigned,     // an integer in the int64 range
  kUnsigned,   // an integer above it, up to 2^64 - 1
  kDecimal,    // every other exact number, sent as its digits (DECIMAL)
  kDouble,     // a floating number
  kText,       // text: its bytes as they are, which a binary column keeps byte for byte
  kDate,       // a date
  kLogical,    // 1 or 0
  kNotFinite,  // NaN or an infinity, which SQL cannot hold: not sent
  kNoSqlForm,  // an array, hash, callback or object: not sent
};
ParameterKind KindOf(const Value& value);

// Prepares `sql` as a statement of the connection and gives its number; 0 when the connection is
// not live or is refused (a stream is open), or the server refused the text (the error is then on
// the connection).
std::uint64_t Prepare(const Value& hMysql, std::string_view sql);
// Whether statement `number` is prepared on the connection; false once it or the connection is
// closed.
bool IsPrepared(const Value& hMysql, std::uint64_t number);
// Its `?` parameters; 0 when it is not prepared.
std::size_t ParameterCount(const Value& hMysql, std::uint64_t number);
// Closes the statement, reading away the rest of its result first when that is the connection's
// stream. Nothing for a statement that is not prepared.
void CloseStatement(const Value& hMysql, std::uint64_t number);

// REQUIRES for the calls below: one value per parameter, none of kind kNotFinite or kNoSqlForm;
// each element of `rows` an array of such values.

// Executes the statement with `values` and reads away any rows it gives; `affected` gets the rows
// it matched or wrote (as AffectedRows of binding/statement_log.hpp counts them). False when the
// statement is not prepared, the connection is refused, or the execution failed (the error is
// then on the connection).
bool ExecuteStatement(const Value& hMysql, std::uint64_t number, const Value::Array& values,
                      std::int64_t& affected);
// Executes the statement with `values` and opens its result as the connection's stream.
StreamOpening OpenStatementStream(const Value& hMysql, std::uint64_t number,
                                  const Value::Array& values);
// Executes the statement once for every row. Where the client library and the server can, the
// rows go in bulk executions (one request for many rows, each execution all or nothing on a
// transactional table); a new one starts when the next row would make the request bigger than
// kBulkRequestBytes, or when a column's values change kind (a column of texts meeting a number,
// say; NULL fits every kind). Elsewhere (the embedded server's client library, servers without
// bulk execution, statements without parameters) each row is one execution. `affected` gets the
// rows written by the executions that succeeded. False at the first execution that failed (the
// rows after it are not sent; the error is on the connection), or when the statement is not
// prepared or the connection is refused.
bool ExecuteStatementBulk(const Value& hMysql, std::uint64_t number, const Value::Array& rows,
                          std::int64_t& affected);

// The size a bulk request stays under (unless one row alone is bigger): a quarter of the
// max_allowed_packet a MariaDB server that executes in bulk has by default (16 MiB), so that a
// server set lower still takes it, and big enough that a batch of ten thousand rows of a few
// hundred bytes goes in one request: every request waits for the server's answer.
inline constexpr std::size_t kBulkRequestBytes = std::size_t{4} << 20;

// A prepared statement: its client library handle, the buffers its parameters are sent from and
// those its result's rows are received into. Made and reached through the functions above.
class PreparedStatement {
 public:
  // A statement of `mysql` for `text`, not prepared yet; get() is null when the client library
  // could not make one.
  PreparedStatement(MYSQL* mysql, std::string text);
  ~PreparedStatement();
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  // Prepares the text on the server; 0 on success (the client library's status).
  int Prepare();
  MYSQL_STMT* get() const { return statement_.get(); }
  // The statement as prepared, for the statement log.
  const std::string& text() const { return text_; }
  std::size_t parameter_count() const { return binds_.size(); }

  // Binds one row of values for a plain execution. False when the client library refused them.
  bool BindRow(const Value::Array& values);
#if !KESTRIN_EMBEDDED
  // Binds rows [first, first + count) of `rows` for one bulk execution, the columns of the kinds
  // in `kinds` (kNull for a column without any other value in those rows). False when the client
  // library refused them.
  bool BindBulk(const Value::Array& rows, std::size_t first, std::size_t count,
                const std::vector<ParameterKind>& kinds);
  // Back to plain executions after a bulk one.
  void EndBulk();
#endif

  // After an execution that gave a result set: gets ready to receive its rows. False when the
  // client library refused (the error is then on the connection).
  bool OpenResult();
  // The open result's column descriptions; null when none is open.
  MYSQL_RES* result_metadata() const {
    return metadata_.get();
  }
  // The next row of the open result; false at its end and on a failure (the error is then on the
  // connection), which failed_reading() tells apart. The view is valid until the next call.
  bool NextRow(RowView& out);
  bool failed_reading() const {
    return failed_reading_;
  }
  // Ends the open result and any further results (a CALL's), reading away the rows not read
  // yet; gives the rows read.
  std::int64_t CloseResult();

 private:
  struct StatementCloser {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
  };
  struct MetadataFreer {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
  };
  struct Parameter;
  struct Column;
  // Points result column `column`'s bind at its buffer.
  void BindColumn(std::size_t column);
  // Points `bind` at `value`, sent as `kind`, with `parameter`'s buffers.
  static void Fill(MYSQL_BIND& bind, Parameter& parameter, const Value& value, ParameterKind kind);
#if !KESTRIN_EMBEDDED
  static my_bool FillBulkRow(void* data, MYSQL_BIND* binds, unsigned row);
#endif

  std::unique_ptr<MYSQL_STMT, StatementCloser> statement_;
  std::string text_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<Parameter> parameters_;
  // The rows of the bulk execution being sent.
  const Value::Array* bulk_rows_ = nullptr;
  std::size_t bulk_first_ = 0;
  std::vector<ParameterKind> bulk_kinds_;  // the kind of each column's values in those rows

  std::unique_ptr<MYSQL_RES, MetadataFreer> metadata_;
  std::vector<MYSQL_BIND> result_binds_;
  std::vector<Column> columns_;
  std::vector<char*> cells_;
  std::vector<unsigned long> lengths_;
  std::int64_t rows_read_ = 0;
  bool failed_reading_ = false;
};

// The statements of one connection, by number.
using PreparedStatements = std::unordered_map<std::uint64_t, std::unique_ptr<PreparedStatement>>;

}  // namespace kestrin::binding
