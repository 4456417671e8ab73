// TKestrinSrv: connecting, reconnecting and ending, and the error check shared by the library.
#include "kestrin/server.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "binding/connection.hpp"
#include "binding/session_reading.hpp"
#include "core/arguments.hpp"
#include "core/passwords.hpp"
#include "core/statement_in_flight.hpp"
#include "gates/query_server.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "server/operation_scope.hpp"

namespace kestrin {

namespace {

// The client library's numbers for a connection that is gone: 2006 when it was found closed
// before the request went out, 2013 when it broke while the answer was awaited.
constexpr long kServerGoneAway = 2006;
constexpr long kServerLost = 2013;

// Server errors after which a transaction may be gone as a whole, or be worth running again.
constexpr long kNodeNotReady = 1047;  // a cluster node without quorum
constexpr long kCommitFailed = 1180;
constexpr long kRollbackFailed = 1181;
constexpr long kLockWaitTimeout = 1205;
constexpr long kLockTableFull = 1206;
constexpr long kDeadlock = 1213;  // also a cluster's certification conflict

bool IsLostConnection(const Value& nError) {
  return nError.IsNumber() && (nError.AsInt() == kServerGoneAway || nError.AsInt() == kServerLost);
}

// The extra text of a failure reported without a connection (before New, after End).
constexpr std::string_view kNotConnectedText =
    "The server object is not connected: New was not called, or End closed its connection";

// A client library error number that names an error (0 means none).
bool NamesAnError(const Value& status) {
  return !status.Num().IsZero();
}

// A timeout member in whole seconds; 0 (the client library's own limit) unless a positive number.
unsigned Seconds(const Value& timeout) {
  const std::int64_t seconds = arguments::NumberOr(timeout);
  return seconds > 0 ? static_cast<unsigned>(seconds) : 0;
}

}  // namespace

TKestrinSrv::~TKestrinSrv() {
  // The queries' references to this object are already gone, so their results are released
  // from here rather than through their own End.
  try {
    CloseAllQuery();
    MYSQLCLOSE(hMysql);
  } catch (...) {
  }
}

std::shared_ptr<TKestrinSrv> TKestrinSrv::Self() {
  return std::static_pointer_cast<TKestrinSrv>(shared_from_this());
}

std::shared_ptr<TKestrinSrv> TKestrinSrv::New(Value cHost, Value cUser, Value cPassword,
                                              Value nPort, Value nFlags, Value cDBName,
                                              Value bOnError) {
  End();  // a second New starts over instead of leaking the first connection
  ResetForNew(std::move(cUser), std::move(cPassword), std::move(nFlags), std::move(cDBName),
              std::move(bOnError));
  this->cHost = std::move(cHost);
  this->nPort = std::move(nPort);
  aHosts = Value{};

  hMysql = Connect();
  WatchConnection();
  FinishConnect();
  return Self();
}

void TKestrinSrv::ResetForNew(Value cUser, Value cPassword, Value nFlags, Value cDBName,
                              Value bOnError) {
  this->cUser = std::move(cUser);
  this->cPassword = std::move(cPassword);
  this->nFlags = std::move(nFlags);
  lError = false;
  this->bOnError = std::move(bOnError);
  nInternalError = 0;
  this->cDBName = std::move(cDBName);
  aQueries = Value::MakeArray();
  lReConnect = true;
  transaction_lost_ = lost_with_connection_ = connection_dead_ = false;
}

std::shared_ptr<TKestrinSrv> TKestrinSrv::Embedded(Value cDBName, Value aOptions, Value aGroups,
                                                   Value bOnError) {
  End();
  lError = false;
  this->bOnError = std::move(bOnError);
  nInternalError = 0;
  aQueries = Value::MakeArray();
  // An embedded server lives in this process and cannot go away, and Connect has no host to
  // reach it again; the database is kept so that operations needing it (Backup) find it.
  lReConnect = false;
  aHosts = Value{};
  transaction_lost_ = lost_with_connection_ = connection_dead_ = false;
  this->cDBName = cDBName;
  if (aGroups.IsUndefined()) aGroups = Value::MakeArray();
  if (aOptions.IsUndefined()) aOptions = Value::MakeArray();

  hMysql = MYSQLEMBEDDED(std::move(cDBName), std::move(aOptions), std::move(aGroups));
  WatchConnection();
  FinishConnect();
  return Self();
}

void TKestrinSrv::FinishConnect() {
  {
    // A connection lost in the handshake is the failure of this connect, not one to try again:
    // a second attempt would wait the connect timeout once more.
    const FlagScope connecting(reconnecting_);
    CheckError();
  }
  if (lError.AsBool()) {
    End();
  } else {
    ApplySessionInit();
  }
}

Value TKestrinSrv::Connect(Value cHost, Value cUser, Value cPassword, Value nPort, Value nFlags,
                           Value cDBName) {
  auto or_member = [](Value& argument, const Value& member) {
    if (argument.IsUndefined()) argument = member;
  };
  or_member(cHost, this->cHost);
  or_member(cUser, this->cUser);
  or_member(cPassword, this->cPassword);
  or_member(nPort, this->nPort);
  or_member(nFlags, this->nFlags);
  or_member(cDBName, this->cDBName);
  const binding::Timeouts timeouts{Seconds(nConnectTimeout), Seconds(nReadTimeout),
                                   Seconds(nWriteTimeout)};
  return binding::Connect(cHost, cUser, cPassword, nPort, nFlags, cDBName, timeouts,
                          oClientOptions);
}

void TKestrinSrv::ReConnect() {
  const FlagScope reconnecting(reconnecting_);
  // A transaction open on the old connection is gone with it; the caller still has to end it.
  if (TransactionOpenNow()) lost_with_connection_ = transaction_lost_ = true;
  MYSQLCLOSE(hMysql);  // the lost client object is of no further use
  hMysql = 0;
  in_transaction_ = false;
  hMysql = HasHostList() ? ConnectToHosts(current_host_ + 1) : Connect();
  connection_dead_ = false;
  WatchConnection();
  reconnect_failed_ = NamesAnError(MYSQLGETERRNO(hMysql));
  // Without a connection the queries keep the results they hold; refreshing them would only
  // fail once for each.
  if (reconnect_failed_) return;
  ApplySessionInit();
  if (!aQueries.IsArray()) return;

  // The query of the operation that met the loss loads itself again, or keeps what it could not
  // write; a query that holds no result has nothing to read again.
  const TKestrinQry* own_query = operation_ ? operation_->own_query : nullptr;
  const Value::Array registered = aQueries.Elements();  // a refresh may change the register
  for (const Value& element : registered) {
    const auto query = element.As<TKestrinQry>();
    if (!query) continue;
    query->oServer = Self();
    const bool loaded = gates::QueryServer(*query).Result() != 0;
    if (query.get() != own_query && loaded) query->Refresh();
  }
}

Value TKestrinSrv::SetSessionInit(Value aStatements) {
  if (!aStatements.IsUndefined() && !aStatements.IsArray())
    throw Error("SetSessionInit: the statements must be an array");
  Value::Array statements;
  if (aStatements.IsArray()) statements = aStatements.Elements();
  for (const Value& statement : statements) {
    if (!statement.IsText()) throw Error("SetSessionInit: every statement must be a text");
  }
  session_init_ = std::move(statements);
  return hMysql.AsInt() <= 0 || ApplySessionInit();
}

bool TKestrinSrv::ApplySessionInit() {
  // A copy: an error handler may set other statements meanwhile.
  const Value::Array statements = session_init_;
  for (const Value& statement : statements) {
    if (!Execute(statement).AsBool()) return false;
  }
  return true;
}

void TKestrinSrv::End() {
  if (hMysql.AsInt() <= 0) return;
  MYSQLCLOSE(hMysql);
  hMysql = 0;
  in_transaction_ = transaction_lost_ = lost_with_connection_ = false;
  reconnect_failed_ = false;
  if (!aQueries.IsArray()) return;
  const Value::Array registered = aQueries.Elements();  // each End leaves the register
  for (const Value& element : registered) {
    if (const auto query = element.As<TKestrinQry>()) query->End();
  }
}

Value TKestrinSrv::FailInternal(InternalError code, Value failure, const Value& cExtra) {
  nInternalError = static_cast<int>(code);
  // No native call failed here: an earlier failure the connection still holds is not this one.
  CheckError(Value(0), cExtra);
  return failure;
}

void TKestrinSrv::CheckError(Value nError, Value cExtra) {
  bool internal = false;
  // The connection's number comes first: while it still holds an earlier failure, that failure
  // is reported again and a pending internal code is dropped.
  if (nError.IsUndefined()) {
    nError = ErrorNo();
  } else {
    lError = false;
  }
  const Value pending = std::exchange(nInternalError, 0);
  if (!NamesAnError(nError)) {
    if (pending.AsInt() > 0) {
      nError = pending;
      internal = true;
      lError = true;
    }
  } else {
    lError = true;
    // The connection refused the call itself while a stream is open: a code of the library's.
    internal = nError.AsInt() == static_cast<int>(InternalError::kStreamOpen);
  }
  if (!lError.AsBool()) return;
  ++failures_found_;
  if (!internal) HideStatementInErrorText();

  // On a host list a node that is no longer ready (1047) is left like a lost connection.
  const bool lost = !internal && (IsLostConnection(nError) || reconnect_failed_ ||
                                  (HasHostList() && nError.AsInt() == kNodeNotReady));
  // What the server said in its last answer, before the loss makes that answer stale.
  const bool transaction_open = TransactionOpenNow();
  std::string text;
  if (!internal) text = NoteTransactionFault(nError, lost);
  if (lost) {
    // The server rolls back whatever transaction the lost connection had open.
    connection_dead_ = true;
    if (transaction_open) lost_with_connection_ = true;
    in_transaction_ = false;
  }
  if (lost && lReConnect.AsBool() && !reconnecting_) {
    RecoverLostConnection(nError, cExtra, transaction_open || report_loss_);
    return;
  }
  ReportError(nError, internal, cExtra, std::move(text));
}

bool TKestrinSrv::TransactionOpenNow() const {
  return in_transaction_ || (!connection_dead_ && binding::InTransaction(hMysql));
}

std::string TKestrinSrv::NoteTransactionFault(const Value& nError, bool lost) {
  const long number = nError.AsInt();
  if (lost || number == kDeadlock || number == kLockWaitTimeout || number == kNodeNotReady)
    retryable_fault_ = true;
  if (!TransactionOpenNow()) return {};
  std::string text;
  bool ended = lost;
  switch (number) {
    case kNodeNotReady:
    case kCommitFailed:
    case kRollbackFailed:
    case kLockTableFull:
    case kDeadlock:
      ended = true;
      break;
    case kLockWaitTimeout:
      // Only the server can tell whether it rolled back the statement or the whole transaction
      // (innodb_rollback_on_timeout); asking replaces the connection's error text.
      text = ErrorTxt().Text();
      ended = !binding::TransactionOpen(hMysql);
      break;
    default:
      break;
  }
  if (ended) transaction_lost_ = true;
  return text;
}

bool TKestrinSrv::RefusedAfterLostTransaction() {
  if (!transaction_lost_ || reconnecting_) return false;
  FailInternal(InternalError::kTransactionLost, false);
  return true;
}

void TKestrinSrv::CheckBrokenRead() {
  const FlagScope report(report_loss_);
  CheckError();
}

void TKestrinSrv::AbandonConnection() {
  const Value number = MYSQLGETERRNO(hMysql);
  std::string text = ErrorTxt().Text();
  binding::Disconnect(hMysql);
  // Ending the session rolls the transaction back: nothing is left open, nothing to refuse.
  connection_dead_ = true;
  in_transaction_ = transaction_lost_ = lost_with_connection_ = false;
  lError = true;
  ++failures_found_;
  if (lReConnect.AsBool() && !reconnecting_) {
    ReConnect();
    if (reconnect_failed_) {
      ReportError(MYSQLGETERRNO(hMysql), false, "ROLLBACK");
      return;
    }
  }
  ReportError(number, false, "ROLLBACK", std::move(text));
}

void TKestrinSrv::RecoverLostConnection(const Value& nError, const Value& cExtra, bool report) {
  std::string lost_text = ErrorTxt().Text();
  ReConnect();
  // A connection that cannot be made again is reported now, with the new attempt's error;
  // otherwise every later statement would fail silently. (A refresh that failed on the new
  // connection has reported itself: its error is not this one.)
  if (reconnect_failed_) {
    if (hMysql.AsInt() <= 0 && !no_usable_host_.empty()) {
      ReportError(static_cast<int>(InternalError::kNoUsableHost), true, no_usable_host_);
    } else {
      ReportError(MYSQLGETERRNO(hMysql), false, cExtra);
    }
    return;
  }
  // Outside a transaction nothing is lost when no operation runs, or when it is a read, which
  // runs again on the new connection.
  if (!report && !operation_) return;
  if (!report && operation_->read) {
    operation_->replaced = true;
    return;
  }
  // A write may or may not have taken effect, and a transaction's statements are rolled back:
  // the caller must hear of it before it goes on.
  ReportError(nError, false, cExtra, std::move(lost_text));
}

void TKestrinSrv::ReportError(const Value& nError, bool lInternal, const Value& cExtra,
                              std::string text) {
  struct TextScope {
    std::string& text;
    ~TextScope() { text.clear(); }
  } const scope{reported_text_};
  reported_text_ = std::move(text);
  // The extra text may be a statement (MultiQuery's failing one): shown without its passwords.
  // Without a connection there is no error text: the extra text says why the call failed.
  const Value extra =
      cExtra.IsText() && !cExtra.IsEmpty()
          ? Value(HidePasswords(cExtra.View(), binding::SessionReadingOf(hMysql).character_length))
      : !lInternal && hMysql.AsInt() == 0 ? Value(kNotConnectedText)
                                          : cExtra;
  if (bOnError.IsCallback()) {
    bOnError.Call({Self(), nError, lInternal, extra});
  } else {
    KESTRIN_DEFERROR(Self(), nError, lInternal, extra);
  }
}

void TKestrinSrv::HideStatementInErrorText() {
  const std::string_view statement = StatementInFlight::Current();
  if (statement.empty() || hMysql.AsInt() == 0) return;
  error_text_received_ = MYSQLERROR(hMysql).Text();
  error_text_shown_ = HideQuotedStatement(error_text_received_, statement,
                                          binding::SessionReadingOf(hMysql).character_length);
}

Value TKestrinSrv::ErrorTxt() {
  if (!reported_text_.empty()) return reported_text_;
  if (hMysql.AsInt() == 0) return "";
  Value text = MYSQLERROR(hMysql);
  if (!error_text_received_.empty() && text.View() == error_text_received_) {
    return error_text_shown_;
  }
  return text;
}

Value TKestrinSrv::ErrorNo() {
  lError = false;
  return MYSQLGETERRNO(hMysql);
}

Value TKestrinSrv::Ping() {
  if (MYSQLPING(hMysql).AsInt() > 0) {
    // Connector/C fails the first ping of a lost connection without setting the error number
    // (its text already says "Lost connection"): report it as the lost connection it is.
    const bool unnumbered = !NamesAnError(MYSQLGETERRNO(hMysql));
    CheckError(unnumbered ? Value(kServerLost) : Value{});
    return false;
  }
  return true;
}

void KESTRIN_DEFERROR(const std::shared_ptr<TKestrinSrv>& oServer, Value nError, Value lInternal,
                      Value cExtra) {
  const bool internal = lInternal.AsBool();
  const std::string description =
      internal ? std::string("Internal Error") : (oServer ? oServer->ErrorTxt().Text() : "");
  ErrorRecord record;
  record.SUBSYSTEM = internal ? "TKESTRIN" : "MYSQL";
  record.SUBCODE = std::move(nError);
  record.SEVERITY = 2;
  record.DESCRIPTION = description + " " + HidePasswords(cExtra.Text());
  RaiseError(record);
}

}  // namespace kestrin
