// Tested by tests/server/prepared_test.cpp.
#include "binding/prepared.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <utility>

#include "binding/handles.hpp"
#include "binding/statement_log.hpp"

namespace kestrin::binding {

// The client library keeps addresses into this struct between binding and executing, so it must
// not move in that time. Prepare sizes the vector once, and Fill writes the union member that fits
// the kind just before it is used.
struct PreparedStatement::Parameter {
  union {
    long long integer;
    double floating;
    MYSQL_TIME date;
    signed char logical;
  };
  std::string digits;  // the text of a decimal
  unsigned long length = 0;
  char indicator = 0;  // NULL or not, in a bulk execution

  // The anonymous union needs one member to start with; the date is zeroed here and Fill replaces
  // it.
  Parameter() : date{} {}
};

// The receiving side of one result column. The length is the value's full length even when the
// buffer was too small for it, which is how NextRow notices that it must fetch the value again.
struct PreparedStatement::Column {
  std::vector<char> buffer;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

namespace {

// A text of no bytes still needs an address: the client library sends a parameter whose buffer is
// null as NULL.
char kNoBytes[] = "";

// The first buffer a result column gets, grown when a longer value comes: a column's declared
// length may be gigabytes (LONGTEXT), most values are short.
constexpr std::size_t kSmallestColumnBuffer = 64;
constexpr std::size_t kLargestFirstColumnBuffer = 1024;

// Whether `value` goes as NULL (KindOf gives kNull).
bool SentAsNull(const Value& value) {
  return value.IsUndefined() || (value.IsDate() && value.AsDate().IsEmpty());
}

// Parses the digits as a uint64. 18446744073709551615 fits, 18446744073709551616 is out of range,
// and a minus sign or a decimal point fails because parsing does not reach the end. On failure
// `value` keeps what it held.
bool FitsUnsigned(const Number& number, std::uint64_t& value) {
  const std::string digits = number.Digits();
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

enum_field_types TypeOf(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::kSigned:
    case ParameterKind::kUnsigned:
      return MYSQL_TYPE_LONGLONG;
    case ParameterKind::kDecimal:
      return MYSQL_TYPE_NEWDECIMAL;
    case ParameterKind::kDouble:
      return MYSQL_TYPE_DOUBLE;
    case ParameterKind::kDate:
      return MYSQL_TYPE_DATE;
    case ParameterKind::kLogical:
      return MYSQL_TYPE_TINY;
    case ParameterKind::kNull:
      return MYSQL_TYPE_NULL;
    // Texts. The kinds that are not sent would land here too, which the precondition in
    // prepared.hpp rules out.
    default:
      return MYSQL_TYPE_STRING;
  }
}

// Takes a null connection, so callers can pass on the outcome of a connection lookup unchecked and
// test just the statement.
PreparedStatement* FindIn(LiveConnection* connection, std::uint64_t number) {
  if (!connection) return nullptr;
  const auto found = connection->statements.find(number);
  return found != connection->statements.end() ? found->second.get() : nullptr;
}

// The results a CALL sends after its first (one per SELECT in it, and its own status), read away.
void FinishResults(MYSQL_STMT* statement) {
  // Each result is freed before the next is asked for, since the connection cannot move on while
  // rows are pending. An error among these later results ends the loop and is not reported to the
  // caller.
  while (mysql_more_results(statement->mysql) && mysql_stmt_next_result(statement) == 0)
    mysql_stmt_free_result(statement);
}

// One execution of the statement as bound, told to the connection's observer. 0 on success.
int Run(LiveConnection& connection, PreparedStatement& statement) {
  MYSQL_STMT* handle = statement.get();
  // The second function tells whether the execution gave a result set. It looks at the number of
  // columns, so a SELECT that finds no row still counts as one.
  return connection.RunPrepared(
      statement.text(), SentAs::kExecute, [handle] { return mysql_stmt_execute(handle); },
      [handle] { return mysql_stmt_field_count(handle) > 0; });
}

// Reads away the rows of the result an execution gave, counting them for the observer. False
// when reading failed (the error is then kept on the connection).
bool ReadAway(LiveConnection& connection, PreparedStatement& statement) {
  // If opening fails, the loop is skipped but CloseResult below still runs, so that the pending
  // rows do not block the next statement.
  bool read = statement.OpenResult();
  RowView row;
  while (read && statement.NextRow(row)) {
  }
  read = read && !statement.failed_reading();
  // Done before CloseResult, whose further client library calls could replace the statement's
  // error.
  if (!read) connection.KeepError(statement.get());
  const std::int64_t rows = statement.CloseResult();
  connection.ResultRead(read ? rows : -1);
  return read;
}

// Runs the statement as bound and reads away what it gives; `affected` as ExecuteStatement.
bool RunToEnd(LiveConnection& connection, PreparedStatement& statement, std::int64_t& affected) {
  if (Run(connection, statement) != 0) return false;
  if (mysql_stmt_field_count(statement.get()) > 0) return ReadAway(connection, statement);
  // Read before FinishResults, which moves the connection on to later results and their own
  // counts. When the statement gave rows instead, `affected` is left as the caller set it.
  affected = AffectedRows(connection.mysql.get());
  FinishResults(statement.get());
  return true;
}

#if !KESTRIN_EMBEDDED
// The bytes a value takes in a bulk request, its indicator byte included.
std::size_t RequestBytes(const Value& value, ParameterKind kind) {
  constexpr std::size_t kLengthPrefix = 9;  // at most, before a text's bytes
  // An upper estimate for splitting batches, not an exact size: a text of 5 bytes counts as 1 + 9
  // + 5 = 15, an integer as 9 and a NULL as its indicator byte alone. A row of these three counts
  // as 25.
  switch (kind) {
    case ParameterKind::kSigned:
    case ParameterKind::kUnsigned:
    case ParameterKind::kDouble:
      return 1 + 8;
    case ParameterKind::kDate:
      // A length byte, two bytes of year, one of month and one of day.
      return 1 + 5;
    case ParameterKind::kLogical:
      return 1 + 1;
    case ParameterKind::kText:
      return 1 + kLengthPrefix + value.Len();
    case ParameterKind::kDecimal:
      return 1 + kLengthPrefix + value.Num().Digits().size();
    default:
      return 1;
  }
}
#endif

bool BulkSupported(MYSQL* mysql) {
#if KESTRIN_EMBEDDED
  // The embedded server's client library has no array binding, also for remote servers.
  static_cast<void>(mysql);
  return false;
#else
  // Both start at 0, so a server whose capabilities cannot be read counts as one without bulk
  // execution.
  unsigned long capabilities = 0;
  unsigned long extended = 0;
  mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
  mariadb_get_infov(mysql, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
  // A MariaDB server leaves the CLIENT_MYSQL bit unset. Its extended capabilities are the upper
  // half of a 64-bit set and are handed out on their own, hence the shift of the flag by 32.
  return (capabilities & CLIENT_MYSQL) == 0 &&
         (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
#endif
}

}  // namespace

// The order of the tests matters: text comes first, so an empty text stays a text and does not
// become NULL, and the empty date is caught as NULL before the test for dates.
ParameterKind KindOf(const Value& value) {
  if (value.IsText()) return ParameterKind::kText;
  if (SentAsNull(value)) return ParameterKind::kNull;
  if (value.IsLogical()) return ParameterKind::kLogical;
  if (value.IsDate()) return ParameterKind::kDate;
  if (!value.IsNumber()) return ParameterKind::kNoSqlForm;
  const Number& number = value.Num();
  // Only a floating value can be NaN or infinite.
  if (number.IsFloating()) {
    return number.IsFinite() ? ParameterKind::kDouble : ParameterKind::kNotFinite;
  }
  if (number.IsIntegral()) {
    // Going to int64 and back gives the same number just when it fits. 9223372036854775808 (2^63)
    // does not, and becomes kUnsigned below; 2^64 and -9223372036854775809 fit neither type and go
    // as decimals, as does 12.5, which is not integral.
    if (Number::Integer(number.AsInt64()) == number) return ParameterKind::kSigned;
    std::uint64_t unused = 0;
    if (!number.IsNegative() && FitsUnsigned(number, unused)) return ParameterKind::kUnsigned;
  }
  return ParameterKind::kDecimal;
}

// mysql_stmt_init may give null, which Prepare() does not check; the caller tests get() first.
PreparedStatement::PreparedStatement(MYSQL* mysql, std::string text)
    : statement_(mysql_stmt_init(mysql)), text_(std::move(text)) {}

// Defined here because the vectors' elements, Parameter and Column, are complete types only in
// this file.
PreparedStatement::~PreparedStatement() = default;

int PreparedStatement::Prepare() {
  MYSQL_STMT* statement = statement_.get();
  if (mysql_stmt_prepare(statement, text_.data(), text_.size()) != 0) return 1;
  const unsigned count = mysql_stmt_param_count(statement);
  // The size of binds_ is also what parameter_count() reports, so it stays 0 until the server has
  // accepted the text.
  binds_.assign(count, MYSQL_BIND{});
  parameters_.resize(count);
  return 0;
}

// Only addresses go into the bind: the parameter, and for a text the value itself, must stay alive
// and unchanged until the execution is over. Serves both a plain row and each row of a bulk
// execution.
void PreparedStatement::Fill(MYSQL_BIND& bind, Parameter& parameter, const Value& value,
                             ParameterKind kind) {
  bind.buffer_type = TypeOf(kind);
  bind.length = &parameter.length;
  // Reset each time, because the same bind may have carried an unsigned value in the execution
  // before.
  bind.is_unsigned = 0;
  auto point = [&](void* buffer, std::size_t length) {
    bind.buffer = buffer;
    bind.buffer_length = static_cast<unsigned long>(length);
    parameter.length = static_cast<unsigned long>(length);
  };
  switch (kind) {
    case ParameterKind::kSigned:
      parameter.integer = value.AsInt();
      point(&parameter.integer, sizeof parameter.integer);
      break;
    case ParameterKind::kUnsigned: {
      std::uint64_t unsigned_value = 0;
      FitsUnsigned(value.Num(), unsigned_value);
      // The bits are kept and is_unsigned tells how to read them: 2^64 - 1 is stored as -1 and
      // still arrives as 18446744073709551615.
      parameter.integer = static_cast<long long>(unsigned_value);
      bind.is_unsigned = 1;
      point(&parameter.integer, sizeof parameter.integer);
      break;
    }
    case ParameterKind::kDecimal:
      // Kept in the parameter because the bind holds just a pointer to the digits, which must
      // outlast this call.
      parameter.digits = value.Num().Digits();
      point(parameter.digits.data(), parameter.digits.size());
      break;
    case ParameterKind::kDouble:
      parameter.floating = value.AsDouble();
      point(&parameter.floating, sizeof parameter.floating);
      break;
    case ParameterKind::kText: {
      const std::string_view bytes = value.View();
      // The client library only reads from a parameter's buffer, so casting the const away changes
      // nothing in the value.
      point(bytes.empty() ? kNoBytes : const_cast<char*>(bytes.data()), bytes.size());
      break;
    }
    case ParameterKind::kDate: {
      const Date::Ymd ymd = value.AsDate().ToYmd();
      // Clears the time, fraction and sign fields, which a DATE does not use.
      parameter.date = MYSQL_TIME{};
      parameter.date.year = static_cast<unsigned>(ymd.year);
      parameter.date.month = static_cast<unsigned>(ymd.month);
      parameter.date.day = static_cast<unsigned>(ymd.day);
      parameter.date.time_type = MYSQL_TIMESTAMP_DATE;
      point(&parameter.date, sizeof parameter.date);
      break;
    }
    case ParameterKind::kLogical:
      parameter.logical = value.AsBool() ? 1 : 0;
      point(&parameter.logical, sizeof parameter.logical);
      break;
    default:
      point(nullptr, 0);
      break;
  }
}

// Reads one value per bind without checking the size of `values`; a shorter array would be read
// past its end. The kind is worked out for each execution, so a parameter may be a number in one
// and a text in the next.
bool PreparedStatement::BindRow(const Value::Array& values) {
  if (binds_.empty()) return true;
  for (std::size_t k = 0; k < binds_.size(); ++k)
    Fill(binds_[k], parameters_[k], values[k], KindOf(values[k]));
  return mysql_stmt_bind_param(statement_.get(), binds_.data()) == 0;
}

#if !KESTRIN_EMBEDDED
bool PreparedStatement::BindBulk(const Value::Array& rows, std::size_t first, std::size_t count,
                                 const std::vector<ParameterKind>& kinds) {
  // Only the address of `rows` is kept, and FillBulkRow reads through it while the statement
  // executes. The array must therefore stay as it is until EndBulk.
  bulk_rows_ = &rows;
  bulk_first_ = first;
  bulk_kinds_ = kinds;
  for (std::size_t k = 0; k < binds_.size(); ++k) {
    MYSQL_BIND& bind = binds_[k];
    // Clears what an earlier execution left in the bind; the buffer is set row by row in
    // FillBulkRow.
    bind = MYSQL_BIND{};
    // A column of nothing but NULL still needs a type; its indicators say NULL.
    bind.buffer_type = kinds[k] == ParameterKind::kNull ? MYSQL_TYPE_STRING : TypeOf(kinds[k]);
    bind.is_unsigned = kinds[k] == ParameterKind::kUnsigned ? 1 : 0;
    bind.length = &parameters_[k].length;
    bind.u.indicator = &parameters_[k].indicator;
  }
  MYSQL_STMT* statement = statement_.get();
  const auto size = static_cast<unsigned>(count);
  // The client library asks for each row in turn (FillBulkRow): the rows are sent from the
  // values themselves, never copied into arrays first.
  const auto callback = reinterpret_cast<const void*>(&FillBulkRow);
  // The first attribute that is refused ends the chain. EndBulk is still needed then, as the
  // earlier ones are already set.
  return mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &size) == 0 &&
         mysql_stmt_attr_set(statement, STMT_ATTR_CB_USER_DATA, this) == 0 &&
         mysql_stmt_attr_set(statement, STMT_ATTR_CB_PARAM, callback) == 0 &&
         mysql_stmt_bind_param(statement, binds_.data()) == 0;
}

// Called by the client library during mysql_stmt_execute, with `row` counted from 0 within the
// batch: with bulk_first_ at 300, row 2 is rows[302]. The same parameters serve row after row, as
// each row is written into the request before the next is asked for.
my_bool PreparedStatement::FillBulkRow(void* data, MYSQL_BIND* binds, unsigned row) {
  auto* self = static_cast<PreparedStatement*>(data);
  const Value::Array& values = (*self->bulk_rows_)[self->bulk_first_ + row].Elements();
  for (std::size_t k = 0; k < self->binds_.size(); ++k) {
    Parameter& parameter = self->parameters_[k];
    // Every other value of the column is of the column's kind.
    if (SentAsNull(values[k])) {
      parameter.indicator = STMT_INDICATOR_NULL;
    } else {
      // Set for each value, since the indicator may still say NULL from the row before.
      parameter.indicator = STMT_INDICATOR_NONE;
      Fill(binds[k], parameter, values[k], self->bulk_kinds_[k]);
    }
    binds[k].u.indicator = &parameter.indicator;
  }
  return 0;
}

// Must follow each BindBulk, also a failed one. Otherwise the next plain execution would still run
// as an array execution and call back for rows that may be gone.
void PreparedStatement::EndBulk() {
  MYSQL_STMT* statement = statement_.get();
  const unsigned none = 0;
  mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &none);
  mysql_stmt_attr_set(statement, STMT_ATTR_CB_PARAM, nullptr);
  mysql_stmt_attr_set(statement, STMT_ATTR_CB_USER_DATA, nullptr);
  bulk_rows_ = nullptr;
}
#endif

bool PreparedStatement::OpenResult() {
  MYSQL_STMT* statement = statement_.get();
  // Null when the statement gave no result set or the client library failed; then no binds are
  // made.
  metadata_.reset(mysql_stmt_result_metadata(statement));
  if (!metadata_) return false;
  const unsigned count = mysql_num_fields(metadata_.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(metadata_.get());
  // All vectors get their final size before the loop, because the binds point into columns_ and a
  // later reallocation would leave them dangling.
  columns_.assign(count, Column{});
  result_binds_.assign(count, MYSQL_BIND{});
  cells_.assign(count, nullptr);
  lengths_.assign(count, 0);
  for (unsigned k = 0; k < count; ++k) {
    // A declared length of 11 gives 64 bytes, 255 gives 255, and 4294967295 gives 1024. The buffer
    // is sized before BindColumn takes its address.
    columns_[k].buffer.resize(std::clamp<std::size_t>(fields[k].length, kSmallestColumnBuffer,
                                                      kLargestFirstColumnBuffer));
    BindColumn(k);
  }
  rows_read_ = 0;
  failed_reading_ = false;
  return mysql_stmt_bind_result(statement, result_binds_.data()) == 0;
}

// Must be called again whenever the buffer was resized, as its address and size are copied into
// the bind.
void PreparedStatement::BindColumn(std::size_t column) {
  // Every value comes as the text the client library makes of it, the text the text protocol
  // sends: the stream converts both alike.
  Column& received = columns_[column];
  MYSQL_BIND& bind = result_binds_[column];
  bind.buffer_type = MYSQL_TYPE_STRING;
  bind.buffer = received.buffer.data();
  bind.buffer_length = static_cast<unsigned long>(received.buffer.size());
  bind.length = &received.length;
  bind.is_null = &received.is_null;
  bind.error = &received.error;
}

bool PreparedStatement::NextRow(RowView& out) {
  MYSQL_STMT* statement = statement_.get();
  const int status = mysql_stmt_fetch(statement);
  if (status == MYSQL_NO_DATA) return false;
  // A truncated row is no failure: the values that did not fit are fetched again below.
  if (status != 0 && status != MYSQL_DATA_TRUNCATED) {
    failed_reading_ = true;
    return false;
  }
  bool grown = false;
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    Column& received = columns_[k];
    // A null cell is what marks SQL NULL in the view; the length left from an earlier row does not
    // matter then.
    if (received.is_null) {
      cells_[k] = nullptr;
      continue;
    }
    if (received.length > received.buffer.size()) {
      // Longer than its buffer: the whole value again, into a buffer that holds it.
      received.buffer.resize(received.length);
      BindColumn(k);
      // Offset 0 fetches the value from its start. A value of 200 bytes in a buffer of 64 grows it
      // to 200, and the buffer keeps that size for the rows that follow.
      if (mysql_stmt_fetch_column(statement, &result_binds_[k], static_cast<unsigned>(k), 0) != 0) {
        failed_reading_ = true;
        return false;
      }
      grown = true;
    }
    cells_[k] = received.buffer.data();
    lengths_[k] = received.length;
  }
  // The client library works on its own copy of the binds, which still points at the buffers from
  // before they grew. Without binding again, the next fetch would write into freed memory.
  if (grown && mysql_stmt_bind_result(statement, result_binds_.data()) != 0) {
    failed_reading_ = true;
    return false;
  }
  ++rows_read_;
  // The view points into the column buffers, which the next fetch overwrites.
  out = RowView(cells_.data(), lengths_.data(), cells_.size());
  return true;
}

std::int64_t PreparedStatement::CloseResult() {
  MYSQL_STMT* statement = statement_.get();
  // Also reads away rows of this result that were not fetched; only then can FinishResults move on
  // to the later ones.
  mysql_stmt_free_result(statement);
  FinishResults(statement);
  metadata_.reset();
  // The count is reset, so closing a second time gives 0 and not the same rows again.
  return std::exchange(rows_read_, 0);
}

std::uint64_t Prepare(const Value& hMysql, std::string_view sql) {
  static std::atomic<std::uint64_t> next_number{1};
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection) return 0;
  auto statement = std::make_unique<PreparedStatement>(connection->mysql.get(), std::string(sql));
  if (!statement->get()) return 0;  // out of memory: the client library says so on the connection
  PreparedStatement& prepared = *statement;
  // Runs while the statement is still owned here and not by the connection: on failure it is
  // destroyed on return and leaves no entry behind.
  const int status = connection->RunPrepared(
      sql, SentAs::kPrepare, [&prepared] { return prepared.Prepare(); }, [] { return false; });
  if (status != 0) {
    connection->KeepError(prepared.get());  // closing the failed statement clears it
    return 0;
  }
  // Taken only after success, so a refused text uses up no number. Relaxed order is enough,
  // because the counter has only to give each caller a different number.
  const std::uint64_t number = next_number.fetch_add(1, std::memory_order_relaxed);
  connection->statements.emplace(number, std::move(statement));
  return number;
}

bool IsPrepared(const Value& hMysql, std::uint64_t number) {
  return FindIn(FindConnection(HandleNumber(hMysql)), number) != nullptr;
}

std::size_t ParameterCount(const Value& hMysql, std::uint64_t number) {
  const PreparedStatement* statement = FindIn(FindConnection(HandleNumber(hMysql)), number);
  return statement ? statement->parameter_count() : 0;
}

void CloseStatement(const Value& hMysql, std::uint64_t number) {
  // Finds the connection even while a stream is open, unlike the calls that execute, since closing
  // must work then too.
  LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  const PreparedStatement* statement = FindIn(connection, number);
  if (!statement) return;
  // Comes first, as the stream reads through the statement that is about to go.
  if (connection->statement_stream == statement) CloseStream(hMysql);
  const auto found = connection->statements.find(number);
  std::unique_ptr<PreparedStatement> closing = std::move(found->second);
  connection->statements.erase(found);
  // Closing tells the server, which must wait while another result's rows are being read.
  if (connection->Streaming()) connection->statements_to_close.push_back(std::move(closing));
}

// A refused connection comes back as null and FindIn turns that into a null statement, so one test
// covers both.
bool ExecuteStatement(const Value& hMysql, std::uint64_t number, const Value::Array& values,
                      std::int64_t& affected) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  PreparedStatement* statement = FindIn(connection, number);
  if (!statement) return false;
  if (!statement->BindRow(values)) {
    connection->KeepError(statement->get());
    return false;
  }
  return RunToEnd(*connection, *statement, affected);
}

StreamOpening OpenStatementStream(const Value& hMysql, std::uint64_t number,
                                  const Value::Array& values) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  PreparedStatement* statement = FindIn(connection, number);
  if (!statement) return StreamOpening::kFailed;
  if (!statement->BindRow(values)) {
    connection->KeepError(statement->get());
    return StreamOpening::kFailed;
  }
  if (Run(*connection, *statement) != 0) return StreamOpening::kFailed;
  // An INSERT, for instance, has no columns to stream; what may follow is read away so that the
  // connection is free again.
  if (mysql_stmt_field_count(statement->get()) == 0) {
    FinishResults(statement->get());
    return StreamOpening::kNoResult;
  }
  if (!statement->OpenResult()) {
    connection->KeepError(statement->get());
    statement->CloseResult();
    connection->ResultRead(-1);
    return StreamOpening::kFailed;
  }
  // From here on the connection counts as streaming, and the statement must live until the stream
  // is closed; CloseStatement sees to that order.
  connection->statement_stream = statement;
  ++connection->streams_opened;
  return StreamOpening::kOpened;
}

bool ExecuteStatementBulk(const Value& hMysql, std::uint64_t number, const Value::Array& rows,
                          std::int64_t& affected) {
  affected = 0;
  LiveConnection* connection = FindIdleConnection(hMysql);
  PreparedStatement* statement = FindIn(connection, number);
  if (!statement) return false;
  const std::size_t count = statement->parameter_count();
  // The embedded build leaves through this branch too, as BulkSupported gives false there.
  // Executions that succeeded before a failing row stay counted in `affected`.
  if (count == 0 || !BulkSupported(connection->mysql.get())) {
    for (const Value& row : rows) {
      std::int64_t written = 0;
      if (!ExecuteStatement(hMysql, number, row.Elements(), written)) return false;
      affected += std::max<std::int64_t>(written, 0);
    }
    return true;
  }
#if !KESTRIN_EMBEDDED
  std::vector<ParameterKind> kinds(count);
  std::vector<ParameterKind> row_kinds(count);
  // Cuts the rows into batches, each [first, end). With rows (1, 'a'), (NULL, 'b'), ('x', 'c') the
  // first two go together, as NULL fits the integer column, and the third starts a new batch
  // because 'x' is a text.
  for (std::size_t first = 0; first < rows.size();) {
    // The rows up to `end` share their columns' kinds and fit into one request.
    std::fill(kinds.begin(), kinds.end(), ParameterKind::kNull);
    std::size_t end = first;
    std::size_t bytes = 0;
    for (; end < rows.size(); ++end) {
      const Value::Array& row = rows[end].Elements();
      std::size_t row_bytes = 0;
      bool same_kinds = true;
      for (std::size_t k = 0; k < count; ++k) {
        row_kinds[k] = KindOf(row[k]);
        row_bytes += RequestBytes(row[k], row_kinds[k]);
        // Signed and unsigned are different kinds, so 5 followed by 2^63 in one column splits the
        // batch as well.
        if (row_kinds[k] != ParameterKind::kNull && kinds[k] != ParameterKind::kNull &&
            row_kinds[k] != kinds[k])
          same_kinds = false;
      }
      // The first row of a batch is taken whatever its size, so a row above the limit goes alone
      // and the loop moves forward. At 25 estimated bytes a row, 4194304 bytes hold 167772 rows.
      if (end > first && (!same_kinds || bytes + row_bytes > kBulkRequestBytes)) break;
      // Merged only once the row is in the batch, and a NULL does not replace a known kind. A
      // column still at kNull afterwards has nothing but NULL in these rows.
      for (std::size_t k = 0; k < count; ++k)
        if (row_kinds[k] != ParameterKind::kNull) kinds[k] = row_kinds[k];
      bytes += row_bytes;
    }
    bool sent = statement->BindBulk(rows, first, end - first, kinds);
    // Kept before EndBulk, whose attribute calls use the same statement handle.
    if (!sent) connection->KeepError(statement->get());
    sent = sent && Run(*connection, *statement) == 0;
    statement->EndBulk();
    if (!sent) return false;
    // A negative count adds nothing, so it cannot lower the sum of the batches before.
    affected += std::max<std::int64_t>(AffectedRows(connection->mysql.get()), 0);
    first = end;
  }
#endif
  return true;
}

}  // namespace kestrin::binding
