// MYSEEK: a search over the rows a stored result already holds in client memory.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "binding/client.hpp"
#include "binding/handles.hpp"
#include "core/arguments.hpp"
#include "kestrin/native.hpp"

namespace kestrin {
namespace {

constexpr unsigned char FoldLetter(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

// Exact mode compares over the value's length (so a value matches every search text it starts),
// soft mode over the search text's length (a value matches when it starts with the search text).
// Both texts are read as if each ended in a zero byte, as the C string comparison this matching
// comes from saw them, and the comparison stops with a match where both hold a zero byte.
bool Matches(std::string_view value, std::string_view search, bool soft) {
  const std::size_t length = soft ? search.size() : value.size();
  const std::size_t common = std::min({length, value.size(), search.size()});
  for (std::size_t position = 0; position < common; ++position) {
    const auto a = static_cast<unsigned char>(value[position]);
    const auto b = static_cast<unsigned char>(search[position]);
    if (a == b) {
      if (a == 0) return true;
    } else if (FoldLetter(a) != FoldLetter(b)) {
      return false;
    }
  }
  if (common == length) return true;
  // One text ended inside the comparison length: there it holds a zero byte, so the texts agree
  // only when the other holds one too.
  const std::string_view longer = value.size() > common ? value : search;
  return longer[common] == 0;
}

}  // namespace

Value MYSEEK(Value hResult, Value nField, Value cSearch, Value nStart, Value nEnd, Value lSoft) {
  binding::StoredResult* result = binding::FindResult(binding::HandleNumber(hResult));
  if (result == nullptr || !nField.IsNumber() || !cSearch.IsText()) return 0;
  // A position outside the columns (what FieldToNum gives for an unknown name) finds nothing and
  // reads no row.
  const std::int64_t column = nField.AsInt();
  if (column < 1 || column > static_cast<std::int64_t>(mysql_num_fields(result->get()))) return 0;

  const auto row_count = static_cast<std::int64_t>(result->row_count());
  const std::int64_t first = std::max<std::int64_t>(arguments::NumberOr(nStart, 1), 1);
  const std::int64_t last = std::min(arguments::NumberOr(nEnd, row_count), row_count);
  if (first > last) return 0;
  const std::string_view search = cSearch.View();
  const bool soft = lSoft.AsBool();
  const auto field = static_cast<std::size_t>(column - 1);

  // One seek, then the rows in order: each fetch leaves the cursor on the next row, so a lookup
  // and a seek per row (what a record move needs) would only slow the scan down.
  MYSQL_RES* rows = result->get();
  result->Seek(first - 1);
  for (std::int64_t number = first; number <= last; ++number) {
    const MYSQL_ROW cells = mysql_fetch_row(rows);
    if (cells == nullptr) break;
    // NULL is no value, so no search text matches it.
    if (cells[field] == nullptr) continue;
    const unsigned long* lengths = mysql_fetch_lengths(rows);
    if (Matches(std::string_view(cells[field], lengths[field]), search, soft)) return number;
  }
  return 0;
}

}  // namespace kestrin
