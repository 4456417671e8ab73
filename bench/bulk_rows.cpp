/*
 * Supplies the rows that the bulk inserts send, recreates the table they fill and compares that
 * table with its source. The rows are read once per process and then shared by reference. They
 * arrive as text, so numbers and dates are parsed here, and a null column pointer becomes an empty
 * optional.
 */
#include "bulk_rows.hpp"

#include <charconv>
#include <stdexcept>

namespace kestrin::bench {

namespace {

std::optional<std::string> TextOf(MYSQL_ROW row, const unsigned long* lengths, int column) {
  if (!row[column]) return std::nullopt;
  return std::string(row[column], lengths[column]);
}

template <typename Number>
Number NumberOf(const char* text, unsigned long length) {
  Number value{};
  std::from_chars(text, text + length, value);
  return value;
}

std::string Checksum(const RawConnection& connection, std::string_view table) {
  const StoredResult result = connection.Store("CHECKSUM TABLE " + std::string(table));
  const MYSQL_ROW row = mysql_fetch_row(result.get());
  // The server answers with the table's name and then its checksum, hence the second column.
  return row && row[1] ? row[1] : "";
}

}  // namespace

const std::vector<SourceRow>& SourceRows() {
  static const std::vector<SourceRow> rows = [] {
    EnsureBenchTable();
    const RawConnection connection;
    const StoredResult result = connection.Store(kSelectAll);
    std::vector<SourceRow> read;
    read.reserve(mysql_num_rows(result.get()));
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
      // The lengths belong to the row just fetched, so they are asked for again each time.
      const unsigned long* lengths = mysql_fetch_lengths(result.get());
      SourceRow& source = read.emplace_back();
      source.id = NumberOf<std::int32_t>(row[0], lengths[0]);
      source.name = TextOf(row, lengths, 1);
      if (row[2]) {
        // In 1987-03-09 the year starts at 0, the month at 5 and the day at 8.
        source.born = SourceRow::Day{NumberOf<int>(row[2], 4), NumberOf<int>(row[2] + 5, 2),
                                     NumberOf<int>(row[2] + 8, 2)};
      }
      if (row[3]) source.amount = NumberOf<double>(row[3], lengths[3]);
      if (row[4]) source.active = NumberOf<int>(row[4], lengths[4]) != 0;
      source.note = TextOf(row, lengths, 5);
    }
    return read;
  }();
  return rows;
}

void ResetBulkTable(const RawConnection& connection) {
  connection.Run("DROP TABLE IF EXISTS " + std::string(kBulkTable));
  // LIKE copies columns and indexes but no rows.
  connection.Run("CREATE TABLE " + std::string(kBulkTable) + " LIKE " + std::string(kTable));
}

void CheckBulkTable(const RawConnection& connection) {
  if (Checksum(connection, kBulkTable) != Checksum(connection, kTable))
    throw std::runtime_error("the bulk table does not hold the benchmark table's rows");
}

}  // namespace kestrin::bench
