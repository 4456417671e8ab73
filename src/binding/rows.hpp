// Direct access to the rows of a stored result, for the library's own hot paths (record moves,
// seek, backup). Unlike MYSQLFETCHROW it tells NULL apart from an empty text and copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kestrin::binding {

class RowView {
 public:
  RowView() = default;
  RowView(char** cells, const unsigned long* lengths, std::size_t count)
      : cells_(cells), lengths_(lengths), count_(count) {}

  std::size_t size() const { return count_; }
  // The row's cells (null for NULL), valid until the result is freed.
  char** cells() const { return cells_; }
  // The lengths of the cells, valid until the next fetch from the result.
  const unsigned long* lengths() const { return lengths_; }
  bool IsNull(std::size_t column) const { return cells_[column] == nullptr; }
  // The column's bytes; empty for NULL. The bytes stay valid until the result is freed, but the
  // lengths belong to the result's latest fetch: use a view before the next fetch from its result.
  std::string_view operator[](std::size_t column) const {
    return cells_[column] ? std::string_view(cells_[column], lengths_[column]) : std::string_view();
  }

 private:
  char** cells_ = nullptr;
  const unsigned long* lengths_ = nullptr;
  std::size_t count_ = 0;
};

// Places the cursor of a live result on the 0-based `row` in constant time and fetches it (the
// cursor is then after `row`, as after MYSQLFETCHROW).
// False (and an empty view) when the handle is not live or the row does not exist.
bool FetchRow(std::int64_t result_handle, std::uint64_t row, RowView& out);
// Places the cursor on the 0-based `row` and fetches it as FetchRow does, but leaves its lengths
// to RowLengths: a move that reads no field never works them out. `cells` are the row's cells
// (null for NULL), valid until the result is freed; `count` their number. False when the handle
// is not live or the row does not exist.
bool FetchCells(std::int64_t result_handle, std::uint64_t row, char**& cells, std::size_t& count);
// The lengths of the cells of the 0-based `row` of the result whose rows `rows` keeps (KeepRows)
// and whose handle is `result_handle`: those of the latest fetch when it was this row, otherwise
// of a fetch made for them (also when the handle was released meanwhile). Valid until the next
// fetch from the result; null when the row does not exist.
const unsigned long* RowLengths(const std::shared_ptr<const void>& rows, std::int64_t result_handle,
                                std::uint64_t row);
// Keeps the rows of a live result in memory while the returned pointer lives, also after the
// handle was released (so that a view into them can never outlive them); null when the handle is
// not live.
std::shared_ptr<const void> KeepRows(std::int64_t result_handle);
// Rows of a live result; 0 when the handle is not live.
std::uint64_t RowCount(std::int64_t result_handle);

// What decides how a column's value is written so that the server matches it exactly, beyond its
// type letter.
enum class ColumnForm : std::uint8_t {
  kCharacter,  // text in a character set: compared byte for byte, trimmed and padded as text
  kBinary,     // bytes of the binary character set: never trimmed or padded
  kTemporal,   // DATE, DATETIME, TIMESTAMP, TIME: a blank value cannot be written as ''
  kNumber,     // integers and decimals: the text sent is the exact number
  kFloating,   // FLOAT and DOUBLE: the text sent may not read back as the stored value
  kBit         // raw bytes, most significant first
};
ColumnForm FormOfType(int type_code, bool binary_charset);
// The form of the 0-based `column` of a live result; kCharacter when there is no such column.
ColumnForm FormOfColumn(std::int64_t result_handle, std::size_t column);

}  // namespace kestrin::binding
