/// @file
/// TKestrinSrv: one connection to a MariaDB/MySQL server (or to the embedded server), the centre
/// of the library's error handling, and the register of the query objects open on it.
///
/// Life: a server object is made with std::make_shared<TKestrinSrv>() and connects in New (or
/// Embedded). It owns its connection and closes it in End or, at the latest, in its destructor,
/// which also frees the results of the queries still in its register. Query objects, streams and
/// transaction guards made on it refer to it; only a transaction guard keeps it alive.
///
/// Threads: a server object and the query objects on it belong to one thread at a time (handing
/// them to another thread needs the caller's own synchronisation). Any number of server objects
/// may work in different threads at once: what they share (the handle tables, the query
/// identifier counter, the client library's per-thread state, the embedded server's start, the
/// identifier case switch) is safe for that. The error handler is one for the whole process
/// (kestrin/error.hpp).
///
/// Names: a server object folds the table and database names it is given by K_LOWERCASE (lower
/// case while the identifier case switch is off), except on a server that stores and compares
/// such names as written (lower_case_table_names = 0, the default on Linux): there they are sent
/// as given, trimmed, since folding would name another table or none. The variable is read once
/// per connection. Column, field and index names are folded by K_LOWERCASE on every server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrin/client_options.hpp"
#include "kestrin/object.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinQry;
enum class InternalError;
namespace gates {
class ServerQuery;
}
namespace backup {
class BackupRun;
}
class TKestrinStream;
class TKestrinStmt;
class Transaction;

/// What became of a transaction's work at its end.
enum class TransactionOutcome {
  /// The server committed it: the work stays.
  kCommitted,
  /// None of it stays: the guard rolled it back, or the server did (a conflict, a lost
  /// connection before COMMIT, a COMMIT it refused). Running the work again is safe.
  kRolledBack,
  /// COMMIT was sent and its answer was lost with the connection: the server may have committed
  /// it or not, and nothing on the new connection can tell in general. Never run such work again
  /// blindly, it may then happen twice. Look at the data instead where the work left a mark of
  /// its own (a row with a key the caller chose, such as a ledger entry), or tell the user the
  /// outcome is unknown.
  kUnknown,
};

/// How a statement went to the server, as the statement log tells it.
enum class StatementKind {
  kText,     ///< as its text (the text protocol): every statement but prepared ones
  kPrepare,  ///< prepared on the server (TKestrinSrv::Prepare, or again on a new connection)
  kExecute,  ///< an execution of a prepared statement, with one row of values or many in bulk
};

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
  /// Rows it matched (UPDATE) or wrote or removed; -1 when it gave a result set, failed or was
  /// a prepare.
  std::int64_t affected_rows = -1;
  /// The error number when it failed; 0 when it succeeded.
  unsigned error = 0;
  /// How it was sent. For a prepared statement `text` is the statement as prepared, with its `?`:
  /// the values went beside it.
  StatementKind kind = StatementKind::kText;
};
/// A statement log: called once for each statement sent, after its outcome is known.
using StatementLog = std::function<void(const StatementLogEntry&)>;

/// One connection to a MariaDB/MySQL server (or to the embedded server), the centre of the
/// library's error handling, and the register of the query objects open on it.
///
/// Life: made with std::make_shared<TKestrinSrv>(), then New (or Embedded) connects at once;
/// until then every member is undefined. The object owns its connection handle hMysql and, through
/// the register aQueries, the query objects opened on it. End closes the connection and ends the
/// registered queries; an object destroyed without End does the same. After End the object may
/// connect again with New; other operations fail harmlessly on handle 0.
///
/// Errors: an operation that fails sets lError (and, for a condition the library finds itself,
/// nInternalError to an InternalError code), runs CheckError, and when the check returns gives
/// back its failure value (false, 0, "" or undefined, as each method says). CheckError hands the
/// error to bOnError, or else to KESTRIN_DEFERROR and the process-wide error handler, whose
/// default ends the program.
///
/// Threads: a server object and the query objects on it belong to one thread at a time; handing
/// them to another thread needs the caller's own synchronisation. Any number of server objects may
/// work in different threads at once. The error handler is one for the whole process
/// (kestrin/error.hpp).
class TKestrinSrv : public Object {
 public:
  /// An object without a connection; New or Embedded must come next.
  TKestrinSrv() = default;
  /// A server object destroyed without End ends itself: it closes its connection and releases the
  /// results of the queries still registered. Never throws.
  ~TKestrinSrv() override;
  TKestrinSrv(const TKestrinSrv&) = delete;             ///< Not copyable: owns a connection.
  TKestrinSrv& operator=(const TKestrinSrv&) = delete;  ///< Not copyable: owns a connection.

  /// "TKESTRINSRV".
  std::string_view ClassName() const override { return "TKESTRINSRV"; }

  /// "N": the last query identifier handed out (undefined before the first), shared by every
  /// server object of the process. GetQueryId counts it up under a lock; read it only while no
  /// other thread makes queries.
  static Value nQueryId;

  /// @name Data members
  /// The connection settings, callbacks, status and register, all undefined until New or
  /// Embedded sets them, and the timeouts, which a program sets before New.
  ///@{

  /// "B": error callback (oServer, nError, lInternal, cExtra) run by CheckError instead of
  /// KESTRIN_DEFERROR; undefined for none. Its result is ignored. A statement in `cExtra` comes
  /// without its passwords (each replaced by "<password hidden>").
  Value bOnError;
  /// "B": progress callback of Backup (see Backup for its arguments); undefined for none.
  Value bOnBackUp;
  /// "B": progress callback of Restore (see Restore for its arguments); undefined for none.
  Value bOnRestore;
  /// "N" (new): the rows that the INSERT statements of the running Restore have inserted so far,
  /// on every one of its connections; Restore sets it before each call of `bOnRestore` with 3,
  /// which may read it (the caller's thread). 0 before the first INSERT.
  Value nRestoredRows;
  /// "L": whether Backup writes the portable dump (undefined: false, the specified line format):
  /// a standard SQL script that `mariadb DB < FILE` loads and Restore reads. It sets its own
  /// session (utf8mb4, sql_mode NO_AUTO_VALUE_ON_ZERO, time zone +00:00, foreign key checks off)
  /// and puts the loading session's back at its end; every statement is ended by ";", names are
  /// backquoted, binary strings written in hexadecimal, each INSERT kept below half the server's
  /// max_allowed_packet (and 1 MB). `cHeader` is not used; `cFooter` ends it. It carries no
  /// database line: it loads into the database it is given.
  Value lPortableDump;
  /// "L": whether Backup also writes the procedures and functions of the database (undefined:
  /// false). Restore recreates them.
  Value lBackupRoutines;
  /// "L": whether Backup also writes the events of the database (undefined: false). Restore
  /// recreates them, enabled or disabled as they were.
  Value lBackupEvents;
  /// "C": a condition that every row Backup writes must meet (*new*; undefined or "": every row),
  /// as the WHERE clause of the SELECTs that read each table: the caller's own SQL on its own
  /// account, read by the server with the backup's session settings. It must be one whole
  /// condition: a text with a literal, quoted name or comment left open, a parenthesis closed
  /// that it did not open or left open, a ";", or a comment or executable comment is refused
  /// before anything is read (kBackupWhereNotOneCondition), so it cannot reach past the clause.
  Value cBackupWhere;
  /// "L": whether Backup leaves every table's rows out (*new*; undefined: false), writing only
  /// the definitions that `lDrop` asks for and the other objects.
  Value lBackupNoRows;
  /// "N" (new): how many connections Backup and Restore work with (undefined, 0 or 1: this
  /// object's own connection alone). With N > 1 they open N - 1 more, with this object's
  /// account, connection options and session statements (SetSessionInit), and close them before
  /// they return, on every path. Not for an object made by Embedded, whose extra connections
  /// could not be made.
  ///
  /// Backup then takes one snapshot that every connection shares: FLUSH TABLES WITH READ LOCK
  /// (which needs the RELOAD privilege) is held while each connection starts its consistent
  /// snapshot, and released at once; the header of the dump records, as comment lines, the binary
  /// log and GTID position of that point in time and how long writers were held. Tables are
  /// shared among the connections; a large table is split into ranges of the first column of its
  /// primary key, or else of a unique key of NOT NULL columns, when that column is an integer
  /// (composite keys included); any other table is read whole by one connection. Each connection
  /// writes its parts to temporary files beside `cFile`, which are joined into the dump in table
  /// order while the later parts are still read, so memory stays bounded whatever the tables'
  /// sizes, and the dump holds the same rows as one written by one connection. When a table of
  /// the list is not transactional, one connection reads all of them under its read lock, as
  /// without this setting. A table the server does not know fails on this object's connection,
  /// with the server's error, as with one connection.
  ///
  /// Restore then loads the tables of a dump in parallel, each in its own transaction with foreign
  /// key checks off and without its LOCK TABLES and ALTER TABLE ... KEYS (a table locked for its
  /// rows also locks the tables its foreign keys name, which other connections load meanwhile),
  /// after the definitions of all of them ran in the dump's order on one connection; the views,
  /// triggers, routines and events after all of them, on this object's connection. Of the own
  /// format, this object's connection is one of the N that load, and the rows of a large table are
  /// split into pieces that several connections load at once, each piece in its own transaction
  /// (the lines after its last INSERT, its triggers among them, run after all of them): pieces of
  /// at most 16 MB of INSERT lines, as many in the whole dump as a multiple of N, so that the
  /// connections end together, taken one table after the other, so that they load different tables
  /// at the same time; the tables loaded whole come after the pieces, the largest first. Of a
  /// script, the rows of a large table are cut into pieces of the same size too when they are plain
  /// INSERTs into that table (no IGNORE, REPLACE or ON DUPLICATE KEY UPDATE) with only its LOCK
  /// TABLES and ALTER TABLE ... DISABLE KEYS before them and UNLOCK TABLES, ENABLE KEYS or COMMIT
  /// after them, and the table has no AUTO_INCREMENT column (whose counter would number rows that
  /// leave it their values in the order the pieces load), and its rows are more than half the
  /// script (the tables and pieces are taken in the script's order, as each connection runs the
  /// script's session SETs in that order, so the connections load one such table at a time, where
  /// smaller tables load better each on a connection of its own). Each piece runs with
  /// unique_checks on: stricter than mariadb-dump's UNIQUE_CHECKS=0, it refuses a duplicate of a
  /// unique key that the script's setting would let in unchecked, and it keeps InnoDB from locking
  /// the empty table whole for the first piece's transaction while the others wait. A table whose
  /// rows hold anything else loads whole on one connection. A failed restore may then leave part of
  /// such a table, as it leaves the tables already loaded (kestrin-dump restores into a staging
  /// database, which keeps its target whole). Of a script (the portable dump, mariadb-dump's files,
  /// one written by hand), N more connections load, each running first the session SET statements
  /// that come before the table in the script, and this object's connection runs the statements
  /// before the tables and, in the script's order with its SETs, those after them; a script whose
  /// statements depend on each other across tables (a statement that reads another table, names
  /// several or one of another database, a table loaded in two places, a trigger before its table's
  /// rows, a routine before a later table, any other statement between the tables) runs in order on
  /// one connection, as without this setting. The first failure on any connection stops all of them
  /// and is reported once; one on an extra connection as kHelperFailed, with that connection's
  /// error number and text. Progress callbacks and the error check run on the caller's thread only.
  Value nDumpConnections;
  /// "B": callback of MultiQuery, called with the statement's position (from 1) after each.
  Value bOnMultiQry;
  /// "C": the current database; SelectDB changes it, a failed SelectDB makes it "".
  Value cDBName;
  Value cPassword;  ///< "C": the password Connect uses.
  Value cHost;      ///< "C": the host Connect uses; also AddUser's default account host.
  Value cUser;      ///< "C": the user Connect uses.
  /// "N": the connection handle, owned by this object; 0 when there is no connection. Valid
  /// until End or a reconnect replaces it: do not keep it.
  Value hMysql;
  /// "L": whether the error check reconnects (ReConnect) on a lost connection (2006, 2013)
  /// instead of reporting it; New sets true, Embedded false.
  Value lReConnect;
  /// "L": whether the latest error check found an error; also cleared by ErrorNo.
  Value lError;
  Value nFlags;  ///< "N": the client connection flags Connect uses.
  /// "N": the InternalError code pending for the next error check, 0 for none; the check takes
  /// it and sets it back to 0.
  Value nInternalError;
  Value nPort;  ///< "N": the port Connect uses (undefined: 3306).
  /// "A": the register, which shares the open query objects in order of registration. A query
  /// leaves it through its End, CloseQuery or CloseAllQuery.
  Value aQueries;
  /// "A": the hosts NewOnHosts connects to, in order, each an array {cHost, nPort}: this object's
  /// own copy of NewOnHosts' list. Undefined for an object made with New or Embedded, which has
  /// its one host in cHost and nPort.
  Value aHosts;

  /// "N": seconds that making a connection (New, Connect, a reconnection) may take before it fails;
  /// undefined or 0 leaves the client library's own limit. Read at each connection attempt, so
  /// set it before New or Connect. Default 10. The three timeouts do not apply to Embedded.
  Value nConnectTimeout = 10;
  /// "N": seconds that one wait for the server's answer may take before the statement fails with
  /// error 2013 (lost connection), which the error check then handles like any lost connection:
  /// a read runs again once on a new connection, a write is reported. Undefined or 0 (the
  /// default) waits for as long as the server takes. Read at each connection attempt.
  Value nReadTimeout;
  /// "N": seconds that sending one request to the server may take before it fails with error 2013;
  /// undefined or 0 (the default) is no limit. Read at each connection attempt.
  Value nWriteTimeout;
  /// The socket, TLS and option-file settings of every connection attempt (*new*); set them
  /// before New. Kept across End and New.
  ClientOptions oClientOptions;
  ///@}

  /// @name Lifecycle and errors
  /// Connecting, reconnecting and ending, the session statements, and the error check that every
  /// failing operation runs.
  ///@{

  /// Sets the connection members from the arguments, lError false, nInternalError 0, an empty
  /// register and lReConnect true, connects at once and runs the error check; once connected it
  /// runs the session statements (SetSessionInit). Ends an earlier connection first. Returns this
  /// object, also on failure: then lError is true and hMysql 0 (the connect error, such as 1045 or
  /// 2003, was reported).
  std::shared_ptr<TKestrinSrv> New(Value cHost = {}, Value cUser = {}, Value cPassword = {},
                                   Value nPort = {}, Value nFlags = {}, Value cDBName = {},
                                   Value bOnError = {});
  /// Like New, but with several hosts: `aHosts` is an array of {cHost, nPort} arrays (a
  /// port undefined or 0 is 3306), tried in order until one answers and is usable: a server
  /// without Galera once it accepts the account, a Galera node only while wsrep_ready is ON and
  /// its local state is Synced. Each attempt is bounded by nConnectTimeout. cHost and nPort then
  /// name the host connected to (CurrentHost). A reconnection (ReConnect) tries the hosts after
  /// the current one in turn, the current one last. On a host list, error 1047 (a Galera node
  /// that is no longer ready) counts as a lost connection: a read runs again once on another
  /// host, a write is reported, as for 2006 and 2013. Returns this object; when no host was
  /// usable, lError is true, hMysql 0, and kNoUsableHost was reported with every host and why it
  /// was passed over as the extra text. Throws kestrin::Error, connecting nothing, when
  /// `aHosts` is not a non-empty array of {text, number or undefined} arrays.
  std::shared_ptr<TKestrinSrv> NewOnHosts(Value aHosts, Value cUser = {}, Value cPassword = {},
                                          Value nFlags = {}, Value cDBName = {},
                                          Value bOnError = {});
  /// "C": the host and port of the current connection as "host:port" (for logs); "" when
  /// there is no connection.
  Value CurrentHost();
  /// Like New, but starts the embedded server of the process (once) and connects to it
  /// (MYSQLEMBEDDED); lReConnect is false. Returns this object; on failure lError is true and
  /// hMysql 0. In a build without the embedded server it always fails.
  std::shared_ptr<TKestrinSrv> Embedded(Value cDBName = {}, Value aOptions = {}, Value aGroups = {},
                                        Value bOnError = {});
  /// A new connection handle made with the arguments, each undefined one taken from the member of
  /// the same name. The handle belongs to the caller (release it with MYSQLCLOSE); it is returned
  /// also when connecting failed and then carries the error. Stores nothing, closes nothing and
  /// reports nothing.
  Value Connect(Value cHost = {}, Value cUser = {}, Value cPassword = {}, Value nPort = {},
                Value nFlags = {}, Value cDBName = {});
  /// Closes the connection, connects again with the members (on a host list: the first usable
  /// host after the current one, see NewOnHosts) and, when that worked, runs the
  /// session statements (SetSessionInit) and then refreshes (Refresh) every registered query that
  /// holds a result, except the query whose operation met a lost connection (it loads itself
  /// again, or keeps the changes it could not write). Reports nothing itself: a failed connection
  /// shows at the next error check (a session statement that fails is reported as it fails). An
  /// open transaction is lost with the old connection: statements are refused (kTransactionLost)
  /// until the caller ends it. hMysql is a new handle afterwards.
  void ReConnect();
  /// Sets the statements that every connection of this object runs first: at once on the
  /// current connection when there is one, then after every later New, Embedded and ReConnect,
  /// before the registered queries are loaded again (for example "SET SESSION wsrep_sync_wait =
  /// 1", so that reads on a Galera cluster see the writes committed on other nodes). `aStatements`
  /// is an array of texts, each run as Execute runs it; an undefined value or an empty array
  /// clears them. The statements are copied and kept across End and New.
  ///
  /// "L": true when every statement ran (or there is no connection yet); false when one failed:
  /// that failure is reported through the error check with the server's error number, and the
  /// statements after it are not run on that connection. Throws kestrin::Error when `aStatements`
  /// is neither undefined nor an array of texts.
  Value SetSessionInit(Value aStatements = {});
  /// Closes the connection (hMysql becomes 0) and ends every registered query, leaving the
  /// register empty. Does nothing when there is no connection.
  void End();
  /// The error check. Takes `nError`, or the connection's error number when undefined, and the
  /// pending nInternalError (cleared). With no error it sets lError false and returns. Otherwise
  /// lError becomes true and the error goes to bOnError, or else to KESTRIN_DEFERROR, with
  /// `cExtra` (for a failure without a connection, before New or after End, an empty `cExtra`
  /// becomes a text saying that the object is not connected). A number the connection gives for a
  /// call it refused while a stream is open (kStreamOpen) is reported as internal. A lost
  /// connection (2006, 2013, and on a host list 1047) with lReConnect on reconnects instead
  /// (ReConnect): a read that met it runs again once on the new connection and nothing is reported;
  /// the loss is reported after reconnecting when a write met it (its outcome is unknown, so it is
  /// not sent again), when an open transaction was lost with it, or when the reconnect failed. May
  /// not return when the handler ends the program or throws.
  void CheckError(Value nError = {}, Value cExtra = {});
  /// "C": the connection's error text of its last call; "" without a connection. Where the
  /// server's text quotes a statement that carried a password ("... near '...'"), the quotation
  /// ends with "<password hidden>" where the password began.
  Value ErrorTxt();
  /// "N": the connection's error number of its last call (0 for none; non-zero without a
  /// connection). Sets lError to false.
  Value ErrorNo();
  /// "L": true when the connection is alive; false after reporting the failure through the error
  /// check (which reconnects on a lost connection when lReConnect is on).
  Value Ping();
  ///@}

  /// @name Statements and the register
  /// Running SQL (with `?` placeholders), results held whole or streamed, the register of query
  /// objects.
  ///@{

  /// Sends one statement and reads no result. "L": true when the server accepted it; false after
  /// reporting kEmptyStatement (not a text, or only blanks), kTransactionLost (nothing sent; see
  /// Transactions) or the server's error. The statement counts as a write: a connection lost
  /// meanwhile is reported, and it is not sent again.
  Value SqlQuery(Value cQuery = {});
  /// SqlQuery, then reads away any rows the statement gave, so that the connection takes the next
  /// statement. "L" as SqlQuery; false also after reporting a failure while reading the rows.
  Value Execute(Value cQuery = {});
  /// A new query object on this server, registered here and loaded with `cQuery` (see
  /// TKestrinQry::New). The register shares it; it stays usable until its End, CloseQuery,
  /// CloseAllQuery or this object's End. A statement that failed was reported; the query then
  /// holds no result.
  std::shared_ptr<TKestrinQry> Query(Value cQuery = {});

  /// Runs `cQuery` with its `?` placeholders filled, in order, from the array `aArgs`: each value
  /// is written as the SQL literal of its own type (Value::Null() and undefined as NULL, texts
  /// whole and escaped on this connection, bytes that are not UTF-8 as a hexadecimal literal,
  /// numbers with all their digits, dates as 'YYYY-MM-DD' or NULL for the empty date, logicals as
  /// 1 or 0). The statement is read as the session reads it: with its backslash mode (the
  /// server reports NO_BACKSLASH_ESCAPES with every answer), ANSI_QUOTES (read from sql_mode
  /// with one SELECT when the statement holds a double quote, and again only after a statement
  /// that names sql_mode or runs EXECUTE) and its character set (a multi-byte character is
  /// skipped whole). A `?` inside a quoted literal, a quoted name or a comment is not a
  /// placeholder; one inside an executable comment (/*! ... */, which the server runs) is.
  /// Returns "L": true when the server accepted the statement, false otherwise (reported through
  /// CheckError). When the placeholders and the values differ in number, nothing is sent and
  /// kPlaceholderCount is reported. An `aArgs` that is not an array, or a value without an SQL
  /// literal (array, hash, callback, object), throws kestrin::Error before anything is sent.
  Value SqlQuery(Value cQuery, Value aArgs);
  /// Execute with placeholders, filled as SqlQuery(cQuery, aArgs) fills them. "L" as Execute;
  /// false after reporting kPlaceholderCount, with nothing sent.
  Value Execute(Value cQuery, Value aArgs);
  /// Query with placeholders, filled as SqlQuery(cQuery, aArgs) fills them. Returns the new,
  /// loaded and registered query object (shared by the caller and this server's register), or
  /// null, after reporting kPlaceholderCount, when the counts differ and nothing was sent.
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
  /// placeholders did not match (kPlaceholderCount), or it gave no result set
  /// (kStreamWithoutRows). While the stream is open the connection refuses other statements
  /// (kStreamOpen).
  std::unique_ptr<TKestrinStream> Stream(Value cQuery, Value aArgs = {});

  /// Prepares `cQuery`, a statement with `?` placeholders, on the server (a read: it runs again
  /// once on a replaced connection). Returns the prepared statement (owned by the caller; it
  /// refers to this object without keeping it alive), or null when nothing was prepared:
  /// kEmptyStatement (not a text, or only blanks) or the server's error (a syntax error, a table
  /// that does not exist, ...) was reported. See TKestrinStmt for executing it.
  std::unique_ptr<TKestrinStmt> Prepare(Value cQuery = {});

  /// "N": rows matched by the last statement on this connection: for an UPDATE the rows its WHERE
  /// found, changed or not; for INSERT, REPLACE and DELETE the rows written or removed; for a
  /// stored SELECT its row count. -1 after a failed statement; 0 without a connection.
  Value AffectedRows();
  /// "N": the AUTO_INCREMENT value that the last statement on this connection generated (for a
  /// multi-row INSERT, the first row's); 0 when it generated none or without a connection.
  Value InsertId();
  /// Runs the statements of the array `aQueries` in order (Execute), by default (`lTransaction`
  /// undefined or true) between BEGIN and COMMIT, as a protected block: an error that reaches the
  /// process-wide handler (no bOnError set) abandons the run. An error that bOnError takes lets
  /// the run go on, unless the run's transaction was lost (see Transactions: a deadlock, a full
  /// lock table, a lock wait timeout that rolled it back, a node without quorum, a failed COMMIT
  /// or ROLLBACK, a lost connection), which ends it at once. With a transaction it refuses to run
  /// while one is open already (kTransactionOpen, nothing sent): its BEGIN would commit that one.
  /// `bCallback`, when given, becomes bOnMultiQry, called with the statement's position (from 1)
  /// after each statement; a run started from inside that callback without a callback of its own
  /// calls none.
  ///
  /// "L": true when the run reached its end and, with a transaction, COMMIT succeeded. Otherwise
  /// ROLLBACK is sent and the result is false after reporting kStatementsRolledBack with the
  /// statement that ended the run as the extra text ("BEGIN" or "COMMIT" when those failed);
  /// without a transaction the statements before the failure stay. When the answer to COMMIT was
  /// lost with the connection the run may have committed or not: false after reporting
  /// kCommitOutcomeUnknown (extra text "COMMIT"), and the run is never repeated (see
  /// TransactionOutcome::kUnknown). A run without a transaction (`lTransaction` false) inside a
  /// transaction of the caller's ends that transaction with its ROLLBACK when it fails: the
  /// transaction then counts as lost (kTransactionLost) until the caller ends it, so that its
  /// later statements cannot run in autocommit. kNoStatements for an empty list. A list that is
  /// not an array throws kestrin::Error.
  ///
  /// `nRetries` (undefined or not above 0: none) is how many more times a run whose transaction
  /// the server rolled back for a conflict (error 1213: a deadlock, or a certification conflict on
  /// a Galera cluster, also at COMMIT) is run again from BEGIN; the result is then that of the
  /// last run. No other failure is run again, and without a transaction nothing is, as some
  /// statements may already have taken effect. Each conflict goes through the error check as it
  /// happens: a bOnError callback hears of every one, the process-wide handler only of the final
  /// kStatementsRolledBack.
  Value MultiQuery(Value aQueries = {}, Value lTransaction = {}, Value bCallback = {},
                   Value nRetries = {});
  /// Appends `oQuery` to the register and returns it. REQUIRES: aQueries is an array (New ran).
  Value AddQuery(Value oQuery = {});
  /// "N": the next query identifier of the process (1, 2, 3, ...; never reused).
  Value GetQueryId();
  /// Frees the stored result of the registered query whose nQryId is `nId` and removes it from
  /// the register; nothing when no query has that identifier.
  void CloseQuery(Value nId = {});
  /// Frees the stored results of all registered queries and empties the register. The queries
  /// themselves live on for as long as the caller shares them, without a result.
  void CloseAllQuery();
  ///@}

  /// @name Transactions
  /// A transaction is open from BEGIN (or START TRANSACTION, or a first statement with autocommit
  /// off) until COMMIT, ROLLBACK or a statement that commits implicitly; the server's status after
  /// each statement says which. None of the library's own statements ends an open transaction:
  /// BeginTransaction and MultiQuery refuse to begin another (kTransactionOpen, nothing sent),
  /// Backup refuses to take its snapshot (kBackupInTransaction), Restore refuses to run
  /// (kRestoreInTransaction), and a kestrin::Transaction guard nests as a savepoint.
  ///
  /// A transaction is lost when its connection is lost (killed, the server restarted, a timeout)
  /// or when the server rolls it back as a whole: a deadlock or a cluster's certification
  /// conflict (1213), a full lock table (1206), a lock wait timeout that rolled it back (1205),
  /// a node without quorum (1047), a failed COMMIT or ROLLBACK (1180, 1181). The error that lost
  /// it is reported once; from then on every statement on this object is refused with
  /// kTransactionLost and nothing is sent, so that none of the transaction's later statements
  /// can run in autocommit, until the caller ends the transaction: RollBack, CommitTransaction
  /// (which then gives 1), the guard's end, the end of MultiQuery. End and New end it too.
  ///@{

  /// "L": whether a transaction is open on this object: the server said so in its answer to
  /// the last statement (its status flags, so also a transaction begun with START TRANSACTION or
  /// by autocommit off), or a transaction was lost and the caller has not ended it yet. Sends
  /// nothing; false without a connection.
  Value InTransaction();
  /// Execute of "BEGIN": "L" as SqlQuery; false after reporting kTransactionOpen, with nothing
  /// sent, while a transaction is open (a BEGIN would commit it), or kTransactionLost.
  Value BeginTransaction();
  /// "N": the client library's COMMIT status, 0 on success, 1 on failure; reports nothing. After
  /// the transaction was lost it sends no COMMIT and gives 1 (its work is gone), ending it as
  /// RollBack does.
  Value CommitTransaction();
  /// "N": the client library's ROLLBACK status, 0 on success, 1 on failure. A ROLLBACK that fails
  /// while a transaction may be open (a node without quorum, a lost connection) closes the
  /// connection, so that the server rolls the transaction back as it ends the session; that
  /// failure is reported once, after the connection was replaced when lReConnect is on (as
  /// after any lost connection). After the connection of a lost transaction is gone it sends
  /// nothing and gives 0: the server rolled the transaction back with it.
  Value RollBack();
  ///@}

  /// @name Databases and tables
  /// The current database and what exists on the server.
  ///@{

  /// Makes `cDBName` the current database and stores it in cDBName. "L": true on success; false
  /// after reporting kSelectWithoutName (empty name) or the server's error (cDBName is then "").
  Value SelectDB(Value cDBName = {});
  /// "A": the names of the databases matching the LIKE pattern `cWild` (all when it is not a
  /// text); an empty array without a connection or after reporting a failure. A read: it runs
  /// again once when the connection was lost and replaced meanwhile.
  Value ListDBs(Value cWild = {});
  /// "A": the names of the current database's tables matching `cWild` (all when it is not a
  /// text), as ListDBs.
  Value ListTables(Value cWild = {});
  /// "L": whether a database of exactly that name, folded by K_LOWERCASE, exists; '%' and '_' are
  /// no wildcards here, and letter case counts as the server counts it for names. False for an
  /// empty name, without a statement.
  Value DBExist(Value cName = {});
  /// "L": whether a table of exactly that name, folded, exists in the current database, matched
  /// as DBExist matches; false for an empty name, without a statement.
  Value TableExist(Value cName = {});
  ///@}

  /// @name Schema administration
  /// Databases, tables and indexes created, described, altered and dropped.
  ///@{

  /// CREATE DATABASE (IF NOT EXISTS unless `lIfNotExists` is false) of the folded name, with
  /// CHARACTER SET and COLLATE when given. "L" as SqlQuery.
  ///
  /// Here and in the row statements, users and backup, a name that is a plain identifier (ASCII
  /// letters, digits, '_' and '$', not all digits, no number, no reserved word) is written as
  /// given; any other name between backquotes, so that no name can change the statement.
  Value DBCreate(Value cName = {}, Value lIfNotExists = {}, Value cCharSet = {},
                 Value cCollate = {});
  /// DROP DATABASE of the folded name, IF EXISTS when `lIfExists` is true. "L" as SqlQuery.
  Value DeleteDB(Value cName = {}, Value lIfExists = {});
  /// CREATE TABLE (IF NOT EXISTS unless `lIfNotExists` is false) of the folded name from
  /// `aStruct`, rows of {name, type letter, length, decimals, not-null flag, default}; with
  /// PRIMARY KEY, UNIQUE and auto_increment columns and the `cOptions` text. Without rows the
  /// options carry the whole definition. Unless `lCheck` is false the structure is checked first:
  /// "L" false after reporting 9001 or 9002 (as a server error number) for a bad row, or
  /// kUnknownPrimaryKey, kUnknownUniqueKey or kUnknownAutoIncrement; otherwise "L" as SqlQuery.
  Value CreateTable(Value cTable = {}, Value aStruct = {}, Value cPrimaryKey = {},
                    Value cUniqueKey = {}, Value cAutoIncrement = {}, Value cOptions = {},
                    Value lIfNotExists = {}, Value lCheck = {});
  /// "C": the table's CREATE TABLE statement (SHOW CREATE TABLE) on one line, without its layout
  /// line breaks, and each name without backquotes where it is a plain identifier (the others
  /// keep them, so that the statement recreates the table); "" when the statement failed
  /// (reported).
  Value CreateInfo(Value cTable = {});
  /// "A": one FieldInfo per column of the table (see MYSQLRESULTSTRUCTURE), names folded unless
  /// case sensitivity is on; an empty array after reporting a failure. A read: it runs again once
  /// when the connection was lost and replaced meanwhile.
  Value TableStructure(Value cTable = {});
  /// DROP TABLE of a folded name or of an array of names, IF EXISTS when `lIfExists` is true.
  /// "L" as SqlQuery.
  Value DeleteTables(Value uTables = {}, Value lIfExists = {});
  /// ALTER TABLE ... ADD an index of kind `nKind` (0 INDEX, 1 UNIQUE, 2 FULLTEXT, 3 SPATIAL,
  /// 4 PRIMARY KEY) on `aColumns` (names, or {name, order} with order 1 ASC, 2 DESC), USING
  /// method `nMethod` (0 none, 1 BTREE, 2 HASH, 3 RTREE). "L" as SqlQuery. A kind, method or order
  /// out of range throws kestrin::Error.
  Value CreateIndex(Value cIndex = {}, Value cTable = {}, Value aColumns = {}, Value nKind = {},
                    Value nMethod = {});
  /// DROP INDEX `cIndex` ON the table, or the primary key when `lPrimary` is true. "L" as
  /// SqlQuery.
  Value DeleteIndex(Value cIndex = {}, Value cTable = {}, Value lPrimary = {});
  /// ALTER TABLE ... ENGINE = `cEngine`, both names folded. "L" as SqlQuery.
  Value ChangeEngine(Value cTable = {}, Value cEngine = {});
  /// ChangeEngine for every table of the current database; each failure is reported on its own.
  void ChangeEngineAll(Value cEngine = {});
  /// OPTIMIZE TABLE of the table, or of every table of the current database when `cTable` is
  /// empty; each failure is reported on its own.
  void Compact(Value cTable = {});
  /// "L": whether the column of the table is an auto_increment column; false when it or the table
  /// does not exist (a failed listing is reported).
  Value IsAutoIncrement(Value cColumn = {}, Value cTable = {});
  /// "N": the table's next auto_increment value from information_schema; 0 for an empty name, a
  /// table without one, or after reporting kNoCurrentDatabase or the server's error. The current
  /// database is selected again afterwards.
  Value GetAutoIncrement(Value cTable = {});
  /// Query of BUILDQUERY with the arguments, each plain column and table reference (names joined
  /// by dots, "*") written as the other names are: columns folded, tables named as table names
  /// are (see Names above); any other item (COUNT(*), a table with an alias) is the caller's SQL,
  /// folded as BUILDQUERY folds it. Returns a new, registered, loaded query object (see Query).
  std::shared_ptr<TKestrinQry> SelectTable(Value aColumns = {}, Value aTables = {},
                                           Value cWhere = {}, Value cGroup = {}, Value cHaving = {},
                                           Value cOrder = {}, Value cLimit = {},
                                           Value lWithRollup = {});
  ///@}

  /// @name Row statements
  /// Rows inserted and updated from values without a query object, rows read into arrays, and a
  /// column's greatest value.
  ///@{

  /// INSERT of one row (BUILDINSERT): `aValues` in the order of `aColumns`, texts escaped for the
  /// connection, Value::Null() as NULL; a blank value for a temporal column is left to the
  /// column's default when it is NOT NULL, NULL otherwise. Executed as Execute. "L": as SqlQuery;
  /// false after reporting kNoColumnsOrValues, kNoTable, kListsDiffer or kNoSqlNumber (a NaN or
  /// infinite number), with nothing sent.
  Value Insert(Value cTable = {}, Value aColumns = {}, Value aValues = {});
  /// UPDATE of the rows matching `cWhere` (all when empty), values written as Insert writes them.
  /// A value given as {value, true} is added to the column (appended with CONCAT to a memo
  /// column). "L": as SqlQuery; false after reporting kNoColumnsOrValues, kNoTable, kListsDiffer,
  /// kNoSqlNumber or kNoColumnToAddTo, with nothing sent.
  Value Update(Value cTable = {}, Value aColumns = {}, Value aValues = {}, Value cWhere = {});
  /// "N": the table's row count (SELECT COUNT(*)); 0 after a failure (reported).
  Value GetRowsFromTable(Value cTable = {});
  /// "N": the rows of the query object's statement without its LIMIT, counted by the server with
  /// the statement rebuilt as Refresh rebuilds it, COUNT(*) for its columns; for a statement that
  /// is not a SELECT (SHOW, CALL, ...) the query's own RecCount(). 0 after reporting kNotAQuery
  /// or the server's error.
  Value GetRowsFromQry(Value oQry = {});
  /// The greatest value of the column in the table (ORDER BY ... DESC LIMIT 1), as FieldGet gives
  /// it; `uDefault` for an empty name, an empty table or a failure (reported).
  Value LastDownData(Value cTable = {}, Value cColumn = {}, Value uDefault = {});
  ///@}

  /// @name Users and privileges
  /// Accounts and their privileges; passwords never appear in reported texts.
  ///@{

  /// GRANT `uPrivileges` (names or SQL text; ALL PRIVILEGES when undefined) ON every table of the
  /// database `cDatabase` (of every database when it is undefined) TO the account (host defaults to
  /// cHost), IDENTIFIED BY the password when one is given, WITH `cWithOption`; creates the database
  /// first when `lCreateDb` is true. "L": true when granted; false for a blank host, user or
  /// database, or after reporting the server's error, whose text never shows the password.
  Value AddUser(Value cAccountHost = {}, Value cAccountUser = {}, Value cAccountPassword = {},
                Value cDatabase = {}, Value lCreateDb = {}, Value uPrivileges = {},
                Value cWithOption = {});
  /// REVOKE `uPrivileges` (as AddUser) ON every table of the database `cDatabase` (of every
  /// database when it is undefined) FROM the account. "L": as SqlQuery; false for a blank host or
  /// user.
  Value RevokePrivileges(Value cAccountHost = {}, Value cAccountUser = {}, Value cDatabase = {},
                         Value uPrivileges = {});
  /// RENAME USER of the account on host `cAccountHost` to `cNewUser` on the same host, names sent
  /// as given (only trimmed: account names are case-sensitive). "L" as SqlQuery.
  Value RenameUser(Value cOldUser = {}, Value cAccountHost = {}, Value cNewUser = {});
  /// DROP USER with `cAccount`: one account (`'ann'@'%'`, ann\@localhost) or a comma list of them,
  /// user and host each quoted (inner quotes doubled, no backslash) or a bare name, optionally
  /// after IF EXISTS. Quoted parts go as written; a bare name is sent quoted, as the name it is
  /// (CURRENT_USER is an account of that name, never the caller's own). "L" as SqlQuery; any other
  /// text sends nothing and gives false after reporting kNotAnAccountList.
  Value DropUser(Value cAccount = {});
  /// "A": the upper-case names of the server's privileges (SHOW PRIVILEGES) whose context fits
  /// `nContext`: 1 administration, 2 (the default) all but server administration, 3 tables,
  /// 4 all; any other number gives none. Empty after a failure (reported).
  Value GetPrivileges(Value nContext = {});
  ///@}

  /// @name Backup and restore
  /// SQL dump files of tables, written and read back, streamed so that memory does not grow with
  /// the table.
  ///@{

  /// Writes the tables `aTableNames` of the current database to the dump file `cFile`: the
  /// header (`cHeader`; by default "-- CLASS TKestrin, MariaDB backup" and a line of dashes), per
  /// table its section of INSERT lines, with DROP TABLE and CREATE TABLE lines and a CREATE
  /// DATABASE line when `lDrop` is true, and the footer (`cFooter`; by default "-- Dump completed
  /// on " + date and time). The names in the caller's array are replaced by their folded form.
  ///
  /// The tables are read inside one consistent snapshot (START TRANSACTION WITH CONSISTENT
  /// SNAPSHOT at REPEATABLE READ) when all of them are transactional, otherwise under one read
  /// lock on all of them (LOCK TABLES ... READ), so the dump is one point in time; an open
  /// transaction of the caller is refused, as the snapshot would commit it. The connection's own
  /// settings are kept aside meanwhile: the dump is written in utf8mb4, text values escaped with
  /// backslashes, line breaks inside values always escaped. The file is made under a temporary
  /// name beside `cFile` (`cFile`.tmp-PID-N) and renamed over `cFile` only when complete;
  /// temporary files of such backups whose process is gone are removed first.
  ///
  /// Each table is read in SELECTs of at most 50,000 rows, streamed row by row, so memory does
  /// not grow with the table. `nStep` (500 when omitted or not positive) is the batch: after every
  /// `nStep` rows of a table, and after its last rows, `bOnBackUp` is called with 4, the folded
  /// table name, the table's rows written so far and the server's estimate of its row count
  /// (information_schema TABLE_ROWS; 0 when unknown). While that call runs the table is being read:
  /// the callback must not run statements through this server object. The other calls: 1 at the
  /// start, 2 + name + number of tables + position before each table, 3 + `cFile` before the file
  /// is put in place, 0 when cancelled. Generated columns are left out of the INSERT lines.
  ///
  /// A view in the list is written as its definition, without rows, after every table, each
  /// after the views of the list it uses; with `lDrop`, each table's triggers follow its rows,
  /// and `lBackupRoutines` and `lBackupEvents` add the database's procedures, functions and
  /// events (before the views, which may call them). Each such object is one line of the own
  /// format: its CREATE statement with every backslash, CR and LF written as `\\`, `\r` and
  /// `\n`, which Restore decodes back to the exact body; triggers, routines and events are
  /// made under their own sql_mode. Their DEFINER clause is left out: a restore makes them for
  /// the restoring account, which needs no privilege over the original definer (a restore by
  /// the same account gives the same SHOW CREATE). With `lPortableDump` the file is a standard
  /// SQL script instead (see lPortableDump). kObjectUnreadable: a definition that the account
  /// may not read.
  ///
  /// `lCancel` (may be null; not owned, must outlive the call) is the caller's cancellation flag;
  /// it may be set from another thread or a signal handler. It is checked before each table and
  /// before each row, so a cancel takes effect within milliseconds.
  ///
  /// Returns "L": true when the backup was cancelled: nothing is written and an existing `cFile`
  /// is untouched. False otherwise; then `lError` tells a completed backup (false: `cFile` holds
  /// the dump) from a failed one (true: the failure was reported through the error check, `cFile`
  /// is untouched and no temporary file is left). Any failure fails the whole backup: an error of
  /// any statement, a lost connection (also when it was replaced at once:
  /// kBackupConnectionReplaced), the file (kCannotWriteFile, with the system's reason). The
  /// checks before anything is read report kNoCurrentDatabase, kFileCondition (`cFile` exists and
  /// `lOverwrite` is not true), kNoTables, kBackupInTransaction and kNameBreaksLine (a table or
  /// database name holds CR LF).
  Value Backup(Value aTableNames = {}, Value cFile = {}, Value lDrop = {}, Value lOverwrite = {},
               Value nStep = {}, Value cHeader = {}, Value cFooter = {},
               std::atomic<bool>* lCancel = nullptr);
  /// Runs the file `cFile` against the server: a dump of the library's own line format (as
  /// Backup writes it by default, also of older versions; recognised by its header, "** Table:"
  /// or "** BEGIN" lines), or else a standard SQL script (the portable dump, the files of
  /// mariadb-dump and mysqldump, scripts written by hand: statements ended by ";" or the current
  /// DELIMITER, over any lines, with "--", "#", block and executable comments, the last run when
  /// the server's version reaches theirs). LF and CR LF line ends read alike.
  ///
  /// Before anything runs, the whole file is read once, one line or statement at a time (memory
  /// stays bounded by the longest), and judged: every section of the own format whole ("** BEGIN
  /// t" ... "** END t") and its footer after the last one; a script split into complete
  /// statements. A file that fails runs nothing and is reported with "FILE, line N: reason":
  /// kDumpSectionUnended, kDumpStrayEnd, kDumpNoSection, kDumpNoFooter, kScriptUnterminated (a
  /// literal, quoted name or comment left open), kScriptCutStatement (a statement without its
  /// delimiter at the end), kDamagedDump (the file cannot be read).
  ///
  /// The statements run in the settings the dump was written for (utf8mb4, sql_mode
  /// NO_AUTO_VALUE_ON_ZERO, backslash escapes, autocommit off, foreign key checks off, so that
  /// tables restore in any order, over an empty database and over the live one); the
  /// connection's own settings are put back at the end, after UNLOCK TABLES and COMMIT, which
  /// always run. Of the own format only the lines that start with one of its statement keywords
  /// run (CREATE DATABASE IF NOT EXISTS, then selected with SelectDB; DROP TABLE, CREATE TABLE,
  /// LOCK TABLES, INSERT INTO, UNLOCK TABLES, and for views, triggers, routines and events DROP
  /// ..., SET SESSION sql_mode and their CREATE lines, whose line breaks are decoded). Of a
  /// script every statement runs; a USE is followed by the server object (cDBName). A refused
  /// statement is reported with "FILE, line N" and the restore goes on with the next one.
  ///
  /// `bOnRestore` is called with 1 at the start, with 3, the current table ("" in a script), the
  /// number of lines (statements of a script) and the position before each, and with 4 at the
  /// end, or 0 when cancelled. `lCancel` (may be null; not owned, must outlive the call) is
  /// checked before each line or statement (and while the file is judged) and may be set from
  /// another thread or a signal handler.
  ///
  /// Returns "L": true when the file passed and every statement of it ran, with or without
  /// sections. False, with `lError` true and the failure reported, when the file is missing
  /// (kFileCondition, naming it), failed its check (above), a statement was refused, the
  /// connection was lost (kRestoreConnectionLost; the restore stops there), or a transaction is
  /// open (kRestoreInTransaction, nothing run: its DROP and CREATE lines would commit it). False
  /// with `lError` false when cancelled.
  ///
  /// `cIntoDB` (new): when a name is given, the file is restored into that database whatever
  /// database it names (its CREATE DATABASE lines, and a script's CREATE DATABASE and USE, are
  /// not run): it is selected before the first statement runs and must exist (else the failure
  /// of SelectDB is reported and nothing runs). Pass `cDBName` to restore into the connected
  /// database. Undefined or empty: the file's own database line, if any, selects the database,
  /// as specified.
  Value Restore(Value cFile = {}, std::atomic<bool>* lCancel = nullptr, Value cIntoDB = {});
  ///@}

 private:
  friend class gates::ServerQuery;  // the query's door in; see src/gates/server_query.hpp
  friend class Transaction;
  friend class TKestrinStream;
  friend class TKestrinStmt;
  friend class OperationScope;
  friend class HelperConnections;  // opens the extra connections of Backup and Restore
  friend class backup::BackupRun;  // the steps of Backup

  // What a lost connection means to the operation that meets it, set by an OperationScope.
  struct Operation {
    bool read = false;      // a read runs again on the replaced connection instead of reporting
    bool replaced = false;  // the error check replaced the connection while the operation ran
    // The query the operation works on: a reconnection leaves it as it is (it loads itself
    // again, or keeps the changes a failed write could not save).
    const TKestrinQry* own_query = nullptr;
  };

  std::shared_ptr<TKestrinSrv> Self();
  // A table or database name as this object's statements write it: folded by K_LOWERCASE, but
  // only trimmed where the connection's server compares such names as written. Throws
  // kestrin::Error for a name that is not text.
  std::string ObjectName(const Value& cName) const;
  // One run of MultiQuery's statements: what it runs, and where it stands.
  struct StatementRun {
    Value::Array statements;
    bool transaction = true;  // between BEGIN and COMMIT
    Value callback;           // called with the position after each statement
    Value current;            // the statement being run, for the report of a failed run
    // What became of its COMMIT; kRolledBack also before COMMIT was sent.
    TransactionOutcome commit_outcome = TransactionOutcome::kRolledBack;
  };
  // The callback MultiQuery calls after each statement: `bCallback`, which becomes bOnMultiQry,
  // or else bOnMultiQry.
  Value MultiQueryCallback(Value bCallback);
  // RunStatements as a protected block: an error raised to the handler abandons it (false).
  bool RunStatementsProtected(StatementRun& run);
  // One run from BEGIN to COMMIT (or without them); true when it reached its end and committed.
  // It stops once the transaction is lost: going on could only commit a part of it.
  bool RunStatements(StatementRun& run);
  // COMMIT whose failure is reported while the transaction still counts as open, so that a lost
  // connection is reported after reconnecting instead of passed over. Unknown when its answer was
  // lost after it was sent. After a lost transaction nothing is sent: kTransactionLost. The
  // outcome is also stored in `noted` before a failure is reported, for a caller whose error
  // handler may not return.
  TransactionOutcome CommitOrReport(TransactionOutcome* noted = nullptr);
  // Whether the server holds a transaction open on the connection, by its status or by BEGIN.
  bool TransactionOpenNow() const;
  // Reports kTransactionLost and gives true while a lost transaction waits for its end: the
  // statement the caller asked for must not be sent.
  bool RefusedAfterLostTransaction();
  // Takes note of a failure that the error check found while a transaction was open, before it
  // is reported; gives the server's error text when finding out cost a statement (1205).
  std::string NoteTransactionFault(const Value& nError, bool lost);
  // SAVEPOINT for a guard nested in an open transaction: its depth (1 for the first), 0 when it
  // failed (reported).
  int BeginSavepoint();
  // RELEASE SAVEPOINT of the nested guard `depth`; false when it failed (reported).
  bool ReleaseSavepoint(int depth);
  // ROLLBACK TO the savepoint of the nested guard `depth`; a failure loses the whole transaction.
  void RollBackToSavepoint(int depth);
  // A ROLLBACK failed while a transaction may be open: the connection is closed under it, then
  // replaced (lReConnect) and the failure reported once.
  void AbandonConnection();
  // `cQuery` with its placeholders filled from `aArgs`; undefined, after reporting, when the
  // counts differ.
  Value Filled(const Value& cQuery, const Value& aArgs);
  // Sets the internal error code, runs the error check and gives back `failure`, the value the
  // operation returns when the check returns.
  Value FailInternal(InternalError code, Value failure, const Value& cExtra = {});
  // Hands an error to bOnError, or else to KESTRIN_DEFERROR; ErrorTxt gives `text` meanwhile
  // when it is not empty (the connection no longer holds the error's own text).
  void ReportError(const Value& nError, bool lInternal, const Value& cExtra, std::string text = {});
  // The error check's answer to a lost connection while lReConnect is on; `report` when the loss
  // must be heard of whatever operation runs (a transaction was open).
  void RecoverLostConnection(const Value& nError, const Value& cExtra, bool report);
  // After New or Embedded made hMysql: reports a failed connection and ends it, or else runs the
  // session statements.
  void FinishConnect();
  // Runs the session statements on the current connection; false when one failed (reported).
  bool ApplySessionInit();
  // The members New and NewOnHosts set alike, before they connect.
  void ResetForNew(Value cUser, Value cPassword, Value nFlags, Value cDBName, Value bOnError);
  // A connection to the first usable host of aHosts from position `first` on (wrapping around),
  // or 0 with no_usable_host_ saying why each host was passed over. Sets cHost, nPort and
  // current_host_ to the host connected to.
  Value ConnectToHosts(std::size_t first);
  bool HasHostList() const { return aHosts.IsArray(); }

  // The error check for a read that broke off part-way and cannot be run again: a lost
  // connection is reported after reconnecting, as for a lost transaction, not passed over.
  void CheckBrokenRead();
  // After a failure of the statement in flight: keeps the connection's error text, and the text
  // ErrorTxt shows for it, without the statement's passwords.
  void HideStatementInErrorText();
  // Gives the statement log, if any, the connection now in hMysql.
  void WatchConnection();

  StatementLog statement_log_;
  // BEGIN went through and neither COMMIT nor ROLLBACK followed: a lost connection has taken
  // the transaction's statements with it, which the error check must not pass over silently.
  bool in_transaction_ = false;
  // The open transaction was lost and the caller has not ended it: statements are refused.
  bool transaction_lost_ = false;
  // ... and the connection it was on is gone, so there is nothing left to roll back.
  bool lost_with_connection_ = false;
  // The connection in hMysql is known to be lost: its last status is stale.
  bool connection_dead_ = false;
  // Since the outermost guard began: a failure met that running the block again may mend (a
  // conflict, a lock wait timeout, a node without quorum, a lost connection).
  bool retryable_fault_ = false;
  // Savepoints of the nested guards now open.
  int savepoints_ = 0;
  // A broken read is being checked: a lost connection is reported, not passed over.
  bool report_loss_ = false;
  // ReConnect is running: a connection lost again meanwhile is reported, not retried.
  bool reconnecting_ = false;
  // MultiQuery is calling its per-statement callback.
  bool in_multi_query_callback_ = false;
  // The last ReConnect could not connect. The client library then reports later failures on
  // that handle with the connect error's number, so any error tries to reconnect again.
  bool reconnect_failed_ = false;
  // While an error is reported whose text the connection no longer holds (a lost and replaced
  // connection has none), that text.
  std::string reported_text_;
  // The connection's error text as the server sent it, and as ErrorTxt shows it: without the
  // password that the failed statement carried, should the text quote it.
  std::string error_text_received_;
  std::string error_text_shown_;
  // The statements of SetSessionInit, run first on every connection.
  Value::Array session_init_;
  // With a host list: the position of the host connected to (or tried last), and, after
  // ConnectToHosts found none usable, why each host was passed over.
  std::size_t current_host_ = 0;
  std::string no_usable_host_;
  // The innermost operation running, or null: then a lost connection is replaced silently.
  Operation* operation_ = nullptr;
  // Failures the error check has found so far: an operation made of many statements (Backup,
  // Restore) fails as a whole when any of its statements failed, also when the check recovered.
  std::uint64_t failures_found_ = 0;
};

/// Builds an ErrorRecord for a failure found by `oServer` and hands it to the process-wide error
/// handler (RaiseError), ignoring its result: what CheckError does when no bOnError is set.
/// SUBSYSTEM is "TKESTRIN" when `lInternal` is true, else "MYSQL"; SUBCODE is `nError`;
/// DESCRIPTION is "Internal Error", or the server object's ErrorTxt, + " " + `cExtra`, each
/// password in `cExtra` replaced by "<password hidden>".
void KESTRIN_DEFERROR(const std::shared_ptr<TKestrinSrv>& oServer, Value nError = {},
                      Value lInternal = {}, Value cExtra = {});

}  // namespace kestrin
