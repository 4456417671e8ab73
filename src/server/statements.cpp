// TKestrinSrv: running statements, the register of query objects, transactions, and choosing
// and listing databases and tables.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binding/connection.hpp"
#include "binding/outcome.hpp"
#include "binding/session_reading.hpp"
#include "binding/statement_log.hpp"
#include "core/passwords.hpp"
#include "core/statement_in_flight.hpp"
#include "core/text.hpp"
#include "gates/query_server.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "kestrin/transaction.hpp"
#include "server/operation_scope.hpp"
#include "server/temporary_query.hpp"
#include "sql/literals.hpp"
#include "sql/placeholders.hpp"
#include "sql/session_mode.hpp"

namespace kestrin {

Value TKestrinSrv::nQueryId;

namespace {

// A deadlock, or a cluster's certification conflict: running the transaction again may succeed.
constexpr long kDeadlock = 1213;
// The client library's number for a connection that broke while the answer was awaited.
constexpr long kServerLost = 2013;

// The name of the savepoint of the nested guard `depth` (1 for the first).
std::string SavepointName(int depth) {
  return "kestrin_savepoint_" + std::to_string(depth);
}

// The names a native listing call gives, each attempt checked for errors as it ends.
Value ReadListing(TKestrinSrv& server, Value (*listing)(Value, Value), const Value& cWild) {
  Value names;
  RunRead(server, nullptr, [&] {
    names = listing(server.hMysql, cWild);
    server.CheckError();
    return !server.lError.AsBool();
  });
  return names;
}

StatementKind KindOf(binding::SentAs sent_as) {
  switch (sent_as) {
    case binding::SentAs::kPrepare:
      return StatementKind::kPrepare;
    case binding::SentAs::kExecute:
      return StatementKind::kExecute;
    case binding::SentAs::kText:
      break;
  }
  return StatementKind::kText;
}

// `name` as a SHOW ... LIKE pattern that matches the name only: the pattern characters '%' and
// '_' and the escape character '\' each escaped. SHOW escapes with '\' in every quoting mode.
std::string ExactPattern(std::string_view name) {
  std::string pattern;
  for (const char c : name) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Whether "SHOW `what` LIKE" lists exactly the name `folded`. The server applies its own case
// rule for names to the pattern, so a row it lists can differ from the name in letter case only,
// and only where the server ignores the case of names.
bool Lists(TKestrinSrv& server, std::string_view what, const std::string& folded) {
  const std::string statement = "SHOW " + std::string(what) + " LIKE '" +
                                MYSQLESCAPE(ExactPattern(folded), server.hMysql).Text() + "'";
  const TemporaryQuery listing(server, statement);
  const Value rows = listing.result();
  if (rows.AsInt() == 0) return false;
  const std::string wanted = AsciiLower(folded);
  MYSQLDATASEEK(rows, 0);
  for (Value row = MYSQLFETCHROW(rows); row.Len() > 0 && row[0].IsText();
       row = MYSQLFETCHROW(rows)) {
    if (AsciiLower(row[0].View()) == wanted) return true;
  }
  return false;
}

}  // namespace

Value TKestrinSrv::SqlQuery(Value cQuery) {
  if (!cQuery.IsText() || IsBlankText(cQuery.View())) {
    return FailInternal(InternalError::kEmptyStatement, false);
  }
  if (RefusedAfterLostTransaction()) return false;
  const StatementInFlight in_flight(cQuery.View());
  // A statement run for its own sake may change the server: its loss is reported. Inside a read
  // (a query's load) the read decides.
  std::optional<OperationScope> write;
  if (!operation_) write.emplace(*this, OperationScope::kWrite);
  if (MYSQLQUERY(hMysql, cQuery, static_cast<long>(cQuery.Len())).AsInt() > 0) {
    CheckError();
    return false;
  }
  return true;
}

Value TKestrinSrv::Execute(Value cQuery) {
  if (!SqlQuery(std::move(cQuery)).AsBool()) return false;
  // Rows nobody reads would keep the connection from taking any later statement.
  if (!binding::DiscardResults(hMysql.AsInt())) {
    CheckError();
    return false;
  }
  return true;
}

std::shared_ptr<TKestrinQry> TKestrinSrv::Query(Value cQuery) {
  return std::make_shared<TKestrinQry>()->New(std::move(cQuery), Self());
}

Value TKestrinSrv::Filled(const Value& cQuery, const Value& aArgs) {
  if (!aArgs.IsArray()) throw Error("placeholders: the values must be an array");
  // Nothing is sent for a number SQL cannot hold, as Insert and Update do.
  for (const Value& argument : aArgs.Elements()) {
    if (IsNoSqlNumber(argument)) return FailInternal(InternalError::kNoSqlNumber, Value{});
  }
  const std::string_view sql = cQuery.View();
  if (std::optional<std::string> filled = FillPlaceholders(sql, aArgs.Elements(), hMysql))
    return Value(*filled);
  return FailInternal(InternalError::kPlaceholderCount, Value{},
                      std::to_string(CountPlaceholders(sql, sql::SessionLexMode(hMysql, sql))) +
                          " placeholders, " + std::to_string(aArgs.Len()) + " values");
}

Value TKestrinSrv::SqlQuery(Value cQuery, Value aArgs) {
  Value filled = Filled(cQuery, aArgs);
  if (filled.IsUndefined()) return false;
  return SqlQuery(std::move(filled));
}

Value TKestrinSrv::Execute(Value cQuery, Value aArgs) {
  Value filled = Filled(cQuery, aArgs);
  if (filled.IsUndefined()) return false;
  return Execute(std::move(filled));
}

std::shared_ptr<TKestrinQry> TKestrinSrv::Query(Value cQuery, Value aArgs) {
  Value filled = Filled(cQuery, aArgs);
  if (filled.IsUndefined()) return nullptr;
  return Query(std::move(filled));
}

void TKestrinSrv::SetStatementLog(StatementLog log) {
  statement_log_ = std::move(log);
  WatchConnection();
}

void TKestrinSrv::WatchConnection() {
  if (!statement_log_) {
    binding::ObserveStatements(hMysql, {});
    return;
  }
  binding::ObserveStatements(
      hMysql, [log = statement_log_, connection = hMysql](const binding::StatementOutcome& sent) {
        const auto character_length = binding::SessionReadingOf(connection).character_length;
        log(StatementLogEntry{HidePasswords(sent.text, character_length), sent.duration, sent.rows,
                              sent.affected_rows, sent.error, KindOf(sent.sent_as)});
      });
}

Value TKestrinSrv::AffectedRows() {
  return MYSQLAFFECTEDROWS(hMysql);
}

Value TKestrinSrv::InsertId() {
  return MYSQLINSERTID(hMysql);
}

Value TKestrinSrv::MultiQuery(Value aStatements, Value lTransaction, Value bCallback,
                              Value nRetries) {
  const bool transaction = lTransaction.IsUndefined() || lTransaction.AsBool();
  const Value callback = MultiQueryCallback(std::move(bCallback));
  if (!aStatements.IsUndefined() && !aStatements.IsArray())
    throw Error("MultiQuery: the statements must be an array");
  if (aStatements.Len() == 0) {
    return FailInternal(InternalError::kNoStatements, false);
  }
  if (RefusedAfterLostTransaction()) return false;
  // Its BEGIN would commit the caller's transaction, and its ROLLBACK undo it.
  if (transaction && TransactionOpenNow())
    return FailInternal(InternalError::kTransactionOpen, false);
  // Outside a transaction some statements may already have taken effect: never run again.
  std::int64_t retries_left = transaction && nRetries.IsNumber() ? nRetries.AsInt() : 0;
  // A run without a transaction of its own inside the caller's ends that one with its ROLLBACK.
  const bool in_callers_transaction = !transaction && TransactionOpenNow();

  StatementRun run{aStatements.Elements(), transaction, callback, Value{}};
  for (;;) {
    run.commit_outcome = TransactionOutcome::kRolledBack;
    const bool completed = RunStatementsProtected(run);
    if (completed) return true;
    if (run.commit_outcome == TransactionOutcome::kUnknown) {
      RollBack();  // nothing to send: the connection that held the transaction is gone
      return FailInternal(InternalError::kCommitOutcomeUnknown, false, run.current);
    }
    // The connection still holds the failure that ended the run (a statement's, or COMMIT's,
    // also when the error handler raised it): only a conflict makes running it again worthwhile.
    const bool conflict = transaction && MYSQLGETERRNO(hMysql).AsInt() == kDeadlock;
    RollBack();
    if (!conflict || retries_left-- <= 0) break;
  }
  // The caller's later statements would run in autocommit: they are refused until it ends the
  // transaction that the ROLLBACK above undid.
  if (in_callers_transaction) transaction_lost_ = true;
  return FailInternal(InternalError::kStatementsRolledBack, false, run.current);
}

Value TKestrinSrv::MultiQueryCallback(Value bCallback) {
  if (!bCallback.IsUndefined()) {
    bOnMultiQry = std::move(bCallback);
    return bOnMultiQry;
  }
  // A run started from the callback without a callback of its own calls none: calling the same
  // callback again would start the same run again, without end.
  return in_multi_query_callback_ ? Value{} : bOnMultiQry;
}

bool TKestrinSrv::RunStatementsProtected(StatementRun& run) {
  const ProtectedBlockGuard guard;
  try {
    return RunStatements(run);
  } catch (const Error&) {
    // The raised error is dropped; the caller's rollback reports the run instead.
    return false;
  } catch (...) {
    RollBack();
    throw;
  }
}

bool TKestrinSrv::RunStatements(StatementRun& run) {
  if (run.transaction && !BeginTransaction().AsBool()) {
    run.current = "BEGIN";
    return false;
  }
  for (std::size_t k = 0; k < run.statements.size(); ++k) {
    run.current = run.statements[k];
    Execute(run.current);
    // The error check has found out, whatever bOnError answered; the server holds none of the
    // transaction's work, and the later statements would only be refused.
    if (transaction_lost_) return false;
    if (run.callback.IsCallback()) {
      const FlagScope in_callback(in_multi_query_callback_);
      run.callback.Call({static_cast<long>(k + 1)});
    }
  }
  if (!run.transaction) return true;
  run.current = "COMMIT";
  return CommitOrReport(&run.commit_outcome) == TransactionOutcome::kCommitted;
}

Value TKestrinSrv::AddQuery(Value oQuery) {
  aQueries.Append(oQuery);
  return oQuery;
}

Value TKestrinSrv::GetQueryId() {
  // Server objects in other threads hand out identifiers from the same counter.
  static std::mutex counter;
  const std::lock_guard lock(counter);
  nQueryId = nQueryId.AsInt() + 1;
  return nQueryId;
}

void TKestrinSrv::CloseQuery(Value nId) {
  if (!aQueries.IsArray()) return;
  Value::Array& registered = aQueries.Elements();
  for (auto it = registered.begin(); it != registered.end(); ++it) {
    const auto query = it->As<TKestrinQry>();
    if (!query || !(query->nQryId == nId)) continue;
    gates::QueryServer(*query).ReleaseResult();
    // The element leaves the register before the query can die with it.
    const Value leaving = std::move(*it);
    registered.erase(it);
    return;
  }
}

void TKestrinSrv::CloseAllQuery() {
  if (!aQueries.IsArray()) return;
  Value::Array registered;
  registered.swap(aQueries.Elements());
  for (const Value& element : registered) {
    if (const auto query = element.As<TKestrinQry>()) gates::QueryServer(*query).ReleaseResult();
  }
}

Value TKestrinSrv::InTransaction() {
  return transaction_lost_ || TransactionOpenNow();
}

Value TKestrinSrv::BeginTransaction() {
  if (RefusedAfterLostTransaction()) return false;
  if (TransactionOpenNow()) return FailInternal(InternalError::kTransactionOpen, false);
  Value begun = Execute("BEGIN");
  if (begun.AsBool()) in_transaction_ = true;
  return begun;
}

Value TKestrinSrv::CommitTransaction() {
  // A COMMIT on the connection now would succeed with none of the lost transaction's work; what
  // may be left of it on the server is rolled back.
  if (transaction_lost_) {
    RollBack();
    return 1;
  }
  in_transaction_ = false;
  return MYSQLCOMMIT(hMysql);
}

TransactionOutcome TKestrinSrv::CommitOrReport(TransactionOutcome* noted) {
  const auto note = [noted](TransactionOutcome outcome) {
    if (noted) *noted = outcome;
    return outcome;
  };
  if (RefusedAfterLostTransaction()) return note(TransactionOutcome::kRolledBack);
  if (MYSQLCOMMIT(hMysql).AsInt() == 0) {
    in_transaction_ = false;
    return note(TransactionOutcome::kCommitted);
  }
  // 2013: the COMMIT went out and its answer never came, so the server may have committed.
  // (2006: the connection was found closed before anything was sent.)
  const bool answer_lost = MYSQLGETERRNO(hMysql).AsInt() == kServerLost;
  // Noted first: the error handler may not return.
  const TransactionOutcome outcome =
      note(answer_lost ? TransactionOutcome::kUnknown : TransactionOutcome::kRolledBack);
  CheckError();
  in_transaction_ = false;
  return outcome;
}

Value TKestrinSrv::RollBack() {
  const bool open = TransactionOpenNow();
  in_transaction_ = false;
  transaction_lost_ = false;
  // The server rolled the transaction back when its connection went.
  if (std::exchange(lost_with_connection_, false)) return 0;
  Value status = MYSQLROLLBACK(hMysql);
  if (!status.Num().IsZero() && open) AbandonConnection();
  return status;
}

int TKestrinSrv::BeginSavepoint() {
  const int depth = savepoints_ + 1;
  if (!Execute("SAVEPOINT " + SavepointName(depth)).AsBool()) return 0;
  savepoints_ = depth;
  return depth;
}

bool TKestrinSrv::ReleaseSavepoint(int depth) {
  if (!Execute("RELEASE SAVEPOINT " + SavepointName(depth)).AsBool()) return false;
  savepoints_ = depth - 1;
  return true;
}

void TKestrinSrv::RollBackToSavepoint(int depth) {
  savepoints_ = depth - 1;
  if (transaction_lost_) return;  // the whole transaction is over; its end is the outer guard's
  if (!Execute("ROLLBACK TO SAVEPOINT " + SavepointName(depth)).AsBool()) {
    // The nested work may still be part of the transaction: none of it may be committed.
    if (TransactionOpenNow()) transaction_lost_ = true;
  }
}

Value TKestrinSrv::SelectDB(Value cName) {
  lError = false;
  if (cName.IsEmpty()) {
    return FailInternal(InternalError::kSelectWithoutName, false);
  }
  if (RefusedAfterLostTransaction()) return false;
  // Choosing a database again is harmless: after a lost connection it is simply repeated.
  const bool selected = RunRead(*this, nullptr, [&] {
    const Value status = MYSQLSELECTDB(hMysql, cName);
    if (status.Num().IsZero()) return true;
    lError = true;
    // The connection's own error number says what went wrong (1049, 2006, ...); the call's
    // status only says that something did.
    const Value number = MYSQLGETERRNO(hMysql);
    CheckError(number.Num().IsZero() ? status : number);
    return false;
  });
  // Cleared only now: a reconnection meanwhile goes back to the database chosen before.
  if (!selected) {
    cDBName = "";
    return false;
  }
  cDBName = std::move(cName);
  lError = false;
  return true;
}

Value TKestrinSrv::ListDBs(Value cWild) {
  if (RefusedAfterLostTransaction()) return Value::MakeArray();
  return ReadListing(*this, MYSQLLISTDBS, cWild);
}

Value TKestrinSrv::ListTables(Value cWild) {
  if (RefusedAfterLostTransaction()) return Value::MakeArray();
  return ReadListing(*this, MYSQLLISTTBLS, cWild);
}

Value TKestrinSrv::DBExist(Value cName) {
  if (cName.IsEmpty()) return false;
  return Lists(*this, "DATABASES", ObjectName(cName));
}

Value TKestrinSrv::TableExist(Value cName) {
  if (cName.IsEmpty()) return false;
  return Lists(*this, "TABLES", ObjectName(cName));
}

}  // namespace kestrin
