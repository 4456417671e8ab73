/// @file
/// The library's error model: error records, the process-wide error handler and its default, the
/// protected block, and the exception type for programming errors.
///
/// Life: error records are plain values, copied freely. An installed handler stays in force until
/// it is replaced (SetErrorHandler returns the one it replaces, to put back later); a protected
/// block lasts as long as its guard object and ends on every path out of the guard's scope.
///
/// Threads: the error handler is one for the whole process. Replacing it (SetErrorHandler) is
/// safe from any thread and takes effect for the errors of every thread, so an application sets
/// it once, before it starts threads that use the library. A protected block belongs to the
/// thread that opens it: it catches only the errors raised in that thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "kestrin/value.hpp"

namespace kestrin {

/// The library's own error codes, reported by the error check with SUBSYSTEM "TKESTRIN" and
/// DESCRIPTION "Internal Error"; the server object's nInternalError holds one while a check is
/// pending. InternalErrorText gives each its meaning.
enum class InternalError {
  kSelectWithoutName = 9000,         ///< SelectDB: empty database name
  kShortColumnDefinition = 9001,     ///< CreateTable: a structure row has fewer than 6 elements
  kBadNotNullFlag = 9002,            ///< CreateTable: a not-null flag neither logical nor undefined
  kUnknownPrimaryKey = 9003,         ///< CreateTable: primary-key column not in the structure
  kUnknownUniqueKey = 9004,          ///< CreateTable: unique-key column not in the structure
  kUnknownAutoIncrement = 9005,      ///< CreateTable: auto-increment column not in the structure
  kEmptyStatement = 9006,            ///< SqlQuery, Execute: empty statement
  kNoColumnsOrValues = 9007,         ///< Insert, Update: no columns and no values given
  kNoTable = 9008,                   ///< Insert, Update: empty table name
  kListsDiffer = 9009,               ///< Insert, Update: column and value lists differ in length
  kNoColumnToAddTo = 9010,           ///< Update: a column to be added to is not in the table
  kFieldOutOfRange = 9011,           ///< query FieldName: field position out of range
  kNoFieldOfThatName = 9012,         ///< query FieldPos: no field of that name
  kNoSuchField = 9013,               ///< query FieldGet: no such field in the current row
  kNoResultSet = 9014,               ///< query GetRow: the query holds no result set
  kBlankRowNotSingleTable = 9015,    ///< query GetBlankRow: not on exactly one table
  kSaveNotSingleTable = 9016,        ///< query Save: not on exactly one table
  kNothingToSave = 9017,             ///< query Save: nothing to write
  kNoCurrentDatabase = 9018,         ///< Backup, GetAutoIncrement: no current database
  kNotAQuery = 9019,                 ///< GetRowsFromQry: the argument is not a query object
  kFileCondition = 9020,             ///< Backup: the file exists; Restore: the file is missing
  kNoTables = 9021,                  ///< Backup: empty table list
  kDeleteNotSingleTable = 9022,      ///< query Delete: not on exactly one table
  kDeleteFailed = 9023,              ///< query Delete: the delete statement failed
  kNoStatements = 9024,              ///< MultiQuery: empty statement list
  kStatementsRolledBack = 9025,      ///< MultiQuery: a statement failed, all were rolled back
  kCannotWriteFile = 9026,           ///< Backup: the dump file cannot be written
  kServerGone = 9027,                ///< a query outlived the server object that ran it
  kRowNotFound = 9028,               ///< query Save, Delete: the row to change was not found
  kNoSqlNumber = 9029,               ///< Insert, Update, query Save: a NaN or infinite number
  kBackupConnectionReplaced = 9042,  ///< Backup: the connection was lost (and replaced) meanwhile
  kBackupInTransaction = 9043,       ///< Backup: called inside an open transaction
  kDamagedDump = 9044,               ///< Restore: the dump is damaged, incomplete or unreadable
  kRestoreConnectionLost = 9045,     ///< Restore: the connection was lost; the rest did not run
  kNotAnAccountList = 9048,          ///< DropUser: the account text is no list of accounts
  kNameBreaksLine = 9049,            ///< Backup: a table or database name holds CR LF
  kPlaceholderCount = 9052,    ///< with placeholders: placeholders and values differ in number
  kStreamOpen = 9053,          ///< a statement on a connection with an open stream (errno)
  kStreamWithoutRows = 9054,   ///< Stream: the statement gave no result set
  kStreamNoSuchField = 9055,   ///< stream fields: no such field, or no current row
  kDumpSectionUnended = 9090,  ///< Restore: a table section of the dump has no END line
  kDumpStrayEnd = 9091,        ///< Restore: an END line closes no open section of its table
  kDumpNoSection = 9092,       ///< Restore: a dump of the own format without any table section
  kDumpNoFooter = 9093,        ///< Restore: the dump ends without its footer
  kObjectUnreadable = 9094,    ///< Backup: SHOW CREATE of an object gave no definition
  kScriptUnterminated = 9095,  ///< Restore: a script ends inside a literal, quoted name or comment
  kScriptCutStatement = 9096,  ///< Restore: a script ends inside a statement without delimiter
  /// BeginTransaction, MultiQuery with a transaction: one is already open (BEGIN would commit it)
  kTransactionOpen = 9060,
  /// a statement after the open transaction was lost (its connection, or the server rolled it
  /// back): refused, nothing sent, until the caller ends that transaction
  kTransactionLost = 9061,
  /// Restore: called inside an open transaction, which its statements would commit
  kRestoreInTransaction = 9062,
  /// MultiQuery: the answer to its COMMIT was lost with the connection; the statements may have
  /// been committed or not
  kCommitOutcomeUnknown = 9063,
  kPreparedClosed = 9115,      ///< prepared statement: used after its Close
  kPreparedServerGone = 9116,  ///< prepared statement: it outlived its server object
  kNoUsableHost = 9125,   ///< NewOnHosts, reconnect: no host of the list answered and was usable
  kPoolExhausted = 9126,  ///< Pool::Lease: no connection came free within the wait
  kHelperConnectFailed = 9140,  ///< Backup, Restore: an extra connection could not be made
  kHelperFailed = 9141,         ///< Backup, Restore: a statement of an extra connection failed
  kBackupWhereNotOneCondition = 9150,  ///< Backup: cBackupWhere is not one whole condition
};

/// The meaning of `code` in a sentence, for a caller that wants more than the record's
/// "Internal Error". Returns an empty text for a number that is no InternalError. The text is
/// static: the view stays valid for the whole run.
std::string_view InternalErrorText(InternalError code);

/// The record handed to the process-wide error handler. KESTRIN_DEFERROR fills one for every error
/// the error check of a server object reports; the query object's "Message not found" is one with
/// SUBSYSTEM "BASE". The defaults are those of a new record.
struct ErrorRecord {
  Value SUBSYSTEM = "";      ///< "C": "MYSQL" (server error), "TKESTRIN" (InternalError) or "BASE"
  Value SUBCODE = 0;         ///< "N": the error number within the subsystem
  Value SEVERITY = 2;        ///< "N": 2 error, 1 warning; the library raises only 2
  Value DESCRIPTION = "";    ///< "C": the server's error text, or "Internal Error", + " " + extra
  Value OPERATION = "";      ///< "C": what was being done; "" when the raiser does not say
  Value FILENAME = "";       ///< "C": the file concerned; the library never sets it
  Value GENCODE = 0;         ///< "N": 2 for a bound error; 0 for the library's own records
  Value OSCODE = 0;          ///< "N": operating-system error code; 0 for the library's own records
  Value CANRETRY = false;    ///< "L": the raiser accepts "Retry" (the default handler returns true)
  Value CANDEFAULT = false;  ///< "L": the raiser accepts "Default" (the handler returns false)
};

/// The process-wide error handler: takes the record (it may change it) and returns a value that
/// the library's own raisers ignore. It may also not return: end the program, or throw to abandon
/// a protected block.
using ErrorHandler = std::function<Value(ErrorRecord&)>;

/// Installs `handler` for the whole process (every thread) and returns the one it replaces, so
/// that a caller can put it back. An empty handler stands for DefaultErrorHandler. Safe from any
/// thread.
ErrorHandler SetErrorHandler(ErrorHandler handler);
/// Hands `record` to the handler of the innermost protected block open in this thread, or else to
/// the process-wide handler, and returns what the handler returns. Propagates whatever the
/// handler throws (AbandonedBlock inside a protected block); never returns when the handler ends
/// the program.
Value RaiseError(ErrorRecord& record);

/// The message the default handler shows: "Error " (SEVERITY above 1) or "Warning ", SUBSYSTEM,
/// "/", SUBCODE in plain digits ("???" for either when it has the wrong type), two blanks and
/// DESCRIPTION, then ": " + FILENAME or else ": " + OPERATION when one is not empty. For an
/// internal code (SUBSYSTEM "TKESTRIN") whose DESCRIPTION is "Internal Error" and an extra text,
/// the message says "Internal Error: " + InternalErrorText, then the extra text in parentheses.
std::string ErrorMessage(const ErrorRecord& record);
/// The handler installed at start. When standard input is a terminal it shows the message with
/// the choices the record allows and returns true for "Retry", false for "Default"; on "Quit"
/// (taken at once without a terminal) it writes the message and the call trace to standard error
/// and exits the process with status 1.
Value DefaultErrorHandler(ErrorRecord& record);

/// A programming error of the caller (a wrongly typed argument, an array or hash used as what it
/// is not), thrown by the library instead of being reported; also the root of AbandonedBlock.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Thrown by the protected block's handler to abandon the block; carries the record raised.
class AbandonedBlock : public Error {
 public:
  /// Takes the record; what() is its ErrorMessage.
  explicit AbandonedBlock(ErrorRecord record)
      : Error(ErrorMessage(record)), record_(std::move(record)) {}
  /// The record that abandoned the block; valid as long as this exception object.
  const ErrorRecord& record() const { return record_; }

 private:
  ErrorRecord record_;
};

/// An error reported by the library, thrown by the handler that ThrowErrors() installs. Its
/// record and statement never hold a password: every literal that carries one is replaced by
/// "<password hidden>". what() is the record's ErrorMessage, followed by "; statement: " and the
/// statement when one is known.
class SqlError : public Error {
 public:
  /// Takes a copy of `record` and of `statement` (the statement being sent when the error
  /// arose; empty when unknown), both with their passwords hidden.
  SqlError(const ErrorRecord& record, std::string_view statement);

  /// The error record: SUBSYSTEM ("MYSQL", "TKESTRIN" or "BASE"), SUBCODE (the server's or the
  /// client library's error number, or the library's internal code), DESCRIPTION, OPERATION.
  /// Valid for the life of the exception object.
  const ErrorRecord& record() const { return record_; }
  /// The statement being sent when the error arose, or "" when the error did not arise while
  /// sending one (a field name that does not exist, an internal check before sending).
  const std::string& statement() const { return statement_; }

 private:
  struct Hidden {  // the record and statement once their passwords are hidden
    ErrorRecord record;
    std::string statement;
  };
  explicit SqlError(Hidden hidden);

  ErrorRecord record_;
  std::string statement_;
};

/// Installs, for the whole process, the error handler that throws kestrin::SqlError for every
/// error the library reports (server errors, internal codes, a field name that does not exist)
/// instead of ending the program. A server object's bOnError callback still comes first.
/// Returns the handler it replaces (pass it to SetErrorHandler to go back).
ErrorHandler ThrowErrors();

/// For as long as the guard lives, errors raised in this thread abandon the block (the handler
/// throws AbandonedBlock) instead of reaching the process-wide handler; other threads are not
/// affected. The destructor ends the block on every path (also while an exception unwinds).
/// Guards nest in one thread: each puts back the block it found.
class ProtectedBlockGuard {
 public:
  /// Opens the block in this thread.
  ProtectedBlockGuard();
  /// Ends the block: the block it found (or none) is in force again; never throws.
  ~ProtectedBlockGuard();
  ProtectedBlockGuard(const ProtectedBlockGuard&) = delete;             ///< Not copyable.
  ProtectedBlockGuard& operator=(const ProtectedBlockGuard&) = delete;  ///< Not copyable.

 private:
  ErrorHandler previous_;
};

/// Runs `body` as a protected block: any error raised through the handler inside it, and any
/// kestrin::Error thrown in it, abandons it. Returns true when the body ran to its end, false
/// when it was abandoned; other exceptions pass through. The block found before is in force again
/// on return.
template <typename Body>
bool RunProtected(Body&& body) {
  ProtectedBlockGuard guard;
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace kestrin
