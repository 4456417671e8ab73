// Opening a connection with limits on how long the client library waits for the server.
#pragma once

#include "kestrin/value.hpp"

namespace kestrin::binding {

// Seconds; 0 leaves the client library's own limit (for reads and writes: none).
struct Timeouts {
  unsigned connect = 0;
  unsigned read = 0;
  unsigned write = 0;
};

// MYSQLCONNECT with the given limits applied through the client library's options.
Value Connect(const Value& cHost, const Value& cUser, const Value& cPassword, const Value& nPort,
              const Value& nFlags, const Value& cDBName, const Timeouts& timeouts);

}  // namespace kestrin::binding
