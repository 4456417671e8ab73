// The data of one table in the dump: its rows read in streamed SELECTs and written as INSERT
// lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::backup {

class DumpFile;

// The longest INSERT line written, CR LF included: the size the server's own dump tool uses, far
// below the server's default packet limit. A row longer than that gets a line of its own.
inline constexpr std::size_t kMaxInsertLine = std::size_t{1} << 20;
// Rows per SELECT: enough that starting a statement costs nothing beside its rows, few enough
// that a cancelled backup drops the rest of one SELECT in milliseconds.
inline constexpr std::int64_t kRowsPerSelect = 50'000;

// What the reading of one table answers to.
struct TableReading {
  std::int64_t batch_rows = 500;  // rows between two calls of `batch_done`
  // Called after every `batch_rows` rows and after the table's last row, with the rows written
  // so far; the table's rows are being read meanwhile.
  std::function<void(std::uint64_t rows_done)> batch_done;
  // True once the backup must stop: cancelled or failed. Checked before every row.
  std::function<bool()> stop;
  // The portable script instead of the own line format: every INSERT ended by ";", binary
  // strings in hexadecimal, no comment block, and no line longer than `max_statement`.
  bool portable = false;
  std::size_t max_statement = kMaxInsertLine;
  // A condition every row must meet (checked by IsOneCondition); empty: every row.
  std::string where;
};

// Whether `condition` is one whole condition that stays inside the parentheses it is put in: no
// literal, quoted name or comment left open, every parenthesis closed that it opens and none
// closed that it did not, no ";", no comment (a "--" would hide the rest of the clause) and no
// executable comment.
bool IsOneCondition(std::string_view condition);

// Writes the data block of a table, when it has rows: the comment lines (own format only), the
// LOCK TABLES line and the rows as INSERT lines, without its generated columns. With a primary key
// the SELECTs follow the key, otherwise they go by offset. False when a statement failed (reported)
// or the reading was stopped; the file may then hold part of the table.
bool DumpTableData(TKestrinSrv& server, const std::string& table, const TableReading& reading,
                   DumpFile& file);

}  // namespace kestrin::backup
