// The narrow door from a query object into its server object: the only friend of TKestrinSrv,
// passing on just what a query needs beyond the server's public interface.
#pragma once

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"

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

 private:
  TKestrinSrv& server_;
};

}  // namespace kestrin::gates
