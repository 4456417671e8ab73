// TKestrinSrv: one connection to a MariaDB/MySQL server (or to the embedded server), the centre
// of the library's error handling, and the register of the query objects open on it.
//
// Threads: a server object and the query objects on it belong to one thread at a time (handing
// them to another thread needs the caller's own synchronisation). Any number of server objects
// may work in different threads at once: what they share (the handle tables, the query
// identifier counter, the client library's per-thread state, the embedded server's start, the
// identifier case switch) is safe for that. The error handler is one for the whole process
// (kestrin/error.hpp).
#pragma once

#include <atomic>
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
  // GetQueryId counts it up under a lock; read it only while no other thread makes queries.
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

  /// Seconds that making a connection (New, Connect, a reconnection) may take before it fails;
  /// undefined or 0 leaves the client library's own limit. Read at each connection attempt, so
  /// set it before New or Connect. Default 10. The three timeouts do not apply to Embedded.
  Value nConnectTimeout = 10;
  /// Seconds that one wait for the server's answer may take before the statement fails with
  /// error 2013 (lost connection), which the error check then handles like any lost connection:
  /// a read runs again once on a new connection, a write is reported. Undefined or 0 (the
  /// default) waits for as long as the server takes. Read at each connection attempt.
  Value nReadTimeout;
  /// Seconds that sending one request to the server may take before it fails with error 2013;
  /// undefined or 0 (the default) is no limit. Read at each connection attempt.
  Value nWriteTimeout;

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
  /// Sets the statements that every connection of this object runs first: at once on the
  /// current connection when there is one, then after every later New and ReConnect, before the
  /// registered queries are loaded again (for example "SET SESSION wsrep_sync_wait = 1", so that
  /// reads on a Galera cluster see the writes committed on other nodes). `aStatements` is an
  /// array of texts; an undefined value or an empty array clears them. The statements are copied.
  /// Returns true when every statement ran (or there is no connection yet); false when one
  /// failed: that failure is reported through CheckError with the server's error number, and the
  /// statements after it are not run on that connection. Throws kestrin::Error when
  /// `aStatements` is neither undefined nor an array of texts.
  Value SetSessionInit(Value aStatements = {});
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
  /// Runs the statements of `aQueries` in order, inside one transaction unless `lTransaction` is
  /// false. `bCallback`, when given, is kept in bOnMultiQry; the kept callback is called with the
  /// statement's position (from 1) after each statement that leaves the run going (a run started
  /// from inside that callback without a callback of its own calls none). In a transaction the
  /// run ends at once when the server no longer holds the transaction: a conflict, a full lock
  /// table, a lost connection, a failed COMMIT. `nRetries` (undefined or 0: none) is how many
  /// more times a transaction that the server rolled back for a conflict (error 1213: a
  /// deadlock, or a certification conflict on a Galera cluster) is run again from its first
  /// statement; no other failure is run again. Every conflict goes through CheckError as it
  /// happens: a bOnError callback hears of each, while without one only the final failure
  /// reaches the handler. Statements outside a transaction are never run again, as some may
  /// already have taken effect. Returns true when a run went through; false, after rolling back
  /// and reporting internal code 9025, when the last run failed.
  Value MultiQuery(Value aQueries = {}, Value lTransaction = {}, Value bCallback = {},
                   Value nRetries = {});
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
  /// Writes the tables `aTableNames` of the current database to the dump file `cFile`.
  ///
  /// The tables are read inside one consistent snapshot (START TRANSACTION WITH CONSISTENT
  /// SNAPSHOT at REPEATABLE READ) when all of them are transactional, otherwise under one read
  /// lock on all of them (LOCK TABLES ... READ), so the dump is one point in time; an open
  /// transaction of the caller is refused (9043), as the snapshot would commit it. The
  /// connection's own settings are kept aside meanwhile: the dump is written in utf8mb4, text
  /// values escaped with backslashes, line breaks inside values always escaped. The file is made
  /// under a temporary name beside `cFile` (`cFile`.tmp-PID-N) and renamed over `cFile` only when
  /// complete; temporary files of such backups whose process is gone are removed first.
  ///
  /// Each table is read in SELECTs of at most 50,000 rows, streamed row by row, so memory does
  /// not grow with the table. `nStep` (500 when omitted or not positive) is the batch: after every
  /// `nStep` rows of a table, and after its last rows, `bOnBackUp` is called with 4, the folded
  /// table name, the table's rows written so far and the server's estimate of its row count
  /// (information_schema TABLE_ROWS; 0 when unknown). While that call runs the table is being read:
  /// the callback must not run statements through this server object. The other calls are as
  /// before: 1 at the start, 2 + name + number of tables + position before each table, 3 + `cFile`
  /// before the file is put in place, 0 when cancelled. Generated columns are left out of the
  /// INSERT lines.
  ///
  /// `lCancel` (may be null; not owned, must outlive the call) is the caller's cancellation flag;
  /// it may be set from another thread or a signal handler. It is checked before each table and
  /// before each row, so a cancel takes effect within milliseconds.
  ///
  /// Returns true when the backup was cancelled: nothing is written and an existing `cFile` is
  /// untouched. Returns false otherwise; then `lError` tells a completed backup (false: `cFile`
  /// holds the dump) from a failed one (true: the failure was reported through the error check,
  /// `cFile` is untouched and no temporary file is left). Any failure fails the whole backup: an
  /// error of any statement, a lost connection (also when it was replaced at once: 9042), the
  /// file (9026). The checks before anything is read report 9018 (no current database), 9020
  /// (`cFile` exists and `lOverwrite` is false), 9021 (no tables), 9043 (open transaction).
  Value Backup(Value aTableNames = {}, Value cFile = {}, Value lDrop = {}, Value lOverwrite = {},
               Value nStep = {}, Value cHeader = {}, Value cFooter = {},
               std::atomic<bool>* lCancel = nullptr);
  /// Runs the dump file `cFile`, as written by Backup, line by line (split at every CR LF),
  /// reading one line at a time: memory is bounded by the longest line.
  ///
  /// The lines run in the settings the dump was written for (utf8mb4, sql_mode
  /// NO_AUTO_VALUE_ON_ZERO, backslash escapes); the connection's own settings are put back at
  /// the end, after UNLOCK TABLES, which always runs. Only lines that start with one of the
  /// dump's statement keywords run. `bOnRestore` is called with 1 at the start, with 3, the
  /// current table, the number of lines and the line's position before each line, and with 4 at
  /// the end, or 0 when cancelled. `lCancel` (may be null; not owned) is checked before each line
  /// and may be set from another thread or a signal handler.
  ///
  /// Returns true when every line ran and the dump was complete. Returns false, with `lError`
  /// true and the failure reported, when the file is missing (9020), a line was refused by the
  /// server (reported by the statement; the restore goes on with the next line), the dump is
  /// damaged or incomplete (9044: no table section, a section without its end line, no footer
  /// after the last section, a cut last line, which is not run), the file cannot be read (9044),
  /// or the connection was lost (9045; the restore stops there). Returns false with `lError`
  /// false when cancelled.
  Value Restore(Value cFile = {}, std::atomic<bool>* lCancel = nullptr);

 private:
  friend class gates::ServerQuery;  // the query's door in; see src/gates/server_query.hpp
  friend class Transaction;
  friend class TKestrinStream;
  friend class OperationScope;

  // What a lost connection means to the operation that meets it, set by an OperationScope.
  struct Operation {
    bool read = false;      // a read runs again on the replaced connection instead of reporting
    bool replaced = false;  // the error check replaced the connection while the operation ran
    // The query the operation works on: a reconnection leaves it as it is (it loads itself
    // again, or keeps the changes a failed write could not save).
    const TKestrinQry* own_query = nullptr;
  };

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
  // After New or Embedded made hMysql: reports a failed connection and ends it, or else runs the
  // session statements.
  void FinishConnect();
  // Runs the session statements on the current connection; false when one failed (reported).
  bool ApplySessionInit();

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
  // MultiQuery is calling its per-statement callback.
  bool in_multi_query_callback_ = false;
  // The last ReConnect could not connect. The client library then reports later failures on
  // that handle with the connect error's number, so any error tries to reconnect again.
  bool reconnect_failed_ = false;
  // While a lost connection is reported after reconnecting, the lost connection's error text
  // (the new connection has none).
  std::string lost_connection_text_;
  // The statements of SetSessionInit, run first on every connection.
  Value::Array session_init_;
  // The innermost operation running, or null: then a lost connection is replaced silently.
  Operation* operation_ = nullptr;
  // Failures the error check has found so far: an operation made of many statements (Backup,
  // Restore) fails as a whole when any of its statements failed, also when the check recovered.
  std::uint64_t failures_found_ = 0;
};

// Builds an ErrorRecord for a failure found by `oServer` and hands it to the process-wide error
// handler: what CheckError does when no bOnError callback is set.
void KESTRIN_DEFERROR(const std::shared_ptr<TKestrinSrv>& oServer, Value nError = {},
                      Value lInternal = {}, Value cExtra = {});

}  // namespace kestrin
