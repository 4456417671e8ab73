/*
 * Finds a test cluster through environment variables, brings its nodes back after faults, and runs
 * SQL on them in a way that sees writes made through other nodes. Settings come from
 * ConfiguredCluster, which reads the environment afresh at each call; node numbers start at 1, so
 * lookups subtract one. A test case first has all nodes restored, then gets a database of its own
 * created through the proxy. Teardown ends the case's server objects, restores the nodes again and
 * only then drops the database.
 */
#include "tests/support/cluster_support.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

#include "kestrin/query.hpp"
#include "tests/support/child_process.hpp"

namespace kestrin::testing {
namespace {

constexpr const char* kClusterVariables[] = {"KESTRIN_CLUSTER_HOST", "KESTRIN_CLUSTER_PORT",
                                             "KESTRIN_CLUSTER_USER", "KESTRIN_CLUSTER_PASSWORD",
                                             "KESTRIN_CLUSTER_DIR",  "KESTRIN_CLUSTER_CTL"};
constexpr auto kNodeStartTimeout = std::chrono::seconds(90);
constexpr auto kRejoinTimeout = std::chrono::seconds(60);
// Limits in seconds (connect, read, write) on every connection the suite makes, so that a hung
// node fails a case instead of holding it.
constexpr binding::Timeouts kConnectionTimeouts{5, 60, 60};
constexpr std::string_view kSynced = "4";  // wsrep_local_state of a node in sync

// Asks the node itself, not the proxy, over a new connection. A node that does not answer gives an
// empty string, which matches no expected value, so callers see it as not ready without separate
// error handling.
std::string StatusOf(int node, std::string_view variable) {
  const Connection connection(ConfiguredCluster().nodes.at(node - 1), {});
  if (!connection.ok()) return "";
  const Rows rows = connection.Run("SHOW GLOBAL STATUS LIKE '" + std::string(variable) + "'");
  return rows.empty() ? "" : rows.at(0).at(1);
}

}  // namespace

// Polls until the nodes and then the proxy are ready, returning an empty string, or after the time
// limit the problem found in the last round. The deadline is looked at only between rounds, so
// there is at least one full check.
std::string WaitForWholeCluster() {
  const auto deadline = std::chrono::steady_clock::now() + kRejoinTimeout;
  std::string problem;
  do {
    problem.clear();
    for (int node = 1; node <= kNodeCount && problem.empty(); ++node) {
      // Both are needed: a node can be in sync within a group that has lost members, and only the
      // size shows that.
      if (StatusOf(node, "wsrep_local_state") != kSynced ||
          StatusOf(node, "wsrep_cluster_size") != std::to_string(kNodeCount)) {
        problem = "node " + std::to_string(node) + " is not synced in a whole cluster";
      }
    }
    // The proxy's health check takes the nodes back a second or so later; until then it may
    // have none to hand a connection to.
    if (problem.empty()) problem = ClusterProblem();
    if (problem.empty()) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return problem;
}

std::string RestoreWholeCluster() {
  // A stopped node goes on; a killed one is started again.
  std::string problem;
  for (int node = 1; node <= kNodeCount; ++node) {
    // SIGCONT does nothing to a node that is already running, so it can go to all of them; it
    // fails only where there is no process to signal, and that node is started.
    if (SignalNode(node, SIGCONT)) continue;
    // A failed start is noted and the remaining nodes are still tried. The note stays in the
    // result even if the cluster turns out whole afterwards.
    if (std::string failed = StartNode(node); !failed.empty()) problem += failed + "; ";
  }
  return problem + WaitForWholeCluster();
}

// One variable is enough: a half-made configuration counts as configured here, and ClusterProblem
// then names what is absent.
bool ClusterConfigured() {
  for (const char* name : kClusterVariables) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

TestCluster ConfiguredCluster() {
  TestCluster cluster;
  const std::string host = Environment("KESTRIN_CLUSTER_HOST");
  const std::string user = Environment("KESTRIN_CLUSTER_USER");
  const std::string password = Environment("KESTRIN_CLUSTER_PASSWORD");
  cluster.proxy = {host, ParseNumber(Environment("KESTRIN_CLUSTER_PORT")), user, password,
                   kConnectionTimeouts};
  for (int node = 1; node <= kNodeCount; ++node) {
    const std::string port = Environment("KESTRIN_CLUSTER_NODE" + std::to_string(node) + "_PORT");
    cluster.nodes.at(node - 1) = {host, ParseNumber(port), user, password, kConnectionTimeouts};
  }
  cluster.directory = Environment("KESTRIN_CLUSTER_DIR");
  cluster.control = Environment("KESTRIN_CLUSTER_CTL");
  return cluster;
}

std::string ClusterProblem() {
  for (const char* name : kClusterVariables) {
    if (std::getenv(name) == nullptr) return std::string(name) + " is not set";
  }
  const TestCluster cluster = ConfiguredCluster();
  const Connection connection(cluster.proxy, {});
  if (connection.ok()) return "";
  return "the test cluster's proxy at " + cluster.proxy.host + ":" +
         std::to_string(cluster.proxy.port) + " does not answer: " + connection.error() +
         " (logs in " + cluster.directory + ")";
}

int NodePid(int node) {
  return PidFromFile(ConfiguredCluster().directory + "/node" + std::to_string(node) + "/pid");
}

bool SignalNode(int node, int signal) {
  const int pid = NodePid(node);
  // The pid must be positive: kill with 0 or a negative number would signal whole process groups,
  // with 0 the test's own.
  return pid > 0 && ::kill(pid, signal) == 0;
}

// RunProgram reads until both output pipes close, so a started node that kept them open would hold
// this call until the timeout and be reported as a failure.
std::string StartNode(int node) {
  const TestCluster cluster = ConfiguredCluster();
  const ChildResult result =
      RunProgram({cluster.control, "start-node", cluster.directory, std::to_string(node)},
                 {.timeout = kNodeStartTimeout});
  return result.ExitedWith(0) ? "" : "node " + std::to_string(node) + ": " + result.Describe();
}

Rows RunCausally(const TestServer& where, std::string_view sql, std::string_view database) {
  // No database is named at login, since one just created through another node may not have
  // reached this one yet.
  const Connection connection(where, {});
  if (!connection.ok()) {
    throw std::runtime_error("cannot connect to port " + std::to_string(where.port) + ": " +
                             connection.error());
  }
  // Every kind of statement waits; the SELECT makes the wait before the database is chosen.
  connection.Run("SET SESSION wsrep_sync_wait = 15");
  connection.Run("SELECT 1");
  if (!database.empty()) connection.Run("USE " + std::string(database));
  return connection.Run(sql);
}

Rows RunOnNode(int node, std::string_view sql, std::string_view database) {
  return RunCausally(ConfiguredCluster().nodes.at(node - 1), sql, database);
}

// Asks over the server object's own connection, so behind the proxy it tells which node was
// picked: "node3" gives 3, a name without that prefix 0.
int NodeOf(TKestrinSrv& server) {
  const auto query = server.Query("SELECT @@wsrep_node_name AS node_name");
  const std::string name = query->FieldGet(1).Text();
  query->End();
  return name.starts_with("node") ? ParseNumber(std::string_view(name).substr(4)) : 0;
}

// A write reported done must be on all nodes, a failed one on all or none. Returns how many failed
// ones are on all, as when a commit succeeded but its answer was lost.
int ExpectWritesAsReported(const std::map<int, bool>& reported_done, const std::string& database) {
  std::array<std::set<int>, kNodeCount> held;
  for (int node = 1; node <= kNodeCount; ++node) {
    for (const auto& row : RunOnNode(node, "SELECT id FROM t", database))
      held.at(node - 1).insert(std::stoi(row.at(0)));
  }
  int failed_but_held = 0;
  for (const auto& [id, ok] : reported_done) {
    int holders = 0;
    for (const auto& ids : held) holders += static_cast<int>(ids.count(id));
    if (ok) {
      EXPECT_EQ(holders, kNodeCount) << "write " << id << " was reported done";
    } else {
      EXPECT_TRUE(holders == 0 || holders == kNodeCount) << "write " << id << " on some nodes";
      failed_but_held += holders == kNodeCount;
    }
  }
  return failed_but_held;
}

std::shared_ptr<TKestrinSrv> NewClusterServer(const TestServer& where, const std::string& database,
                                              Value bOnError,
                                              const std::function<void(TKestrinSrv&)>& prepare) {
  const auto server = std::make_shared<TKestrinSrv>();
  server->nConnectTimeout = static_cast<long>(kConnectionTimeouts.connect);
  server->nReadTimeout = static_cast<long>(kConnectionTimeouts.read);
  server->nWriteTimeout = static_cast<long>(kConnectionTimeouts.write);
  // Runs after the default timeouts are set and before New, so a caller can replace them.
  if (prepare) prepare(*server);
  return server->New(where.host, where.user, where.password, where.port, Value{}, database,
                     std::move(bOnError));
}

void ClusterTest::SetUp() {
  KESTRIN_REQUIRE_CLUSTER();
  // An earlier case that was ended from outside (a timeout) may have left a node down.
  const std::string problem = RestoreWholeCluster();
  ASSERT_EQ(problem, "");
  cluster_ = ConfiguredCluster();
  static int created = 0;
  // The process id keeps test processes running at once apart, the counter the cases within one:
  // "kc_4711_2" is the second case of process 4711.
  database_ = "kc_" + std::to_string(::getpid()) + "_" + std::to_string(++created);
  RunCausally(cluster_.proxy, "CREATE DATABASE " + database_, {});
}

void ClusterTest::TearDown() {
  for (const auto& server : servers_) server->End();
  servers_.clear();
  // The name is still empty when SetUp stopped early; there is then nothing to drop.
  if (database_.empty()) return;
  const std::string problem = RestoreWholeCluster();
  EXPECT_EQ(problem, "");
  try {
    RunCausally(cluster_.proxy, "DROP DATABASE IF EXISTS " + database_, {});
  } catch (const std::exception& error) {
    ADD_FAILURE() << "cluster database " << database_ << " left behind: " << error.what();
  }
}

Rows ClusterTest::Run(std::string_view sql) const {
  return RunCausally(cluster_.proxy, sql, database_);
}

std::shared_ptr<TKestrinSrv> ClusterTest::Connect(
    const TestServer& where, const std::function<void(TKestrinSrv&)>& prepare) {
  auto server = NewClusterServer(
      where, database_, Value::Callback([errors = errors_](const std::vector<Value>& args) {
        errors->push_back(args.at(1).AsInt());
        return Value{};
      }),
      prepare);
  servers_.push_back(server);
  return server;
}

}  // namespace kestrin::testing
