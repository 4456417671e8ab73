// TKestrinQry: record moves. Each is a GetRow, which fetches one row of the stored result and
// hands it to the field cache (query/field_cache.hpp); only Skip runs the end-of-file callbacks.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "binding/rows.hpp"
#include "core/arguments.hpp"
#include "kestrin/error.hpp"
#include "kestrin/query.hpp"
#include "query/field_cache.hpp"

namespace kestrin {
namespace {

// Assigning a logical member only when it changes spares a record move two value replacements;
// the assignment, made at the ends only, stays out of the move's own code.
[[gnu::noinline]] void AssignFlag(Value& flag, bool on) {
  flag = on;
}
void SetFlag(Value& flag, bool on) {
  if (!flag.IsLogical() || flag.AsBool() != on) AssignFlag(flag, on);
}

// The record `step` records away from `start`. A count beyond the integer range lands beyond the
// first or the last record all the same.
std::int64_t RecordAway(std::int64_t start, std::int64_t step) {
  std::int64_t record = 0;
  if (!__builtin_add_overflow(start, step, &record)) return record;
  return step > 0 ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Value TKestrinQry::GetRow(Value nRecord) {
  return MoveTo(arguments::OmittedOr(nRecord, nRecNo).AsInt());
}

std::int64_t TKestrinQry::MoveTo(std::int64_t wanted) {
  if (!HoldsResult()) {
    nRecNo = 0;
    ReportInternal(InternalError::kNoResultSet, "GetRow");
    return 0;
  }
  const std::int64_t count = nRecCount.AsInt();
  std::int64_t record = wanted;
  if (count < 1 || wanted < 1) {
    record = 1;
  } else if (wanted > count) {
    record = count;
  }
  SetFlag(lBof, count < 1 || wanted < 1);
  SetFlag(lEof, count < 1 || wanted > count);
  nRecNo = record;
  const std::int64_t result = hResult.AsInt();
  const auto row = static_cast<std::uint64_t>(record - 1);
  char** cells = nullptr;
  std::size_t cell_count = 0;
  if (count > 0 && binding::FetchCells(result, row, cells, cell_count)) {
    fields_->Ensure(aStructure, result);  // a caller may have replaced aStructure since the load
    fields_->Load(cells, cell_count, result, row, hRow.Map(), hOldRow.Map());
  }
  return record;
}

Value TKestrinQry::GoTo(Value nRecord) {
  return GetRow(nRecord);
}

Value TKestrinQry::GoTop() {
  return GetRow(1);
}

Value TKestrinQry::GoBottom() {
  return GetRow(nRecCount);
}

Value TKestrinQry::Skip(Value nSkip) {
  const std::int64_t start = nRecNo.AsInt();
  const std::int64_t step = nSkip.IsUndefined() ? 1 : nSkip.AsInt();
  const bool moved = MoveTo(RecordAway(start, step)) > 0;
  if (moved && step != 0 && (lEof.AsBool() || lBof.AsBool())) {
    // The callbacks get the object and may replace themselves, load another page or end it.
    const auto self = std::static_pointer_cast<TKestrinQry>(weak_from_this().lock());
    if (lEof.AsBool() && !bEof.IsUndefined()) {
      const Value callback = bEof;
      callback.Call({self});
    }
    if (lBof.AsBool() && !bBof.IsUndefined()) {
      const Value callback = bBof;
      callback.Call({self});
    }
  }
  return nRecNo.AsInt() - start;
}

Value TKestrinQry::Bof() {
  return lBof;
}

Value TKestrinQry::RecNo() {
  return nRecNo;
}

Value TKestrinQry::LastRec() {
  return nRecCount;
}

Value TKestrinQry::RecCount() {
  return LastRec();
}

TKestrinQry::RecordIterator::RecordIterator(TKestrinQry* query, std::int64_t record)
    : query_(query), record_(record) {
  if (record_ > query_->LastRec().AsInt()) {
    *this = RecordIterator();
  } else {
    query_->GoTo(record_);
  }
}

TKestrinQry::RecordIterator& TKestrinQry::RecordIterator::operator++() {
  *this = RecordIterator(query_, record_ + 1);
  return *this;
}

TKestrinQry::RecordIterator TKestrinQry::begin() {
  return RecordIterator(this, 1);
}

}  // namespace kestrin
