// What a lost connection means to the operation that meets it. A read has no effect on the
// server, so once the error check has replaced the connection it runs again, and the caller sees
// its data as if nothing had happened. Anything else may have taken effect before the
// connection broke: it is not run again, and the loss is reported once the connection is
// replaced. Outside any scope (an error check called for itself) the connection is replaced
// without a report.
#pragma once

#include <utility>

#include "kestrin/server.hpp"

namespace kestrin {

// Sets a flag for as long as it lives, whatever way the scope is left.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag), previous_(std::exchange(flag, true)) {}
  ~FlagScope() { flag_ = previous_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool previous_;
};

class OperationScope {
 public:
  enum Kind { kRead, kWrite };

  // `own_query` is the query the operation works on, left alone by a reconnection (may be null).
  OperationScope(TKestrinSrv& server, Kind kind, const TKestrinQry* own_query = nullptr)
      : server_(server), previous_(std::exchange(server.operation_, &operation_)) {
    operation_.read = kind == kRead;
    operation_.own_query = own_query;
  }
  ~OperationScope() { server_.operation_ = previous_; }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  // Whether the error check replaced a lost connection silently while the scope was open.
  bool replaced() const { return operation_.replaced; }
  // From now on a loss is reported: a read runs again only once.
  void LastAttempt() { operation_.read = false; }

 private:
  TKestrinSrv& server_;
  TKestrinSrv::Operation operation_;
  TKestrinSrv::Operation* previous_;
};

// Runs `attempt` (which returns true on success) as a read on `server`; when it failed because
// the connection was lost and replaced, it runs once more on the new connection.
template <typename Attempt>
bool RunRead(TKestrinSrv& server, const TKestrinQry* own_query, Attempt&& attempt) {
  OperationScope scope(server, OperationScope::kRead, own_query);
  if (attempt()) return true;
  if (!scope.replaced()) return false;
  scope.LastAttempt();
  return attempt();
}

}  // namespace kestrin
