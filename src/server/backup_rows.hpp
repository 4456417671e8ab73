// The data of one table in the dump: its rows read in batches and written as INSERT lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::backup {

class DumpFile;

// The longest INSERT line written, CR LF included: the size the server's own dump tool uses, far
// below the server's default packet limit. A row longer than that gets a line of its own.
inline constexpr std::size_t kMaxInsertLine = std::size_t{1} << 20;

// Writes the data block of a table, when it has rows: the comment lines, the LOCK TABLES line and
// the rows as INSERT lines, read with one SELECT per `step` rows. With a primary key the batches
// follow the key, otherwise they go by offset. Stops early once `cancel` is true or the file
// has failed.
void DumpTableData(TKestrinSrv& server, const std::string& table, std::int64_t step,
                   const bool& cancel, DumpFile& file);

}  // namespace kestrin::backup
