/// @file
/// The native layer over the MariaDB/MySQL C client library. Plain functions that take and return
/// Values and never throw: failures come back as status values.
///
/// Life: handles are small positive integers naming a live client connection or stored result; 0
/// means none. A handle that is not live (never made, already released, or made up) is treated
/// exactly like 0. The caller that receives a handle owns it and must release it with MYSQLCLOSE or
/// MYSQLFREERESULT; the handle stays valid until then.
///
/// While a stream (TKestrinSrv::Stream) is open on a connection, every function that would send to
/// the server fails on it as for a handle that is not live, and MYSQLGETERRNO and MYSQLERROR then
/// give InternalError::kStreamOpen (9053) and its text until the stream's next row or its end.
///
/// Threads: the functions may be called from any number of threads at once, while each handle
/// (and the connection or result behind it) is used by one thread at a time. The client
/// library's state for a thread is set up by the thread's first call and given back when the
/// thread ends.
#pragma once

#include "kestrin/value.hpp"

namespace kestrin {

/// @name Connections
/// Opening, checking and closing a connection, its database and transaction, its last error.
///@{

/// Opens a connection with the utf8mb4 character set (port 3306 and no flags when not numbers;
/// texts that are not text are passed as none). Returns "N", a connection handle owned by the
/// caller, also when the attempt failed: it then carries the error (MYSQLGETERRNO, MYSQLERROR)
/// until MYSQLCLOSE. 0 only when no client object could be made.
Value MYSQLCONNECT(Value cHost = {}, Value cUser = {}, Value cPassword = {}, Value nPort = {},
                   Value nFlags = {}, Value cDBName = {});
/// Starts the embedded server (once per process, with the options `aOptions` and the option
/// groups `aGroups`) and connects to it, choosing `cDBName` when it is not empty. Returns "N", a
/// connection handle owned by the caller; 0 on failure, with the reason in MYSQLERROR(0). In a
/// build without the embedded server it always returns 0.
Value MYSQLEMBEDDED(Value cDBName = {}, Value aOptions = {}, Value aGroups = {});
/// Closes the connection and releases its handle; nothing for a handle that is not live.
void MYSQLCLOSE(Value hMysql = {});
/// "N": 0 when the connection is alive, 1 otherwise.
Value MYSQLPING(Value hMysql = {});
/// Makes `cDBName` the connection's current database. "N": 0 on success, 1 on failure.
Value MYSQLSELECTDB(Value hMysql = {}, Value cDBName = {});
/// Commits the connection's transaction. "N": 0 on success, 1 on failure.
Value MYSQLCOMMIT(Value hMysql = {});
/// Rolls the connection's transaction back. "N": 0 on success, 1 on failure.
Value MYSQLROLLBACK(Value hMysql = {});
/// "N": the error number of the last call on the connection, 0 for none. For a handle that is
/// not live a non-zero number that says there is no connection (or why the last connect made
/// none).
Value MYSQLGETERRNO(Value hMysql = {});
/// "C": the error text of the last call on the connection, "" for none; for a handle that is not
/// live a text that says there is no connection (or why the last connect made none).
Value MYSQLERROR(Value hMysql = {});
///@}

/// @name Statements and results
/// Sending a statement, storing its result, walking and freeing it, and the server's listings.
///@{

/// Sends `nLen` bytes of `cQuery` (the whole text when `nLen` is not a number; never more than
/// the text holds). "N": 0 on success, 1 on failure (the connection holds the error).
Value MYSQLQUERY(Value hMysql = {}, Value cQuery = {}, Value nLen = {});
/// Stores the whole result of the last statement client-side. Returns "N", a result handle owned
/// by the caller (release it with MYSQLFREERESULT); 0 when the statement gave no result set or
/// storing failed (MYSQLFIELDCOUNT tells the two apart).
Value MYSQLSTORERESULT(Value hMysql = {});
/// "N": the number of columns of the last statement's result; 0 for a statement without one.
Value MYSQLFIELDCOUNT(Value hMysql = {});
/// "N": the number of rows of the stored result; 0 for a handle that is not live.
Value MYSQLNUMROWS(Value hResult = {});
/// Puts the result's row cursor on row `nRow` (from 0), for the next MYSQLFETCHROW.
void MYSQLDATASEEK(Value hResult = {}, Value nRow = {});
/// The row at the result's cursor, which then moves on: "A" of `nFields` (all columns when
/// undefined; never more than the result has) "C" values, "" for NULL. All elements are
/// undefined after the last row or for a handle that is not live.
Value MYSQLFETCHROW(Value hResult = {}, Value nFields = {});
/// Frees the stored result and releases its handle; nothing for a handle that is not live.
void MYSQLFREERESULT(Value hResult = {});
/// What the last statement on the connection did to rows: for an UPDATE the rows its WHERE
/// matched (changed or not), for any other statement the client library's affected count
/// (rows inserted, deleted or replaced; the rows of a stored SELECT result). -1 after a failed
/// statement, 0 for a handle that is not live.
Value MYSQLAFFECTEDROWS(Value hMysql = {});
/// The AUTO_INCREMENT value the last statement on the connection generated (the first one of a
/// multi-row INSERT); 0 when it generated none or for a handle that is not live.
Value MYSQLINSERTID(Value hMysql = {});
/// "A": the names of the databases matching the LIKE pattern `cWild` (all when not a text); an
/// empty array for a handle that is not live or a failed listing (the connection holds the
/// error).
Value MYSQLLISTDBS(Value hMysql = {}, Value cWild = {});
/// "A": the names of the current database's tables matching `cWild`, as MYSQLLISTDBS.
Value MYSQLLISTTBLS(Value hMysql = {}, Value cWild = {});
/// The columns of `cTable` matching `cWild` (all when not a text) as a result without rows, for
/// MYSQLRESULTSTRUCTURE. Returns "N", a result handle owned by the caller; 0 on failure.
Value MYSQLLISTFIELDS(Value hMysql = {}, Value cTable = {}, Value cWild = {});
///@}

/// @name Result structure
/// What a result's columns are: FieldInfo, the type letters and names, and the search of a
/// stored result.
///@{

/// "A": one FieldInfo per column of the result, in column order: {name, table, default text,
/// type code, length, max length, flags, decimals, type letter} (element 1 first). Names are
/// folded to lower case unless `lCaseSensitive` is true. Lengths of text columns count
/// characters, not bytes, the longest value's too; -1 for unbounded (LONGTEXT, LONGBLOB). The
/// type letter is MYSQLTYPELETTER's, except that a TINYINT or BIT of another width than 1 is "N"
/// (only TINYINT(1) and BIT(1) are logicals). An empty array for a handle that is not live.
Value MYSQLRESULTSTRUCTURE(Value hResult = {}, Value lCaseSensitive = {});
/// "C": the type letter of a MySQL type code: "N" numbers, "L" TINYINT and BIT, "T" TIMESTAMP,
/// "D" DATE, "C" character, TIME and DATETIME, "M" BLOB, MEDIUMBLOB and LONGBLOB (and their
/// TEXT forms), "U" anything else.
Value MYSQLTYPELETTER(Value nType = {});
/// "C": the name of a MySQL type code ("LONG", "VAR STRING", ...); "U" for an unknown code.
Value MYSQLTYPENAME(Value nType = {});

/// Searches rows `nStart`..`nEnd` (from 1; the whole result by default) of a stored result for a
/// value of column `nField` (from 1) that matches `cSearch`, ASCII letters in any case: exactly,
/// or with `lSoft` true when the value starts with it; NULL matches no search text. Returns "N",
/// the first matching row, or 0 (also for a bad handle, column or search text). Sends nothing to
/// the server; moves the result's row cursor.
Value MYSEEK(Value hResult = {}, Value nField = {}, Value cSearch = {}, Value nStart = {},
             Value nEnd = {}, Value lSoft = {});
///@}

/// @name Escaping, flags and files
/// Texts escaped for SQL literals, bitwise AND of flags, and files read whole.
///@{

/// "C": the text escaped for an SQL literal without a connection (the client library's
/// character-set-blind escaping); "" for an empty text or a value that is not text.
Value VAL2ESCAPE(Value cText = {});
/// "C": the text escaped for an SQL literal in the character set of connection `hMysql` (as
/// VAL2ESCAPE for a handle that is not live); "" for an empty text or a value that is not text.
Value MYSQLESCAPE(Value cText = {}, Value hMysql = {});
/// "N": the bitwise AND of the two numbers taken as 32-bit integers.
Value MYAND(Value nValue1 = {}, Value nValue2 = {});
/// "C": the whole file, byte for byte; "" when it cannot be read.
Value K_READFILE(Value cFile = {});
/// "C": the whole file escaped as MYSQLESCAPE does; "" when it cannot be opened for reading and
/// writing.
Value FILE2ESCAPE(Value cFile = {}, Value hMysql = {});
///@}

}  // namespace kestrin
