// One value read through a short-lived query object, the way the server's schema and row
// operations read what they report.
#pragma once

#include <memory>
#include <utility>

#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

// Runs `cQuery` through a new query object on `server` and returns field `nField` (counted from
// 1) of its first row, or `fallback` when there is no row; a statement that failed has been
// reported by then, and gives `fallback` too. The query object takes a query identifier and has
// left the server's register again when this returns, also when an error handler abandons the
// read.
inline Value FirstRowField(const std::shared_ptr<TKestrinSrv>& server, const Value& cQuery,
                           int nField, Value fallback) {
  const auto query = std::make_shared<TKestrinQry>();
  Value result;
  try {
    query->New(cQuery, server);
    result = query->LastRec().AsInt() > 0 ? query->FieldGet(nField) : std::move(fallback);
  } catch (...) {
    query->End();
    throw;
  }
  query->End();
  return result;
}

}  // namespace kestrin
