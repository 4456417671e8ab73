// The narrow door from a server object into a query object: the only friend of TKestrinQry,
// passing on just what the server needs beyond the query's public interface.
#pragma once

#include <cstdint>

#include "kestrin/query.hpp"

namespace kestrin::gates {

class QueryServer {
 public:
  explicit QueryServer(TKestrinQry& query) : query_(query) {}

  // Frees the query's stored result, if it holds one; the query itself stays as it is.
  void ReleaseResult() { query_.ReleaseResult(); }
  // The query's stored result handle, still owned by the query; 0 when it holds none.
  std::int64_t Result() const { return query_.HoldsResult() ? query_.hResult.AsInt() : 0; }
  // The statement that counts the rows of the query's statement without its LIMIT; "" when the
  // statement is not a SELECT and cannot be counted.
  Value CountStatement() { return query_.CountStatement(); }

 private:
  TKestrinQry& query_;
};

}  // namespace kestrin::gates
