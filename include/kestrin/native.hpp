// The native layer over the MariaDB/MySQL C client library. Plain functions that take and return
// Values and never throw: failures come back as status values.
//
// Handles are small positive integers naming a live client connection or stored result; 0 means
// none. A handle that is not live (never made, already released, or made up) is treated exactly
// like 0. The caller that receives a handle owns it and must release it with MYSQLCLOSE or
// MYSQLFREERESULT; the handle stays valid until then.
//
// Threads: the functions may be called from any number of threads at once, while each handle
// (and the connection or result behind it) is used by one thread at a time. The client
// library's state for a thread is set up by the thread's first call and given back when the
// thread ends.
#pragma once

#include "kestrin/value.hpp"

namespace kestrin {

// Connections ---------------------------------------------------------------------------------

// Opens a connection with the utf8mb4 character set. Returns a handle also when the attempt
// failed (it carries the error); 0 only when no client object could be made.
Value MYSQLCONNECT(Value cHost = {}, Value cUser = {}, Value cPassword = {}, Value nPort = {},
                   Value nFlags = {}, Value cDBName = {});
// Starts the embedded server (once per process) and connects to it; 0 on failure. In a build
// without the embedded server it always returns 0.
Value MYSQLEMBEDDED(Value cDBName = {}, Value aOptions = {}, Value aGroups = {});
void MYSQLCLOSE(Value hMysql = {});
Value MYSQLPING(Value hMysql = {});
Value MYSQLSELECTDB(Value hMysql = {}, Value cDBName = {});
Value MYSQLCOMMIT(Value hMysql = {});
Value MYSQLROLLBACK(Value hMysql = {});
// Error number and text of the last call on the connection; for handle 0 a non-zero number and
// a text that says there is no connection.
Value MYSQLGETERRNO(Value hMysql = {});
Value MYSQLERROR(Value hMysql = {});

// Statements and results ----------------------------------------------------------------------

// Sends `nLen` bytes of `cQuery` (never more than the text holds). 0 on success.
Value MYSQLQUERY(Value hMysql = {}, Value cQuery = {}, Value nLen = {});
Value MYSQLSTORERESULT(Value hMysql = {});
Value MYSQLFIELDCOUNT(Value hMysql = {});
Value MYSQLNUMROWS(Value hResult = {});
void MYSQLDATASEEK(Value hResult = {}, Value nRow = {});
// The next row as an array of "C" values ("" for NULL); all undefined after the last row.
Value MYSQLFETCHROW(Value hResult = {}, Value nFields = {});
void MYSQLFREERESULT(Value hResult = {});
/// What the last statement on the connection did to rows: for an UPDATE the rows its WHERE
/// matched (changed or not), for any other statement the client library's affected count
/// (rows inserted, deleted or replaced; the rows of a stored SELECT result). -1 after a failed
/// statement, 0 for a handle that is not live.
Value MYSQLAFFECTEDROWS(Value hMysql = {});
/// The AUTO_INCREMENT value the last statement on the connection generated (the first one of a
/// multi-row INSERT); 0 when it generated none or for a handle that is not live.
Value MYSQLINSERTID(Value hMysql = {});
Value MYSQLLISTDBS(Value hMysql = {}, Value cWild = {});
Value MYSQLLISTTBLS(Value hMysql = {}, Value cWild = {});
Value MYSQLLISTFIELDS(Value hMysql = {}, Value cTable = {}, Value cWild = {});

// Result structure ----------------------------------------------------------------------------

// One FieldInfo per column: {name, table, default, type code, length, max length, flags,
// decimals, type letter}. Lengths of text columns count characters, not bytes.
Value MYSQLRESULTSTRUCTURE(Value hResult = {}, Value lCaseSensitive = {});
Value MYSQLTYPELETTER(Value nType = {});
Value MYSQLTYPENAME(Value nType = {});

// Searches rows nStart..nEnd (1-based) of a stored result for a value of column nField; returns
// the row number of the first match or 0. Sends nothing to the server.
Value MYSEEK(Value hResult = {}, Value nField = {}, Value cSearch = {}, Value nStart = {},
             Value nEnd = {}, Value lSoft = {});

// Escaping, flags and files -------------------------------------------------------------------

Value VAL2ESCAPE(Value cText = {});
Value MYSQLESCAPE(Value cText = {}, Value hMysql = {});
Value MYAND(Value nValue1 = {}, Value nValue2 = {});
Value K_READFILE(Value cFile = {});
Value FILE2ESCAPE(Value cFile = {}, Value hMysql = {});

}  // namespace kestrin
