// The restore of a dump of the own format over several connections.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "kestrin/error.hpp"

namespace kestrin {

class TKestrinSrv;

// Runs one line of a dump of the own format on `server`; `start` is the line without its leading
// blanks, `table` follows the section being run, `where` names the line in a failure. False
// when the server refused it (reported).
bool RunDumpLine(TKestrinSrv& server, std::string_view line, std::string_view start,
                 std::string& table, const std::string& where);

namespace backup {

// How a restore over several connections went.
struct ParallelRestoreOutcome {
  bool every_line = true;    // false once stopped: cancelled or failed
  bool refused = false;      // a statement failed (reported)
  std::string read_failure;  // the file could not be read: the path and the system's reason
};

// Runs the dump at `path` (checked whole already) with `connections` connections in all: the
// lines before the first section on the main connection, the table sections in parallel, each
// on one connection and committed after its last line, then the sections of views, routines and
// events and the rest in order on the main connection. The first failure stops every
// connection and is reported once. `steps` is the count of lines that the progress callback
// gets; `into_named` skips the dump's database lines; `cancel` may be null.
ParallelRestoreOutcome RestoreInParallel(TKestrinSrv& main, const std::string& path,
                                         std::size_t steps, std::size_t connections,
                                         bool into_named, const std::atomic<bool>* cancel);

}  // namespace backup
}  // namespace kestrin
