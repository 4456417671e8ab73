// The process-wide error handler, the message of an error record, the protected block, and the
// class test of the object root.
#include "kestrin/error.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "kestrin/object.hpp"

namespace kestrin {

namespace {

// Function-local statics, so that errors raised while other statics are built still find them.
std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}
// Starts as the default handler. The reference comes back without a lock, so a caller holds
// HandlerMutex for as long as it reads or replaces what it refers to.
ErrorHandler& CurrentHandler() {
  static ErrorHandler handler = DefaultErrorHandler;
  return handler;
}

// The handler of the innermost protected block open in this thread; empty outside any block.
ErrorHandler& BlockHandler() {
  // One per thread, so it needs no lock, and a block open in one thread does not catch the errors
  // raised in another.
  thread_local ErrorHandler handler;
  return handler;
}

// Described both tests for this text and cuts it off by its length, so it must stay the exact
// beginning of the descriptions that internal errors carry.
constexpr std::string_view kInternalDescription = "Internal Error";

// DESCRIPTION as a message shows it: for an internal code, whose DESCRIPTION only says
// "Internal Error" and the extra text, with the code's own text after that word.
std::string Described(const ErrorRecord& record) {
  // A view into the record's own text. ErrorMessage calls this function only after checking that
  // DESCRIPTION is text.
  const std::string_view description = record.DESCRIPTION.View();
  // All three must hold before the code is looked up: the same number under another subsystem
  // means something else, and a description with its own wording is shown as it stands.
  if (!(record.SUBSYSTEM == Value("TKESTRIN")) || !record.SUBCODE.IsNumber() ||
      !description.starts_with(kInternalDescription)) {
    return std::string(description);
  }
  const std::string_view text =
      InternalErrorText(static_cast<InternalError>(record.SUBCODE.AsInt()));
  // A number that is no known code has no text, so the description stays unchanged instead of
  // ending in a bare colon.
  if (text.empty()) return std::string(description);
  // What follows the fixed words is the extra text, moved into brackets: with kEmptyStatement,
  // "Internal Error abc" becomes "Internal Error: The statement is empty (abc)". With nothing but
  // blanks after them, the brackets are left out.
  const std::string_view extra = TrimText(description.substr(kInternalDescription.size()));
  std::string described(kInternalDescription);
  described.append(": ").append(text);
  if (!extra.empty()) described.append(" (").append(extra).append(")");
  return described;
}

}  // namespace

// A case table, one text per code: it grows with the codes, and no helper would make it clearer.
// NOLINTNEXTLINE(readability-function-size)
std::string_view InternalErrorText(InternalError code) {
  // There is no default case, so a compiler that checks switches over enumerations can point out a
  // new code without a text. The views returned refer to string literals and stay valid for the
  // whole run.
  switch (code) {
    case InternalError::kSelectWithoutName:
      return "SelectDB was given an empty database name";
    case InternalError::kShortColumnDefinition:
      return "A column definition of CreateTable has fewer than six elements";
    case InternalError::kBadNotNullFlag:
      return "A column definition's not-null flag is neither logical nor undefined";
    case InternalError::kUnknownPrimaryKey:
      return "The primary key names no column of the structure";
    case InternalError::kUnknownUniqueKey:
      return "The unique key names no column of the structure";
    case InternalError::kUnknownAutoIncrement:
      return "The auto-increment column is not in the structure";
    case InternalError::kEmptyStatement:
      return "The statement is empty";
    case InternalError::kNoColumnsOrValues:
      return "No columns and no values were given";
    case InternalError::kNoTable:
      return "The table name is empty";
    case InternalError::kListsDiffer:
      return "The column list and the value list differ in length";
    case InternalError::kNoColumnToAddTo:
      return "A column to be added to is not in the table";
    case InternalError::kFieldOutOfRange:
      return "The field position is out of range";
    case InternalError::kNoFieldOfThatName:
      return "The query has no field of that name";
    case InternalError::kNoSuchField:
      return "The current row has no such field";
    case InternalError::kNoResultSet:
      return "The query holds no result set";
    case InternalError::kBlankRowNotSingleTable:
      return "A blank row needs a query on exactly one table";
    case InternalError::kSaveNotSingleTable:
      return "Save needs a query on exactly one table";
    case InternalError::kNothingToSave:
      return "There is nothing to save";
    case InternalError::kNoCurrentDatabase:
      return "There is no current database";
    case InternalError::kNotAQuery:
      return "The argument is not a query object";
    case InternalError::kFileCondition:
      return "The backup file exists and overwriting is off, or the restore file is missing";
    case InternalError::kNoTables:
      return "The table list is empty";
    case InternalError::kDeleteNotSingleTable:
      return "Delete needs a query on exactly one table";
    case InternalError::kDeleteFailed:
      return "The delete statement failed";
    case InternalError::kNoStatements:
      return "The statement list is empty";
    case InternalError::kStatementsRolledBack:
      return "A statement failed and the transaction was rolled back";
    case InternalError::kCannotWriteFile:
      return "The dump file cannot be written";
    case InternalError::kServerGone:
      return "The query's server object no longer exists";
    case InternalError::kRowNotFound:
      return "The row to change was not found";
    case InternalError::kNoSqlNumber:
      return "A number that SQL cannot hold (NaN or infinite)";
    case InternalError::kBackupConnectionReplaced:
      return "The connection was lost during the backup; its snapshot went with it";
    case InternalError::kBackupInTransaction:
      return "Backup cannot run inside an open transaction, which its snapshot would commit";
    case InternalError::kDamagedDump:
      return "The dump is damaged or incomplete, or cannot be read";
    case InternalError::kRestoreConnectionLost:
      return "The connection was lost during the restore; the lines after it did not run";
    case InternalError::kNotAnAccountList:
      return "The account text is no account or list of accounts";
    case InternalError::kNameBreaksLine:
      return "A name holds a line end, which a dump file cannot carry";
    case InternalError::kPlaceholderCount:
      return "The statement's placeholders and the values given differ in number";
    case InternalError::kStreamOpen:
      return "A streamed result is open on the connection: read it to the end or close it first";
    case InternalError::kStreamWithoutRows:
      return "The streamed statement gave no result set";
    case InternalError::kStreamNoSuchField:
      return "The stream has no such field, or no current row";
    case InternalError::kTransactionOpen:
      return "A transaction is already open; a BEGIN would commit it";
    case InternalError::kRestoreInTransaction:
      return "Restore cannot run inside an open transaction, which its statements would commit";
    case InternalError::kCommitOutcomeUnknown:
      return "The answer to COMMIT was lost with the connection: the statements may have been "
             "committed or not";
    case InternalError::kTransactionLost:
      return "The open transaction was lost and nothing was sent: end it (roll back) first";
    case InternalError::kDumpSectionUnended:
      return "A table section of the dump has no END line: the dump is cut or damaged";
    case InternalError::kDumpStrayEnd:
      return "An END line of the dump closes no open section of its table";
    case InternalError::kDumpNoSection:
      return "The dump has no table section: it is cut or damaged";
    case InternalError::kDumpNoFooter:
      return "The dump ends without its footer: it is cut";
    case InternalError::kScriptUnterminated:
      return "The script ends inside a literal, quoted name or comment: it is cut or damaged";
    case InternalError::kScriptCutStatement:
      return "The script ends inside a statement that has no delimiter: it is cut";
    case InternalError::kBackupWhereNotOneCondition:
      return "The row condition of the backup is not one whole condition";
    case InternalError::kHelperConnectFailed:
      return "One of the extra connections of the backup or restore could not be made";
    case InternalError::kHelperFailed:
      return "One of the extra connections of the backup or restore failed";
    case InternalError::kObjectUnreadable:
      return "The definition of a view, trigger, routine or event cannot be read by this account";
    case InternalError::kPreparedClosed:
      return "The prepared statement is closed";
    case InternalError::kPreparedServerGone:
      return "The prepared statement's server object no longer exists";
    case InternalError::kNoUsableHost:
      return "No host of the list answered and took statements";
    case InternalError::kPoolExhausted:
      return "No pooled connection came free within the pool's wait";
  }
  // Reached when the value matches no case, which can happen because Described casts whatever
  // number the record holds. The empty text is its sign to keep the description as given.
  return "";
}

// Swaps the handler in one step under the lock and hands back the previous one, so that a caller
// can put it back later. A thread inside a protected block keeps using the block's handler until
// that block ends.
ErrorHandler SetErrorHandler(ErrorHandler handler) {
  const std::lock_guard lock(HandlerMutex());
  return std::exchange(CurrentHandler(), std::move(handler));
}

Value RaiseError(ErrorRecord& record) {
  // A copy: the handler may replace itself while it runs. An empty handler means the default.
  ErrorHandler handler = BlockHandler();
  // The lock covers the copying alone and is released before the handler runs. The mutex is not
  // recursive, so a handler that calls SetErrorHandler or raises another error would otherwise
  // block on its own thread.
  if (!handler) {
    const std::lock_guard lock(HandlerMutex());
    handler = CurrentHandler();
  }
  // Still empty only when SetErrorHandler was given an empty handler, since the process-wide one
  // starts as the default.
  if (!handler) return DefaultErrorHandler(record);
  return handler(record);
}

std::string ErrorMessage(const ErrorRecord& record) {
  // A severity of 1 or less, or one that is not a number, makes the message a warning.
  const bool is_error = record.SEVERITY.IsNumber() && record.SEVERITY.AsDouble() > 1;
  std::string message = is_error ? "Error " : "Warning ";
  message += record.SUBSYSTEM.IsText() ? record.SUBSYSTEM.Text() : "???";
  message += '/';
  message += record.SUBCODE.IsNumber() ? record.SUBCODE.Num().Digits() : "???";
  if (record.DESCRIPTION.IsText()) message += "  " + Described(record);
  // At most one of the two is appended: a file name that is not empty wins, and the operation is
  // shown only without one.
  if (record.FILENAME.IsText() && !record.FILENAME.IsEmpty()) {
    message += ": " + record.FILENAME.Text();
  } else if (record.OPERATION.IsText() && !record.OPERATION.IsEmpty()) {
    message += ": " + record.OPERATION.Text();
  }
  return message;
}

// Makes errors raised in this thread leave the block as an AbandonedBlock exception carrying the
// record, so RaiseError does not return to the raiser. The handler replaced is kept, which lets
// blocks nest.
ProtectedBlockGuard::ProtectedBlockGuard()
    : previous_(std::exchange(
          BlockHandler(), [](ErrorRecord& record) -> Value { throw AbandonedBlock(record); })) {}

// Also runs while AbandonedBlock unwinds the stack, so code that catches it outside the guard's
// scope already has the outer handler back. Guards must end in the reverse order of their making
// and in the thread that made them, because the handler they restore is that thread's.
ProtectedBlockGuard::~ProtectedBlockGuard() {
  BlockHandler() = std::move(previous_);
}

// Both names are folded to upper case first, so "tquery" matches "TQuery". The test is against the
// one name ClassName() returns; nothing here looks through base classes.
bool Object::IsKindOf(std::string_view class_name) const {
  return AsciiUpper(class_name) == AsciiUpper(ClassName());
}

}  // namespace kestrin
