// What the last statement on a connection did to the rows it addressed, for the library's own
// writers (an edit that met no row is a failure, not a success).
#pragma once

#include <cstdint>

namespace kestrin::binding {

// Rows the connection's last statement matched: for an UPDATE the rows its condition found,
// whether or not their values changed (the server's information line); for any other statement
// the rows it affected. 0 when the handle is not live.
std::uint64_t MatchedRows(std::int64_t connection_handle);

// Reads and frees every result the connection's last statement produced (rows of a SELECT, the
// results of a CALL), so that the connection takes the next statement. False when reading one
// failed; the failure is then on the connection. True when the handle is not live.
bool DiscardResults(std::int64_t connection_handle);

}  // namespace kestrin::binding
