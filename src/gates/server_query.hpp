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
  // operations do; the error handler may throw from here.
  void ReportInternal(InternalError code) { server_.FailInternal(code, Value{}); }

 private:
  TKestrinSrv& server_;
};

}  // namespace kestrin::gates
