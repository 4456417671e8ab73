// The extra connections of a Backup or Restore that works with several connections.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinSrv;

// Connections made like the main one (account, options, session statements, current database),
// each used by one thread at a time. Their failures are not reported where they happen: the
// first is kept, and the main object reports it once, on its own thread. A lost connection is
// not replaced, as a helper's snapshot or transaction would be lost with it.
class HelperConnections {
 public:
  // Opens `count` connections; when one cannot be made, that failure is reported on `main`
  // (kHelperConnectFailed) and ok() is false.
  HelperConnections(TKestrinSrv& main, std::size_t count);
  // Ends every connection: their open transactions are rolled back by the server. Never throws.
  ~HelperConnections();
  HelperConnections(const HelperConnections&) = delete;
  HelperConnections& operator=(const HelperConnections&) = delete;

  bool ok() const { return ok_; }
  std::size_t size() const { return helpers_.size(); }
  TKestrinSrv& operator[](std::size_t i) { return *helpers_[i]; }

  // Whether any helper has failed; any thread.
  bool Failed() const { return failed_.load(); }
  // Keeps `what` as the helpers' failure when it is the first; any thread.
  void RecordFailure(const std::string& what);
  // Reports the first failure on the main object (kHelperFailed), unless the main object has
  // failed itself since `failures_before` or its connection turns out lost too (a failure is
  // reported once); the main thread.
  void ReportFailure(std::uint64_t failures_before);

  // The main object's count of failures found, for telling its own failures from the helpers'.
  static std::uint64_t FailuresFound(const TKestrinSrv& server);
  // The main object's FailInternal.
  static Value FailInternal(TKestrinSrv& server, InternalError code, const Value& extra);

 private:
  TKestrinSrv& main_;
  std::vector<std::shared_ptr<TKestrinSrv>> helpers_;
  bool ok_ = true;
  std::atomic<bool> failed_ = false;
  std::mutex mutex_;
  std::string first_failure_;
  bool reported_ = false;
};

}  // namespace kestrin
