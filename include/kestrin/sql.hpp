// Writing SQL: identifier case folding, values rendered as SQL literals, comma lists and the
// SELECT and INSERT composers. These functions hold no state and talk to no server.
//
// Threads: all of them may be called from any thread. The case switch is one for the whole
// process: setting it changes how every thread folds names from then on.
#pragma once

#include "kestrin/value.hpp"

namespace kestrin {

// The process-wide identifier case switch (initially false: names are folded to lower case).
// A logical argument sets it; any other argument only reports. Returns the setting before the call.
Value K_SETCASESENSITIVE(Value lOn = {});
// The name trimmed, and folded to lower case while the switch is off. A name that is not text is
// a programming error (kestrin::Error).
Value K_LOWERCASE(Value cName);

// The SQL text of a value; `cType` defaults to the value's own type letter.
Value CLIPVALUE2SQL(Value uValue = {}, Value cType = {}, Value lQuote = {});
// A date written YYYY-MM-DD by the server; anything that is not a valid date gives the empty date.
Value SQLDATE2CLIP(Value cDate = {});
Value SQLSTRINGFROMARRAY(Value aNames = {});
Value ARRAYFROMSQLSTRING(Value cText = {});
Value BUILDQUERY(Value aColumns = {}, Value aTables = {}, Value cWhere = {}, Value cGroup = {},
                 Value cHaving = {}, Value cOrder = {}, Value cLimit = {}, Value cExt = {},
                 Value lWithRollup = {});
/// An INSERT ... SET statement for one row: the table name folded by K_LOWERCASE, each column
/// name with its value rendered by CLIPVALUE2SQL. Names that are not plain identifiers (a blank,
/// a quote, a reserved word, ...) are written between backquotes; plain ones as given.
///
/// Character values are escaped once on the way. With `hMysql`, a connection handle, they are
/// escaped for that connection (its character set and its quoting mode), which is the form to run
/// on it. Without one they are escaped without a connection: such a statement is safe only on a
/// connection in the default quoting mode (no NO_BACKSLASH_ESCAPES) whose character set is one in
/// which a backslash is never part of a multi-byte character (not gbk, sjis, big5, cp932, ...).
///
/// Returns the statement as text; reports nothing. Columns or values that are not arrays, fewer
/// values than columns, or a name that is not text are programming errors (kestrin::Error).
Value BUILDINSERT(Value cTable = {}, Value aColumns = {}, Value aValues = {}, Value hMysql = {});

}  // namespace kestrin
