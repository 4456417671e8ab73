// The narrow door from a query object into its server object, passing on just what a query
// needs beyond the server's public interface: reporting internal codes, table names as the
// server writes them, and telling the error
// check what a lost connection means to the query's own reads and writes.
#pragma once

#include <string>
#include <utility>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "server/operation_scope.hpp"

namespace kestrin::gates {

class ServerQuery {
 public:
  explicit ServerQuery(TKestrinSrv& server) : server_(server) {}

  // Sets the server's internal error code and runs its error check, as the server's own
  // operations do; the error handler may throw from here. After a native call of the query's
  // operation failed, the connection's error is what the check reports.
  void ReportInternal(InternalError code, bool after_failed_call = false) {
    if (!after_failed_call) {
      server_.FailInternal(code, Value{});
      return;
    }
    server_.nInternalError = static_cast<int>(code);
    server_.CheckError();
  }

  // A table name as the server's own statements write it (folded, or as written where the
  // server tells names apart by case).
  std::string ObjectName(const Value& name) const { return server_.ObjectName(name); }

  // Runs `attempt` (true on success) as a read of `query`: run once more when the connection
  // was lost and replaced meanwhile, which leaves `query` itself to the retry.
  template <typename Attempt>
  bool Read(const TKestrinQry& query, Attempt&& attempt) {
    return RunRead(server_, &query, std::forward<Attempt>(attempt));
  }
  // While the returned scope lives, a lost connection is reported as the loss of a write of
  // `query`, which keeps its changes instead of being read again.
  OperationScope Write(const TKestrinQry& query) {
    return OperationScope(server_, OperationScope::kWrite, &query);
  }

 private:
  TKestrinSrv& server_;
};

}  // namespace kestrin::gates
