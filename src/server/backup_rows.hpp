// The data of one table in the dump: its rows read in streamed SELECTs and written as INSERT
// lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrin/value.hpp"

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
  // A condition on the table's rows that restricts the reading to a range of its key ("" for
  // every row): one part of a table that several connections read.
  std::string range;
  // Only the INSERT lines, without the heading: the parts of a table follow one heading.
  bool part = false;
};

// One column of a key: its name and its position in the table's rows.
struct KeyColumn {
  std::string name;
  std::size_t position = 0;
};

// The notation a column's values are written in, by the column's type. NULL is always NULL.
enum class Notation {
  kText,    // quoted and escaped for the connection: the bytes as stored
  kDigits,  // the number as the server writes it
  kDate,    // quoted YYYYMMDD
  kBits,    // a hexadecimal literal: a BIT column's bytes are not digits
  kBytes,   // X'...': binary strings in the portable script, which stay readable text
};

// What the reading of a table learns before its first row: learned once and shared, read only,
// by every connection that reads a part of the table.
struct TableShape {
  // The columns of the table's rows as its first row describes them; undefined when no row
  // meets the reading's condition (the rest is then empty).
  Value structure;
  std::vector<std::size_t> columns;  // the positions the INSERT lines carry: all but generated
  std::vector<KeyColumn> key;        // the key the SELECTs follow; empty: they go by offset
  std::vector<Notation> notations;   // of every column of the rows
  std::string insert_prefix;         // "INSERT INTO t (a,b) VALUES "
  // The first column of the first unique key of NOT NULL columns read whole (the primary key
  // first) that starts with an integer column: the column whose ranges split the table; "" for
  // none.
  std::string range_column;
};

// Whether `condition` is one whole condition that stays inside the parentheses it is put in: no
// literal, quoted name or comment left open, every parenthesis closed that it opens and none
// closed that it did not, no ";", no comment (a "--" would hide the rest of the clause) and no
// executable comment.
bool IsOneCondition(std::string_view condition);

// The lines before a table's INSERT lines: the comment (own format only) and the LOCK TABLES
// line.
void WriteDataHeading(const std::string& table, bool portable, DumpFile& file);

// Learns the shape of `table` as `reading` reads it (its row condition and range); nothing when a
// statement failed (reported).
std::optional<TableShape> LearnTableShape(TKestrinSrv& server, const std::string& table,
                                          const TableReading& reading);

// Writes the data block of a table, when it has rows: the heading (WriteDataHeading) and the rows
// as INSERT lines, without its generated columns. With a primary key the SELECTs follow the key,
// otherwise they go by offset. False when a statement failed (reported) or the reading was
// stopped; the file may then hold part of the table.
bool DumpTableData(TKestrinSrv& server, const std::string& table, const TableReading& reading,
                   DumpFile& file);
// DumpTableData with the table's shape learned already, for a reading whose range may differ
// from the one the shape was learned with.
bool DumpTableRows(TKestrinSrv& server, const std::string& table, const TableShape& shape,
                   const TableReading& reading, DumpFile& file);

}  // namespace kestrin::backup
