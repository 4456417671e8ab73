/// @file
/// Writing SQL: identifier case folding, values rendered as SQL literals, comma lists and the
/// SELECT and INSERT composers.
///
/// Life: these functions talk to no server and keep nothing; each returns a new value, owned by
/// the caller. The only state is the process-wide case switch.
///
/// Threads: all of them may be called from any thread. The case switch is one for the whole
/// process: setting it changes how every thread folds names from then on.
#pragma once

#include "kestrin/value.hpp"

namespace kestrin {

/// The process-wide identifier case switch (initially false: names are folded to lower case). A
/// logical argument sets it; any other argument only reports. Returns "L", the setting before the
/// call. Changing it changes how every later statement of every object folds names.
Value K_SETCASESENSITIVE(Value lOn = {});
/// "C": the name trimmed, and folded to lower case (ASCII letters) while the switch is off. A name
/// that is not text is a programming error (throws kestrin::Error).
Value K_LOWERCASE(Value cName);

/// "C": the SQL text of a value as the type letter `cType` (the value's own letter when
/// undefined) writes it: Value::Null() the keyword NULL whatever the letter; "N" and "I" plain
/// digits (a NaN or infinite number throws kestrin::Error); "T" digits, NULL when negative; "D"
/// 'YYYY-MM-DD' or NULL for the empty date; "C" and "M" the trimmed text between quotes, not
/// escaped again (escape it first, MYSQLESCAPE); "B" the text escaped between quotes; "L" 1 or 0;
/// any other letter an empty literal ''. `lQuote` false leaves the quotes out. A value of another
/// type than the letter needs, or a `cType` or `lQuote` of the wrong type, throws kestrin::Error.
Value CLIPVALUE2SQL(Value uValue = {}, Value cType = {}, Value lQuote = {});
/// "D": a date written YYYY-MM-DD by the server (year from the first four characters, month from
/// characters 6 and 7, day from the last two); anything that is not a valid date gives the empty
/// date. A value that is not text throws kestrin::Error.
Value SQLDATE2CLIP(Value cDate = {});
/// "C": the names of the array, each folded by K_LOWERCASE, joined by ", ". A value that is not an
/// array throws kestrin::Error.
Value SQLSTRINGFROMARRAY(Value aNames = {});
/// "A": the text cut at every comma, the pieces kept as they are (blanks included). A value that
/// is not text throws kestrin::Error.
Value ARRAYFROMSQLSTRING(Value cText = {});
/// "C": "SELECT " + the folded columns (or "*") + " FROM " + the folded tables, then the WHERE,
/// GROUP BY (WITH ROLLUP when `lWithRollup` is true), HAVING, ORDER BY and LIMIT clauses that are
/// not blank, and `cExt` unchanged at the end. Lists must be arrays and clauses texts (undefined
/// stands for none); anything else throws kestrin::Error.
Value BUILDQUERY(Value aColumns = {}, Value aTables = {}, Value cWhere = {}, Value cGroup = {},
                 Value cHaving = {}, Value cOrder = {}, Value cLimit = {}, Value cExt = {},
                 Value lWithRollup = {});
/// "C": an INSERT ... SET statement for one row: the table name folded by K_LOWERCASE, each column
/// name with its value rendered by CLIPVALUE2SQL. Names that are not plain identifiers (a blank,
/// a quote, a reserved word, ...) are written between backquotes; plain ones as given.
///
/// Character values are escaped once on the way. With `hMysql`, a connection handle, they are
/// escaped for that connection (its character set and its quoting mode), which is the form to run
/// on it. Without one they are escaped without a connection: such a statement is safe only on a
/// connection in the default quoting mode (no NO_BACKSLASH_ESCAPES) whose character set is one in
/// which a backslash is never part of a multi-byte character (not gbk, sjis, big5, cp932, ...).
///
/// Reports nothing. Columns or values that are not arrays, fewer
/// values than columns, or a name that is not text are programming errors (kestrin::Error).
Value BUILDINSERT(Value cTable = {}, Value aColumns = {}, Value aValues = {}, Value hMysql = {});

}  // namespace kestrin
