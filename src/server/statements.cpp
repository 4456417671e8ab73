// TKestrinSrv: running statements, the register of query objects, transactions, and choosing
// and listing databases and tables.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binding/statement_log.hpp"
#include "core/passwords.hpp"
#include "core/statement_in_flight.hpp"
#include "gates/query_server.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/temporary_query.hpp"
#include "sql/placeholders.hpp"

namespace kestrin {

Value TKestrinSrv::nQueryId;

namespace {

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
  const StatementInFlight in_flight(cQuery.View());
  if (MYSQLQUERY(hMysql, cQuery, static_cast<long>(cQuery.Len())).AsInt() > 0) {
    CheckError();
    return false;
  }
  return true;
}

Value TKestrinSrv::Execute(Value cQuery) {
  return SqlQuery(std::move(cQuery));
}

std::shared_ptr<TKestrinQry> TKestrinSrv::Query(Value cQuery) {
  return std::make_shared<TKestrinQry>()->New(std::move(cQuery), Self());
}

Value TKestrinSrv::Filled(const Value& cQuery, const Value& aArgs) {
  if (!aArgs.IsArray()) throw Error("placeholders: the values must be an array");
  const std::string_view sql = cQuery.View();
  if (std::optional<std::string> filled = FillPlaceholders(sql, aArgs.Elements(), hMysql))
    return Value(*filled);
  return FailInternal(InternalError::kPlaceholderCount, Value{},
                      std::to_string(CountPlaceholders(sql)) + " placeholders, " +
                          std::to_string(aArgs.Len()) + " values");
}

Value TKestrinSrv::SqlQuery(Value cQuery, Value aArgs) {
  Value filled = Filled(cQuery, aArgs);
  if (filled.IsUndefined()) return false;
  return SqlQuery(std::move(filled));
}

Value TKestrinSrv::Execute(Value cQuery, Value aArgs) {
  return SqlQuery(std::move(cQuery), std::move(aArgs));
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
  binding::ObserveStatements(hMysql, [log = statement_log_](const binding::StatementOutcome& sent) {
    log(StatementLogEntry{HidePasswords(sent.text), sent.duration, sent.rows, sent.affected_rows,
                          sent.error});
  });
}

Value TKestrinSrv::AffectedRows() {
  return MYSQLAFFECTEDROWS(hMysql);
}

Value TKestrinSrv::InsertId() {
  return MYSQLINSERTID(hMysql);
}

Value TKestrinSrv::MultiQuery(Value aStatements, Value lTransaction, Value bCallback) {
  const bool transaction = lTransaction.IsUndefined() || lTransaction.AsBool();
  if (!bCallback.IsUndefined()) bOnMultiQry = std::move(bCallback);
  if (!aStatements.IsUndefined() && !aStatements.IsArray())
    throw Error("MultiQuery: the statements must be an array");
  if (aStatements.Len() == 0) {
    return FailInternal(InternalError::kNoStatements, false);
  }

  const Value::Array statements = aStatements.Elements();
  Value current;
  // False when the run was abandoned: by an error raised inside it, or because the connection
  // was lost and took the open transaction with it (going on would commit only the rest).
  auto run = [&]() {
    const bool opened = transaction && BeginTransaction().AsBool();
    for (std::size_t k = 0; k < statements.size(); ++k) {
      current = statements[k];
      Execute(current);
      if (bOnMultiQry.IsCallback()) bOnMultiQry.Call({static_cast<long>(k + 1)});
      if (opened && !in_transaction_) return false;
    }
    if (transaction) CommitTransaction();
    return true;
  };

  bool completed = false;
  {
    const ProtectedBlockGuard guard;
    try {
      completed = run();
    } catch (const Error&) {
      // The raised error is dropped; the rollback below reports the run instead.
    } catch (...) {
      RollBack();
      throw;
    }
  }
  if (completed) return true;
  RollBack();
  return FailInternal(InternalError::kStatementsRolledBack, false, current);
}

Value TKestrinSrv::AddQuery(Value oQuery) {
  aQueries.Append(oQuery);
  return oQuery;
}

Value TKestrinSrv::GetQueryId() {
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

Value TKestrinSrv::BeginTransaction() {
  Value begun = Execute("BEGIN");
  if (begun.AsBool()) in_transaction_ = true;
  return begun;
}

Value TKestrinSrv::CommitTransaction() {
  in_transaction_ = false;
  return MYSQLCOMMIT(hMysql);
}

bool TKestrinSrv::CommitOrReport() {
  const bool committed = MYSQLCOMMIT(hMysql).AsInt() == 0;
  if (!committed) CheckError();
  in_transaction_ = false;
  return committed;
}

Value TKestrinSrv::RollBack() {
  in_transaction_ = false;
  return MYSQLROLLBACK(hMysql);
}

Value TKestrinSrv::SelectDB(Value cName) {
  lError = false;
  if (cName.IsEmpty()) {
    return FailInternal(InternalError::kSelectWithoutName, false);
  }
  const Value status = MYSQLSELECTDB(hMysql, cName);
  if (!status.Num().IsZero()) {
    cDBName = "";
    lError = true;
    // The connection's own error number says what went wrong (1049, 2006, ...); the call's
    // status only says that something did.
    const Value number = MYSQLGETERRNO(hMysql);
    CheckError(number.Num().IsZero() ? status : number);
    return false;
  }
  cDBName = std::move(cName);
  lError = false;
  return true;
}

Value TKestrinSrv::ListDBs(Value cWild) {
  Value names = MYSQLLISTDBS(hMysql, std::move(cWild));
  CheckError();
  return names;
}

Value TKestrinSrv::ListTables(Value cWild) {
  Value names = MYSQLLISTTBLS(hMysql, std::move(cWild));
  CheckError();
  return names;
}

Value TKestrinSrv::DBExist(Value cName) {
  if (cName.IsEmpty()) return false;
  return Lists(*this, "DATABASES", K_LOWERCASE(cName).Text());
}

Value TKestrinSrv::TableExist(Value cName) {
  if (cName.IsEmpty()) return false;
  return Lists(*this, "TABLES", K_LOWERCASE(cName).Text());
}

}  // namespace kestrin
