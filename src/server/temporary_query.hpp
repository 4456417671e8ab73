// The short-lived query objects through which the server's own operations (schema, rows, users,
// backup) read what they report.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "gates/query_server.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

// A query object of the server's own: it leaves the server's register on every path, also when
// an error handler throws while it loads. So it is registered first and loaded afterwards, which
// is what the server's Query does in one step. A statement that failed has been reported when
// the constructor returns; the query then holds no result.
class TemporaryQuery {
 public:
  TemporaryQuery(TKestrinSrv& server, const Value& statement) {
    registered_.query = std::make_shared<TKestrinQry>()->New(
        Value{}, std::static_pointer_cast<TKestrinSrv>(server.shared_from_this()));
    if (!registered_.query) return;
    registered_.query->cQuery = statement;
    registered_.query->LoadQuery();
  }
  TemporaryQuery(const TemporaryQuery&) = delete;
  TemporaryQuery& operator=(const TemporaryQuery&) = delete;

  // The query, owned by this object and ended with it; null only when it could not register.
  TKestrinQry* operator->() const { return registered_.query.get(); }
  explicit operator bool() const { return registered_.query != nullptr; }

  // The query's stored result handle, still owned by the query; 0 when it holds none.
  std::int64_t result() const {
    return registered_.query ? gates::QueryServer(*registered_.query).Result() : 0;
  }
  // The FieldInfo rows of the result (an empty array when there is no result).
  Value structure() const {
    return result() != 0 && registered_.query->aStructure.IsArray() ? registered_.query->aStructure
                                                                    : Value::MakeArray();
  }

 private:
  // Ends the query when it goes, also when the constructor is left by an exception.
  struct Registration {
    ~Registration() {
      try {
        if (query) query->End();
      } catch (...) {  // ending only frees the result; there is nothing to report
      }
    }
    std::shared_ptr<TKestrinQry> query;
  };

  Registration registered_;
};

// Field `nField` (counted from 1) of the first row of `cQuery` run on `server`, or `fallback`
// when there is no row or the statement failed (and was reported).
inline Value FirstRowField(TKestrinSrv& server, const Value& cQuery, int nField, Value fallback) {
  const TemporaryQuery query(server, cQuery);
  return query && query->LastRec().AsInt() > 0 ? query->FieldGet(nField) : std::move(fallback);
}

}  // namespace kestrin
