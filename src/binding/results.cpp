/*
 * Lets scripts send a query, buffer its rows in client memory and read them by handle, and gives
 * the library's own code quicker access to the same rows. A query goes out through the
 * connection's Send; MYSQLSTORERESULT then takes the rows, reports them through ResultRead and
 * registers them under a handle that later calls look up. Each stored result has one cursor, so a
 * seek or fetch made through the script functions also moves it for FetchRow, FetchCells and
 * RowLengths, and the other way round.
 */
#include <algorithm>
#include <memory>
#include <string_view>

#include "binding/handles.hpp"
#include "binding/outcome.hpp"
#include "binding/rows.hpp"
#include "kestrin/native.hpp"

namespace kestrin {

using namespace binding;

Value MYSQLQUERY(Value hMysql, Value cQuery, Value nLen) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection) return Value(1);
  const std::string_view query = cQuery.View();
  // Never more than the text holds; without a length, the whole text.
  std::size_t length = query.size();
  // Clamped while still signed: cast first, -3 would become a huge count and substr would send the
  // whole text. With a 10-byte query, 4 sends 4 bytes, 50 sends 10 and -3 sends none.
  if (nLen.IsNumber())
    length = static_cast<std::size_t>(
        std::clamp<std::int64_t>(nLen.AsInt(), 0, static_cast<std::int64_t>(query.size())));
  return Value(connection->Send(query.substr(0, length)) == 0 ? 0 : 1);
}

Value MYSQLSTORERESULT(Value hMysql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection) return Value(0);
  MYSQL* mysql = connection->mysql.get();
  ResultOwner result(mysql_store_result(mysql));
  // Reported even without a result, as -1, so that a statement waiting to be told to the observer
  // is settled either way. The count has to be taken before the result is moved into AddResult.
  connection->ResultRead(result ? static_cast<std::int64_t>(mysql_num_rows(result.get())) : -1);
  // 0 stands both for a statement that gives no result set and for rows that could not be read; a
  // nonzero MYSQLFIELDCOUNT afterwards points to the second.
  if (!result) return Value(0);
  return AddResult(std::move(result), mysql);
}

Value MYSQLFIELDCOUNT(Value hMysql) {
  MYSQL* mysql = FindLocalMysql(hMysql);
  return Value(static_cast<long long>(mysql ? mysql_field_count(mysql) : 0));
}

Value MYSQLNUMROWS(Value hResult) {
  StoredResult* result = FindResult(hResult);
  return Value(static_cast<long long>(result ? result->row_count() : 0));
}

// The row is 0-based, as in FetchRow. A handle that is not live is ignored.
void MYSQLDATASEEK(Value hResult, Value nRow) {
  if (StoredResult* result = FindResult(hResult)) result->Seek(nRow.AsInt());
}

// The array is sized before the fetch, so past the last row the caller still gets one of the usual
// length, with its elements unset. With 5 columns, asking for 3 gives 3 elements, 9 gives 5 and -1
// gives none. NULL and empty text both arrive as "".
Value MYSQLFETCHROW(Value hResult, Value nFields) {
  StoredResult* result = FindResult(hResult);
  const std::size_t columns = result ? mysql_num_fields(result->get()) : 0;
  std::size_t count = columns;
  if (!nFields.IsUndefined()) {
    const std::int64_t asked = nFields.AsInt();
    count = asked <= 0 ? 0 : static_cast<std::size_t>(asked);
    // Without a result there are no columns to bound the count by; the array is still asked for.
    if (result) count = std::min(count, columns);
  }
  Value row = Value::MakeArray(count);
  if (!result) return row;
  // Runs even when the count is 0, so the cursor moves on by one row whatever the caller asked
  // for.
  MYSQL_ROW cells = mysql_fetch_row(result->get());
  if (!cells) return row;
  // Cells may contain zero bytes, so their sizes must come from here; the lengths describe only
  // the row just fetched.
  const unsigned long* lengths = mysql_fetch_lengths(result->get());
  Value::Array& elements = row.Elements();
  for (std::size_t i = 0; i < count; ++i)
    elements[i] = cells[i] ? Value(std::string_view(cells[i], lengths[i])) : Value("");
  return row;
}

void MYSQLFREERESULT(Value hResult) {
  ReleaseResult(HandleNumber(hResult));
}

// For an UPDATE this is the number of rows matched, not changed (see AffectedRows). It is -1 after
// a failure and 0 when no connection is found.
Value MYSQLAFFECTEDROWS(Value hMysql) {
  MYSQL* mysql = FindLocalMysql(hMysql);
  return Value(static_cast<long long>(mysql ? AffectedRows(mysql) : 0));
}

Value MYSQLINSERTID(Value hMysql) {
  MYSQL* mysql = FindLocalMysql(hMysql);
  return Value(static_cast<unsigned long long>(mysql ? mysql_insert_id(mysql) : 0));
}

}  // namespace kestrin

namespace kestrin::binding {

bool FetchRow(std::int64_t result_handle, std::uint64_t row, RowView& out) {
  out = RowView();
  StoredResult* result = FindResult(result_handle);
  // The bound is checked while the row is unsigned, so the cast for Seek below cannot turn a huge
  // row number into a negative one.
  if (!result || row >= result->row_count()) return false;
  result->Seek(static_cast<std::int64_t>(row));
  MYSQL_ROW cells = mysql_fetch_row(result->get());
  if (!cells) return false;
  out = RowView(cells, mysql_fetch_lengths(result->get()), mysql_num_fields(result->get()));
  return true;
}

bool FetchCells(std::int64_t result_handle, std::uint64_t row, char**& cells, std::size_t& count) {
  StoredResult* result = FindResult(result_handle);
  // Returning here leaves the caller's cells and count untouched; only a failed fetch sets them to
  // null and 0.
  if (!result || row >= result->row_count()) return false;
  cells = result->FetchAt(static_cast<std::int64_t>(row));
  count = cells ? result->field_count() : 0;
  return cells != nullptr;
}

const unsigned long* RowLengths(const std::shared_ptr<const void>& rows, std::int64_t result_handle,
                                std::uint64_t row) {
  StoredResult* result = FindResult(result_handle);
  // The handle alone is not enough: it must still lead to the very rows the caller keeps, or the
  // lengths would describe a different result.
  if (result && result->get() == rows.get()) {
    if (const unsigned long* lengths = result->FetchedLengths(static_cast<std::int64_t>(row)))
      return lengths;
    RowView view;
    // This fetch moves the live cursor to just after the row, which matters to a caller that is
    // stepping through the same result.
    return FetchRow(result_handle, row, view) ? view.lengths() : nullptr;
  }
  // Released: nobody else reads the rows now, and they are still in memory.
  auto* kept = static_cast<MYSQL_RES*>(const_cast<void*>(rows.get()));
  if (!kept || row >= mysql_num_rows(kept)) return nullptr;
  mysql_data_seek(kept, row);
  return mysql_fetch_row(kept) ? mysql_fetch_lengths(kept) : nullptr;
}

std::shared_ptr<const void> KeepRows(std::int64_t result_handle) {
  StoredResult* result = FindResult(result_handle);
  return result ? result->Share() : nullptr;
}

std::uint64_t RowCount(std::int64_t result_handle) {
  StoredResult* result = FindResult(result_handle);
  return result ? result->row_count() : 0;
}

// A failure (-1) is turned into 0, so callers cannot tell it from a statement that matched
// nothing.
std::uint64_t MatchedRows(std::int64_t connection_handle) {
  LiveConnection* connection = FindConnection(connection_handle);
  if (!connection) return 0;
  const std::int64_t matched = AffectedRows(connection->mysql.get());
  return matched < 0 ? 0 : static_cast<std::uint64_t>(matched);
}

// Reads and frees whatever the last call still has waiting, so that the connection can take a new
// statement. After a call giving two result sets and a closing status, the loop stores twice, then
// gets no result with a field count of 0, finds nothing more and returns true. False means that
// rows could not be read or that a later statement failed.
bool DiscardResults(std::int64_t connection_handle) {
  LiveConnection* connection = FindConnection(connection_handle);
  if (!connection) return true;
  MYSQL* mysql = connection->mysql.get();
  for (;;) {
    const ResultOwner result(mysql_store_result(mysql));
    // Only the first pass can have a statement pending; on later passes ResultRead returns at
    // once.
    connection->ResultRead(result ? static_cast<std::int64_t>(mysql_num_rows(result.get())) : -1);
    if (!result && mysql_field_count(mysql) != 0) return false;  // rows that could not be read
    // Asking for a next result when there is none would reset the last statement's counts.
    if (!mysql_more_results(mysql)) return true;
    const int next = mysql_next_result(mysql);
    if (next != 0) return next < 0;  // -1: no more results
  }
}

}  // namespace kestrin::binding
