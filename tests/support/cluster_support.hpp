// The private test cluster: three Galera nodes behind a proxy, named by the variables that
// scripts/test-cluster prints (KESTRIN_CLUSTER_HOST, _PORT, _USER, _PASSWORD, _NODE<N>_PORT, _DIR,
// _CTL). Helpers to reach each node, to kill, stop and restart them, and a fixture that puts the
// cluster back together before and after every case. Every connection made here has limits on
// its waits.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrin/server.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

constexpr int kNodeCount = 3;

struct TestCluster {
  TestServer proxy;
  std::array<TestServer, kNodeCount> nodes;  // node N is nodes[N - 1]
  std::string directory;
  std::string control;  // the script that starts and stops it
};

// True when any of the cluster's variables is set.
bool ClusterConfigured();
TestCluster ConfiguredCluster();
// "" when the proxy accepts the test user, else what went wrong.
std::string ClusterProblem();

#define KESTRIN_REQUIRE_CLUSTER()                                                           \
  do {                                                                                      \
    if (!::kestrin::testing::ClusterConfigured())                                           \
      GTEST_SKIP() << "no test cluster configured (KESTRIN_CLUSTER_HOST etc.; see "         \
                      "scripts/test-cluster)";                                              \
    if (const std::string problem = ::kestrin::testing::ClusterProblem(); !problem.empty()) \
      FAIL() << problem;                                                                    \
  } while (false)

// The process id of node `node`'s server, 0 when it is not running.
int NodePid(int node);
// Sends `signal` to the node's server; false when it is not running.
bool SignalNode(int node, int signal);
// Starts a killed node again and waits until it is back in sync: "" or what went wrong.
std::string StartNode(int node);
// Waits until every node runs, is synced and sees the whole cluster, and the proxy answers: "" or
// what is still wrong.
std::string WaitForWholeCluster();
// Lets every stopped node go on (SIGCONT), starts every killed one again, and waits for the whole
// cluster: "" or what went wrong.
std::string RestoreWholeCluster();

// Runs one statement on `where` (the proxy or a node) in `database` when one is given, after the
// node has applied everything the cluster committed before (wsrep_sync_wait). Throws like
// Connection::Run.
Rows RunCausally(const TestServer& where, std::string_view sql, std::string_view database);
// The same directly on node `node`.
Rows RunOnNode(int node, std::string_view sql, std::string_view database = {});

// Until `condition` holds or `limit` has passed, looking every 20 ms; whether it holds.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether each write, by id in table t of `database`, is where the writer was told: one reported
// done on every node; one reported failed on none, or on all when it committed and only its
// answer was lost. Gives the number of those in doubt.
int ExpectWritesAsReported(const std::map<int, bool>& reported_done, const std::string& database);

// The node (1 to 3) that the server object's connection is on, 0 when it cannot be told.
int NodeOf(TKestrinSrv& server);

// A server object on `where` (the proxy or one node) in `database`; its error check calls
// `bOnError`. Its timeouts are the suite's limits for every connection; `prepare`, when given,
// sets members (other timeouts too) before it connects.
std::shared_ptr<TKestrinSrv> NewClusterServer(
    const TestServer& where, const std::string& database, Value bOnError,
    const std::function<void(TKestrinSrv&)>& prepare = {});

// Each case gets a database of its own on the cluster, and leaves every node running and synced
// however it ended.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const TestCluster& cluster() const { return cluster_; }
  const std::string& database() const { return database_; }
  // A statement through the proxy, in the case's database, read-your-writes.
  Rows Run(std::string_view sql) const;

  // A server object on `where`, whose reported error numbers are collected (see TakeErrors).
  std::shared_ptr<TKestrinSrv> Connect(const TestServer& where,
                                       const std::function<void(TKestrinSrv&)>& prepare = {});
  std::vector<std::int64_t> TakeErrors() { return std::exchange(*errors_, {}); }

 private:
  TestCluster cluster_;
  std::string database_;
  std::vector<std::shared_ptr<TKestrinSrv>> servers_;
  std::shared_ptr<std::vector<std::int64_t>> errors_ =
      std::make_shared<std::vector<std::int64_t>>();
};

}  // namespace kestrin::testing
