// Results read row by row as the server sends them (mysql_use_result), for results bigger than
// memory. At most one stream is open on a connection, and while it is open the connection
// refuses every call that would send to the server (error kStreamOpenError).
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/rows.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

enum class StreamOpening {
  kOpened,
  kFailed,    // not live, refused, or the statement failed: the error is on the connection
  kNoResult,  // the statement ran but gave no result set (nothing is left open)
};

// Sends `sql` on the connection and opens its result as the connection's stream.
StreamOpening OpenStream(const Value& hMysql, std::string_view sql);
// The number of the stream open on the connection, 0 when none is: each stream opened on a
// connection has a number of its own, so a caller holding one can tell its stream from a later.
std::uint64_t OpenStreamNumber(const Value& hMysql);
// Column descriptions of the open stream (FieldInfo form); an empty array when none is open.
Value StreamStructure(const Value& hMysql, bool case_sensitive);
// The next row of the open stream; false at its end (which closes the stream), on a failure (the
// stream stays open, with the error on the connection) or when no stream is open. The view is
// valid until the next call on the stream.
bool NextStreamRow(const Value& hMysql, RowView& out);
// Ends the stream: the rows not read yet are read away and the connection takes statements
// again. Does nothing when no stream is open or the handle is not live.
void CloseStream(const Value& hMysql);

}  // namespace kestrin::binding
