// TKestrinSrv: one connection to a MariaDB/MySQL server (or to the embedded server), the centre
// of the library's error handling, and the register of the query objects open on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrin/object.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinQry;
enum class InternalError;
namespace gates {
class ServerQuery;
}
class TKestrinStream;
class Transaction;

/// One statement as the statement log reports it.
struct StatementLogEntry {
  /// The statement as sent, every password in it replaced by "<password hidden>".
  std::string text;
  /// From sending it until its outcome was known; for a statement with a result set, until the
  /// result was read (stored, or for a stream, closed).
  std::chrono::nanoseconds duration{0};
  /// Rows of its result set (for a stream, the rows read before it was closed); -1 when it gave
  /// none.
  std::int64_t rows = -1;
  /// Rows it matched (UPDATE) or wrote or removed; -1 when it gave a result set or failed.
  std::int64_t affected_rows = -1;
  /// The error number when it failed; 0 when it succeeded.
  unsigned error = 0;
};
/// A statement log: called once for each statement sent, after its outcome is known.
using StatementLog = std::function<void(const StatementLogEntry&)>;

class TKestrinSrv : public Object {
 public:
  TKestrinSrv() = default;
  // A server object destroyed without End ends itself: it closes its connection and releases the
  // results of the queries still registered. Never throws.
  ~TKestrinSrv() override;
  TKestrinSrv(const TKestrinSrv&) = delete;
  TKestrinSrv& operator=(const TKestrinSrv&) = delete;

  std::string_view ClassName() const override { return "TKESTRINSRV"; }

  // The last query identifier handed out, shared by every server object of the process.
  static Value nQueryId;

  // Data members; all undefined until New or Embedded sets them.
  Value bOnError;     // callback(oServer, nError, lInternal, cExtra) called by CheckError
  Value bOnBackUp;    // progress callback of Backup
  Value bOnRestore;   // progress callback of Restore
  Value bOnMultiQry;  // per-statement callback of MultiQuery
  Value cDBName;
  Value cPassword;
  Value cHost;
  Value cUser;
  Value hMysql;  // connection handle, owned by this object; 0 when there is no connection
  Value lReConnect;
  Value lError;
  Value nFlags;
  Value nInternalError;
  Value nPort;
  // The register: an array that shares the open query objects, in order of registration.
  Value aQueries;

  // Lifecycle and errors --------------------------------------------------------------------
  // Connects at once; returns this object (check lError for the outcome).
  std::shared_ptr<TKestrinSrv> New(Value cHost = {}, Value cUser = {}, Value cPassword = {},
                                   Value nPort = {}, Value nFlags = {}, Value cDBName = {},
                                   Value bOnError = {});
  std::shared_ptr<TKestrinSrv> Embedded(Value cDBName = {}, Value aOptions = {}, Value aGroups = {},
                                        Value bOnError = {});
  // A new connection handle (owned by the caller); undefined arguments come from the members.
  Value Connect(Value cHost = {}, Value cUser = {}, Value cPassword = {}, Value nPort = {},
                Value nFlags = {}, Value cDBName = {});
  void ReConnect();
  void End();
  void CheckError(Value nError = {}, Value cExtra = {});
  Value ErrorTxt();
  Value ErrorNo();
  Value Ping();

  // Statements, register, transactions -------------------------------------------------------
  Value SqlQuery(Value cQuery = {});
  Value Execute(Value cQuery = {});
  // A new, loaded query object on this server, registered here.
  std::shared_ptr<TKestrinQry> Query(Value cQuery = {});

  /// Runs `cQuery` with its `?` placeholders filled, in order, from the array `aArgs`: each value
  /// is written as the SQL literal of its own type (Value::Null() and undefined as NULL, texts
  /// whole and escaped on this connection, bytes that are not UTF-8 as a hexadecimal literal,
  /// numbers with all their digits, dates as 'YYYY-MM-DD' or NULL for the empty date, logicals as
  /// 1 or 0). A `?` inside a quoted literal, a quoted name or a comment is not a placeholder.
  /// Returns true when the server accepted the statement, false otherwise (reported through
  /// CheckError). When the placeholders and the values differ in number, nothing is sent and
  /// internal error 9052 is reported. An `aArgs` that is not an array, or a value without an SQL
  /// literal (array, hash, callback, object), throws kestrin::Error before anything is sent.
  Value SqlQuery(Value cQuery, Value aArgs);
  /// Execute with placeholders: the same as SqlQuery(cQuery, aArgs).
  Value Execute(Value cQuery, Value aArgs);
  /// Query with placeholders, filled as SqlQuery(cQuery, aArgs) fills them. Returns the new,
  /// loaded and registered query object (owned by the caller and this server's register), or
  /// null, after reporting internal error 9052, when the counts differ and nothing was sent.
  std::shared_ptr<TKestrinQry> Query(Value cQuery, Value aArgs);

  /// Calls `log` for every statement the library sends on this server object's connections
  /// from now on (statements of its queries, Backup, Restore, COMMIT and ROLLBACK included),
  /// with the entry described at StatementLogEntry; an empty `log` turns the log off, which is
  /// the default and costs one test per statement. The callback is kept (shared) by this object
  /// and runs in the thread that sends the statement; it must not send statements itself on this
  /// server object.
  void SetStatementLog(StatementLog log);

  /// Sends `cQuery` (with `aArgs` filled in as SqlQuery(cQuery, aArgs) fills them, when given)
  /// and opens its result as a stream, read row by row as the server sends it. Returns the stream
  /// (owned by the caller; it refers to this object without keeping it alive), or null when
  /// nothing was opened: the statement failed or was refused (reported through CheckError), the
  /// placeholders did not match (internal error 9052), or it gave no result set (internal error
  /// 9054). While the stream is open the connection refuses other statements (error 9053).
  std::unique_ptr<TKestrinStream> Stream(Value cQuery, Value aArgs = {});

  /// Rows matched by the last statement on this connection: for an UPDATE the rows its WHERE
  /// found, changed or not; for INSERT, REPLACE and DELETE the rows written or removed; for a
  /// stored SELECT its row count. -1 after a failed statement; 0 without a connection.
  Value AffectedRows();
  /// The AUTO_INCREMENT value that the last statement on this connection generated (for a
  /// multi-row INSERT, the first row's); 0 when it generated none or without a connection.
  Value InsertId();
  Value MultiQuery(Value aQueries = {}, Value lTransaction = {}, Value bCallback = {});
  Value AddQuery(Value oQuery = {});
  Value GetQueryId();
  void CloseQuery(Value nId = {});
  void CloseAllQuery();
  Value BeginTransaction();
  Value CommitTransaction();
  Value RollBack();
  Value SelectDB(Value cDBName = {});
  Value ListDBs(Value cWild = {});
  Value ListTables(Value cWild = {});
  // Whether a database (a table of the current database) of exactly that name, folded by
  // K_LOWERCASE, exists; '%' and '_' are no wildcards here, and letter case counts as the server
  // counts it for names. False for an empty name, without a statement.
  Value DBExist(Value cName = {});
  Value TableExist(Value cName = {});

  // Schema administration ---------------------------------------------------------------------
  // Here and in the row statements, users and backup, a name that is a plain identifier (ASCII
  // letters, digits, '_' and '$', not all digits, no number, no reserved word) is written as
  // given; any other name between backquotes, so that no name can change the statement.
  Value DBCreate(Value cName = {}, Value lIfNotExists = {}, Value cCharSet = {},
                 Value cCollate = {});
  Value DeleteDB(Value cName = {}, Value lIfExists = {});
  Value CreateTable(Value cTable = {}, Value aStruct = {}, Value cPrimaryKey = {},
                    Value cUniqueKey = {}, Value cAutoIncrement = {}, Value cOptions = {},
                    Value lIfNotExists = {}, Value lCheck = {});
  Value CreateInfo(Value cTable = {});
  Value TableStructure(Value cTable = {});
  Value DeleteTables(Value uTables = {}, Value lIfExists = {});
  Value CreateIndex(Value cIndex = {}, Value cTable = {}, Value aColumns = {}, Value nKind = {},
                    Value nMethod = {});
  Value DeleteIndex(Value cIndex = {}, Value cTable = {}, Value lPrimary = {});
  Value ChangeEngine(Value cTable = {}, Value cEngine = {});
  void ChangeEngineAll(Value cEngine = {});
  void Compact(Value cTable = {});
  Value IsAutoIncrement(Value cColumn = {}, Value cTable = {});
  Value GetAutoIncrement(Value cTable = {});
  std::shared_ptr<TKestrinQry> SelectTable(Value aColumns = {}, Value aTables = {},
                                           Value cWhere = {}, Value cGroup = {}, Value cHaving = {},
                                           Value cOrder = {}, Value cLimit = {},
                                           Value lWithRollup = {});

  // Row statements ----------------------------------------------------------------------------
  Value Insert(Value cTable = {}, Value aColumns = {}, Value aValues = {});
  Value Update(Value cTable = {}, Value aColumns = {}, Value aValues = {}, Value cWhere = {});
  Value GetRowsFromTable(Value cTable = {});
  Value GetRowsFromQry(Value oQry = {});
  Value LastDownData(Value cTable = {}, Value cColumn = {}, Value uDefault = {});

  // Users and privileges ----------------------------------------------------------------------
  Value AddUser(Value cAccountHost = {}, Value cAccountUser = {}, Value cAccountPassword = {},
                Value cDatabase = {}, Value lCreateDb = {}, Value uPrivileges = {},
                Value cWithOption = {});
  Value RevokePrivileges(Value cAccountHost = {}, Value cAccountUser = {}, Value cDatabase = {},
                         Value uPrivileges = {});
  Value RenameUser(Value cOldUser = {}, Value cAccountHost = {}, Value cNewUser = {});
  // Runs DROP USER with `cAccount`: one account ('ann'@'%', ann@localhost) or a comma list of
  // them, user and host each quoted (inner quotes doubled, no backslash) or a bare name. Any other
  // text sends nothing, reports internal code 9048 and gives false.
  Value DropUser(Value cAccount = {});
  Value GetPrivileges(Value nContext = {});

  // Backup and restore ------------------------------------------------------------------------
  // `lCancel` is the caller's cancellation flag (may be null): set it to true, typically from
  // the progress callback, and the operation stops at its next check.
  Value Backup(Value aTableNames = {}, Value cFile = {}, Value lDrop = {}, Value lOverwrite = {},
               Value nStep = {}, Value cHeader = {}, Value cFooter = {}, bool* lCancel = nullptr);
  Value Restore(Value cFile = {}, bool* lCancel = nullptr);

 private:
  friend class gates::ServerQuery;  // the query's door in; see src/gates/server_query.hpp
  friend class Transaction;
  friend class TKestrinStream;

  std::shared_ptr<TKestrinSrv> Self();
  // COMMIT whose failure is reported while the transaction still counts as open, so that a lost
  // connection is reported after reconnecting instead of passed over. True when it committed.
  bool CommitOrReport();
  // `cQuery` with its placeholders filled from `aArgs`; undefined, after reporting, when the
  // counts differ.
  Value Filled(const Value& cQuery, const Value& aArgs);
  // Sets the internal error code, runs the error check and gives back `failure`, the value the
  // operation returns when the check returns.
  Value FailInternal(InternalError code, Value failure, const Value& cExtra = {});
  // Hands an error to bOnError, or else to KESTRIN_DEFERROR.
  void ReportError(const Value& nError, bool lInternal, const Value& cExtra);
  // The error check's answer to a lost connection while lReConnect is on.
  void RecoverLostConnection(const Value& nError, const Value& cExtra);

  // The error check for a read that broke off part-way and cannot be run again: a lost
  // connection is reported after reconnecting, as for a lost transaction, not passed over.
  void CheckBrokenRead();
  // Gives the statement log, if any, the connection now in hMysql.
  void WatchConnection();

  StatementLog statement_log_;
  // BEGIN went through and neither COMMIT nor ROLLBACK followed: a lost connection has taken
  // the transaction's statements with it, which the error check must not pass over silently.
  bool in_transaction_ = false;
  // ReConnect is running: a connection lost again meanwhile is reported, not retried.
  bool reconnecting_ = false;
  // The last ReConnect could not connect. The client library then reports later failures on
  // that handle with the connect error's number, so any error tries to reconnect again.
  bool reconnect_failed_ = false;
  // While a lost connection is reported after reconnecting, the lost connection's error text
  // (the new connection has none).
  std::string lost_connection_text_;
};

// Builds an ErrorRecord for a failure found by `oServer` and hands it to the process-wide error
// handler: what CheckError does when no bOnError callback is set.
void KESTRIN_DEFERROR(const std::shared_ptr<TKestrinSrv>& oServer, Value nError = {},
                      Value lInternal = {}, Value cExtra = {});

}  // namespace kestrin
