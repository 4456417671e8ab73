// TKestrinSrv::Prepare and the prepared statement it makes, over the native layer's statements.
#include "kestrin/prepared.hpp"

#include <optional>
#include <string>
#include <utility>

#include "binding/prepared.hpp"
#include "core/statement_in_flight.hpp"
#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "kestrin/stream.hpp"
#include "server/operation_scope.hpp"

namespace kestrin {

namespace {

// Prepares a query once and runs it with bound values: singly, for many rows, or as a stream. Each
// run obtains the server, calls Ready, which prepares the query again if its connection was
// replaced, then Sendable, which checks the values against the placeholder count that Ready
// stored. hMysql_ and number_ together name the native statement; number_ is 0 while there is
// none.
const Value::Array kNoValues;

// The values of `aArgs`: none when it is undefined. Anything else but an array is the caller's
// mistake.
const Value::Array& ValuesOf(const Value& aArgs, const char* operation) {
  // Both returns are references, to the constant above or into aArgs, so the caller must keep its
  // argument alive while it uses the values.
  if (aArgs.IsUndefined()) return kNoValues;
  if (!aArgs.IsArray()) throw Error(std::string(operation) + ": the values must be an array");
  return aArgs.Elements();
}

}  // namespace

std::unique_ptr<TKestrinStmt> TKestrinSrv::Prepare(Value cQuery) {
  if (!cQuery.IsText() || IsBlankText(cQuery.View())) {
    FailInternal(InternalError::kEmptyStatement, Value{});
    return nullptr;
  }
  // Prepared here rather than at the first run, so a query the server rejects gives a null pointer
  // instead of an object.
  std::unique_ptr<TKestrinStmt> statement(new TKestrinStmt(Self(), std::move(cQuery)));
  if (!statement->Ready(*this)) return nullptr;
  return statement;
}

TKestrinStmt::TKestrinStmt(const std::shared_ptr<TKestrinSrv>& server, Value cQuery)
    : server_(server), cQuery_(std::move(cQuery)) {}

TKestrinStmt::~TKestrinStmt() {
  try {
    Close();
  } catch (...) {
    // Closing reports nothing; this only keeps a destructor from ever throwing.
  }
}

void TKestrinStmt::Close() {
  closed_ = true;
  // Zeroing number_ as it is read makes a second Close, such as the destructor's after an explicit
  // one, pass 0 instead of a number already closed.
  binding::CloseStatement(hMysql_, std::exchange(number_, 0));
}

// Locks the weak reference, so the returned pointer keeps the server alive during the call. If the
// server is gone and RaiseError returns, the result is null, which callers must test.
std::shared_ptr<TKestrinSrv> TKestrinStmt::Server(std::string_view operation) const {
  auto server = server_.lock();
  if (!server) {
    ErrorRecord record;
    record.SUBSYSTEM = "TKESTRIN";
    record.SUBCODE = static_cast<int>(InternalError::kPreparedServerGone);
    record.DESCRIPTION = InternalErrorText(InternalError::kPreparedServerGone);
    record.OPERATION = "TKESTRINSTMT: " + std::string(operation);
    RaiseError(record);
  }
  return server;
}

bool TKestrinStmt::Ready(TKestrinSrv& server) {
  if (closed_) return server.FailInternal(InternalError::kPreparedClosed, false, cQuery_).AsBool();
  // Nothing of a lost transaction may run outside it.
  if (server.RefusedAfterLostTransaction()) return false;
  // A statement prepared on a connection since replaced went with it.
  if (number_ != 0 && hMysql_ == server.hMysql && binding::IsPrepared(hMysql_, number_))
    return true;
  // Cleared first, so that a failed prepare leaves 0 and the next Ready tries again.
  number_ = 0;
  const StatementInFlight in_flight(cQuery_.View());
  const bool prepared = RunRead(server, nullptr, [&] {
    // Takes server.hMysql, not hMysql_, because RunRead may repeat this on a new connection;
    // hMysql_ follows only after success.
    number_ = binding::Prepare(server.hMysql, cQuery_.View());
    if (number_ == 0) server.CheckError();
    return number_ != 0;
  });
  if (!prepared) return false;
  hMysql_ = server.hMysql;
  parameters_ = binding::ParameterCount(hMysql_, number_);
  return true;
}

// Needs Ready first, which sets parameters_. Row 0 means a single run; bulk rows count from 1, so
// three values for two placeholders in the second row report "row 2: 2 placeholders, 3 values".
bool TKestrinStmt::Sendable(TKestrinSrv& server, const Value::Array& values,
                            std::size_t row) const {
  // Made only for a report: the check runs for every value of every row.
  const auto in_row = [row] {
    return row > 0 ? "row " + std::to_string(row) + ": " : std::string();
  };
  if (values.size() != parameters_) {
    server.FailInternal(InternalError::kPlaceholderCount, Value{},
                        in_row() + std::to_string(parameters_) + " placeholders, " +
                            std::to_string(values.size()) + " values");
    return false;
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    // A type without an SQL form throws, while a number that is not finite is reported through the
    // server and returns false.
    switch (binding::KindOf(values[k])) {
      case binding::ParameterKind::kNoSqlForm:
        throw Error("TKestrinStmt: " + in_row() + "value " + std::to_string(k + 1) +
                    " is of type " + std::string(1, values[k].Type()) + ", which has no SQL form");
      case binding::ParameterKind::kNotFinite:
        server.FailInternal(InternalError::kNoSqlNumber, Value{},
                            in_row() + "value " + std::to_string(k + 1));
        return false;
      default:
        break;
    }
  }
  return true;
}

Value TKestrinStmt::Execute(Value aArgs) {
  const Value::Array& values = ValuesOf(aArgs, "TKestrinStmt::Execute");
  const auto server = Server("Execute");
  if (!server || !Ready(*server) || !Sendable(*server, values, 0)) return false;
  const StatementInFlight in_flight(cQuery_.View());
  // Run for its own sake it may change the server: its loss is reported. Inside a read (a
  // callback of one) the read decides.
  std::optional<OperationScope> write;
  if (!server->operation_) write.emplace(*server, OperationScope::kWrite);
  std::int64_t affected = 0;
  if (!binding::ExecuteStatement(hMysql_, number_, values, affected)) {
    // Tells a failed run from one that succeeded but affected no rows.
    affected_ = -1;
    server->CheckError();
    return false;
  }
  affected_ = affected;
  return true;
}

Value TKestrinStmt::ExecuteBulk(Value aRows) {
  const Value::Array& rows = ValuesOf(aRows, "TKestrinStmt::ExecuteBulk");
  for (const Value& row : rows)
    if (!row.IsArray()) throw Error("TKestrinStmt::ExecuteBulk: every row must be an array");
  const auto server = Server("ExecuteBulk");
  if (!server || !Ready(*server)) return false;
  // Checks every row before any is sent, so a bad value in the last row means none is executed.
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (!Sendable(*server, rows[k].Elements(), k + 1)) return false;
  affected_ = 0;
  // No rows is a success with nothing sent, but only after Ready, so a closed statement still
  // fails.
  if (rows.empty()) return true;
  const StatementInFlight in_flight(cQuery_.View());
  std::optional<OperationScope> write;
  if (!server->operation_) write.emplace(*server, OperationScope::kWrite);
  std::int64_t affected = 0;
  const bool executed = binding::ExecuteStatementBulk(hMysql_, number_, rows, affected);
  // Stored even when the run failed, unlike in Execute, which then sets -1.
  affected_ = affected;
  if (!executed) server->CheckError();
  return executed;
}

std::unique_ptr<TKestrinStream> TKestrinStmt::Stream(Value aArgs) {
  const Value::Array& values = ValuesOf(aArgs, "TKestrinStmt::Stream");
  const auto server = Server("Stream");
  if (!server || !Ready(*server) || !Sendable(*server, values, 0)) return nullptr;
  const StatementInFlight in_flight(cQuery_.View());
  binding::StreamOpening opening = binding::StreamOpening::kFailed;
  RunRead(*server, nullptr, [&] {
    // After a lost connection the statement is prepared again on the new one first.
    if (!Ready(*server)) return false;
    opening = binding::OpenStatementStream(hMysql_, number_, values);
    if (opening == binding::StreamOpening::kFailed) server->CheckError();
    // kNoResult counts as a finished read, so RunRead gets true and the lack of rows is reported
    // once, below.
    return opening != binding::StreamOpening::kFailed;
  });
  switch (opening) {
    case binding::StreamOpening::kOpened:
      return std::unique_ptr<TKestrinStream>(
          new TKestrinStream(server, hMysql_, K_SETCASESENSITIVE().AsBool()));
    case binding::StreamOpening::kNoResult:
      server->FailInternal(InternalError::kStreamWithoutRows, Value{}, cQuery_);
      return nullptr;
    case binding::StreamOpening::kFailed:
      break;
  }
  return nullptr;
}

}  // namespace kestrin
