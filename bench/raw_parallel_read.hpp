// The floor of a parallel backup: the rows of a database read over several connections of the
// client library itself, inside one snapshot, by ranges of their key, with nothing formatted or
// written. No dump tool reading over as many connections can be faster than the server sends.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin::bench {

// Seconds to read every row of tables t1..t`tables` of `database` (each keyed by `id` from 1 to
// `rows`) over `connections` connections, each table in `connections` ranges taken in turn by
// whichever connection is free; the connections are opened inside the time, as a tool's are.
// Every cell's length is summed, so that no row is skipped unread. Throws on failure.
double RawParallelRead(const std::string& database, int tables, std::int64_t rows, int connections);

}  // namespace kestrin::bench
