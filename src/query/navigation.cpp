// TKestrinQry: record moves. Each is a GetRow; only Skip runs the end-of-file callbacks.
#include <cstdint>
#include <limits>
#include <vector>

#include "core/arguments.hpp"
#include "kestrin/query.hpp"

namespace kestrin {
namespace {

// The record `step` records away from `start`. A count beyond the integer range lands beyond the
// first or the last record all the same.
std::int64_t RecordAway(std::int64_t start, std::int64_t step) {
  std::int64_t record = 0;
  if (!__builtin_add_overflow(start, step, &record)) return record;
  return step > 0 ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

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
  const std::int64_t step = arguments::OmittedOr(nSkip, 1).AsInt();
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

Value TKestrinQry::Eof() {
  return lEof;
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
