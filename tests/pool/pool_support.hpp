// Pool settings for the private test server, and an on_error callback that records what the pool
// and its objects report, safe to call from many threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrin/pool.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

inline PoolSettings TestPoolSettings(const std::string& database, std::size_t max_size) {
  const TestServer server = ConfiguredServer();
  PoolSettings settings;
  settings.hosts = {{server.host, static_cast<unsigned>(server.port)}};
  settings.user = server.user;
  settings.password = server.password;
  settings.database = database;
  settings.max_size = max_size;
  settings.connect_timeout = 5;
  settings.read_timeout = 30;
  return settings;
}

// What reached a pool's on_error: the error number, whether it came with a server object, and
// the extra text.
struct PoolReport {
  std::int64_t number = 0;
  bool with_server = false;
  bool internal = false;
  std::string extra;
};

class PoolReports {
 public:
  Value Callback() const {
    return Value::Callback([shared = shared_](const std::vector<Value>& args) {
      const std::lock_guard lock(shared->mutex);
      shared->reports.push_back(
          {args.at(1).AsInt(), args.at(0).IsObject(), args.at(2).AsBool(), args.at(3).Text()});
      return Value{};
    });
  }
  std::vector<PoolReport> Take() const {
    const std::lock_guard lock(shared_->mutex);
    std::vector<PoolReport> taken;
    taken.swap(shared_->reports);
    return taken;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<PoolReport> reports;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestrin::testing
