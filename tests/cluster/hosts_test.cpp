// The three nodes given to a pool directly as its hosts, no proxy in front: a writer goes on when
// its node dies (SIGKILL) and when the next one hangs (SIGSTOP), and what it was told about each
// write is what the nodes hold.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrin/pool.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/cluster_support.hpp"
#include "tests/support/hung_process.hpp"
#include "tests/support/server_support.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// Longer than the cluster takes to declare a node gone (its evs timeouts: about 5 s), so that a
// commit held up meanwhile finishes on the node it was sent to; a hung node's wait ends here.
constexpr unsigned kReadTimeout = 12;
constexpr unsigned kConnectTimeout = 3;

class ClusterHosts : public testing::ClusterTest {
 protected:
  void SetUp() override {
    testing::ClusterTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Run("CREATE TABLE t (id INT PRIMARY KEY) ENGINE = InnoDB");
    PoolSettings settings;
    for (const testing::TestServer& node : cluster().nodes)
      settings.hosts.push_back({node.host, static_cast<unsigned>(node.port)});
    settings.user = cluster().proxy.user;
    settings.password = cluster().proxy.password;
    settings.database = database();
    settings.connect_timeout = kConnectTimeout;
    settings.read_timeout = kReadTimeout;
    settings.write_timeout = kReadTimeout;
    settings.max_size = 2;
    settings.wait_timeout = 30s;
    settings.check_idle_after = 0ms;
    settings.on_error = Value::Callback([this](const std::vector<Value>& args) {
      const std::lock_guard lock(mutex_);
      errors_.push_back(args.at(1).AsInt());
      return Value{};
    });
    pool_ = std::make_unique<Pool>(settings);
  }
  void TearDown() override {
    pool_.reset();
    testing::ClusterTest::TearDown();
  }

  // Runs `write` until `count` of its writes succeeded or `limit` has passed; how many did.
  static int WriteUntil(const std::function<bool()>& write, int count, std::chrono::seconds limit) {
    int done = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done < count && std::chrono::steady_clock::now() < deadline) {
      if (write()) {
        ++done;
      } else {
        std::this_thread::sleep_for(200ms);  // no busy loop while no node takes the connection
      }
    }
    return done;
  }
  std::vector<std::int64_t> TakeReported() {
    const std::lock_guard lock(mutex_);
    return std::exchange(errors_, {});
  }
  std::string Address(int node) const {
    const testing::TestServer& server = cluster().nodes.at(node - 1);
    return server.host + ":" + std::to_string(server.port);
  }

  std::unique_ptr<Pool> pool_;
  std::map<int, bool> reported_done_;  // by id

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> errors_;
};

// One leased object for the whole run, as a worker thread keeps one: its reconnections move
// along the host list, from node 1 to node 2 when node 1 dies, to node 3 when node 2 hangs.
TEST_F(ClusterHosts, AWriterSurvivesItsNodesDeathAndTheNextOnesHangAndGoesOnOnTheThird) {
  PoolLease lease = pool_->Lease();
  ASSERT_TRUE(lease);
  ASSERT_EQ(testing::NodeOf(*lease.server()), 1);
  EXPECT_EQ(lease->CurrentHost(), Value(Address(1)));
  int id = 0;
  const auto write = [&] {
    ++id;
    const bool ok = lease->Execute("INSERT INTO t VALUES (?)", {id}).AsBool();
    reported_done_[id] = ok;
    return ok;
  };
  ASSERT_EQ(WriteUntil(write, 5, 30s), 5);
  ASSERT_TRUE(TakeReported().empty());

  ASSERT_TRUE(testing::SignalNode(1, SIGKILL));
  EXPECT_EQ(WriteUntil(write, 10, 60s), 10) << "the writer did not go on after node 1 died";
  EXPECT_EQ(testing::NodeOf(*lease.server()), 2);
  EXPECT_EQ(lease->CurrentHost(), Value(Address(2)));
  EXPECT_FALSE(TakeReported().empty()) << "the kill did not reach the writer";
  ASSERT_EQ(testing::StartNode(1), "");

  {
    // The watchdog frees a writer without a working timeout, so the case fails instead of hanging.
    testing::HungProcess hung(testing::NodePid(2), 120s);
    EXPECT_EQ(WriteUntil(write, 10, 90s), 10) << "the writer did not go on while node 2 hung";
    EXPECT_TRUE(hung.stopped()) << "the writer went on only once the node was woken";
    EXPECT_EQ(testing::NodeOf(*lease.server()), 3);
    EXPECT_EQ(lease->CurrentHost(), Value(Address(3)));
  }
  EXPECT_FALSE(TakeReported().empty()) << "the hung node did not reach the writer";
  lease.Return();
  ASSERT_EQ(testing::WaitForWholeCluster(), "");
  testing::ExpectWritesAsReported(reported_done_, database());
}

// A lease for every write: the pool finds the idle object's node dead, or hung within the read
// timeout, and lends one connected to the first usable node instead.
TEST_F(ClusterHosts, LeasesForEveryWriteGoOnWhileANodeIsDeadAndWhileOneHangs) {
  int id = 0;
  int node = 0;  // where the last write went
  const auto write = [&] {
    PoolLease lease = pool_->Lease();
    if (!lease) return false;
    ++id;
    const bool ok = lease->Execute("INSERT INTO t VALUES (?)", {id}).AsBool();
    reported_done_[id] = ok;
    if (ok) node = testing::NodeOf(*lease.server());
    return ok;
  };
  ASSERT_EQ(WriteUntil(write, 5, 30s), 5);
  ASSERT_EQ(node, 1);

  ASSERT_TRUE(testing::SignalNode(1, SIGKILL));
  EXPECT_EQ(WriteUntil(write, 10, 60s), 10) << "no lease went on after node 1 died";
  EXPECT_NE(node, 1);
  ASSERT_EQ(testing::StartNode(1), "");
  EXPECT_EQ(WriteUntil(write, 5, 60s), 5);
  const int victim = node;

  {
    testing::HungProcess hung(testing::NodePid(victim), 120s);
    EXPECT_EQ(WriteUntil(write, 10, 90s), 10)
        << "no lease went on while node " << victim << " hung";
    EXPECT_TRUE(hung.stopped()) << "the leases went on only once the node was woken";
    EXPECT_NE(node, victim);
  }
  EXPECT_GT(pool_->Counters().replaced, 0u);
  ASSERT_EQ(testing::WaitForWholeCluster(), "");
  testing::ExpectWritesAsReported(reported_done_, database());
}

// A desynced node answers but lags the cluster: an idle object on it is replaced before it is
// lent, and neither a new pooled object nor a server object on the host list connects to it.
TEST_F(ClusterHosts, ANodeThatIsNotSyncedIsPassedOver) {
  {
    const PoolLease lease = pool_->Lease();
    ASSERT_TRUE(lease);
    ASSERT_EQ(testing::NodeOf(*lease.server()), 1);
  }
  struct Desynced {
    Desynced() { testing::RunOnNode(1, "SET GLOBAL wsrep_desync = ON"); }
    ~Desynced() { testing::RunOnNode(1, "SET GLOBAL wsrep_desync = OFF"); }
    Desynced(const Desynced&) = delete;
    Desynced& operator=(const Desynced&) = delete;
  };
  {
    const Desynced desynced;
    const PoolLease lease = pool_->Lease();
    ASSERT_TRUE(lease);
    EXPECT_EQ(testing::NodeOf(*lease.server()), 2);
    EXPECT_EQ(lease->CurrentHost(), Value(Address(2)));
    EXPECT_EQ(pool_->Counters().replaced, 1u);

    const auto server = std::make_shared<TKestrinSrv>();
    server->nConnectTimeout = static_cast<long long>(kConnectTimeout);
    Value hosts = Value::MakeArray();
    for (const testing::TestServer& node : cluster().nodes)
      hosts.Append(Value{node.host, node.port});
    server->NewOnHosts(hosts, cluster().proxy.user, cluster().proxy.password, Value{}, database());
    EXPECT_EQ(server->CurrentHost(), Value(Address(2)));
    server->End();
  }
  EXPECT_TRUE(TakeReported().empty());
  ASSERT_EQ(testing::WaitForWholeCluster(), "");
}

// A node cut off from the others (gmcast.isolate) loses quorum and answers 1047 to every statement
// on a table. On a host list that counts as a lost connection: a read runs again on the next node
// unseen, a write is reported once and the object goes on on the next node.
TEST_F(ClusterHosts, ANodeWithoutQuorumIsLeftForTheNextOne) {
  testing::RunOnNode(2, "INSERT INTO t VALUES (1)", database());
  const auto on_node_one = [&] {
    const auto server = std::make_shared<TKestrinSrv>();
    server->nConnectTimeout = static_cast<long long>(kConnectTimeout);
    server->nReadTimeout = static_cast<long long>(kReadTimeout);
    server->SetSessionInit({"SET SESSION wsrep_sync_wait = 1"});
    Value hosts = Value::MakeArray();
    for (const testing::TestServer& node : cluster().nodes)
      hosts.Append(Value{node.host, node.port});
    const testing::ErrorCalls calls;
    server->NewOnHosts(hosts, cluster().proxy.user, cluster().proxy.password, Value{}, database(),
                       calls.Callback());
    return std::make_pair(server, calls);
  };
  const auto [reader, reader_calls] = on_node_one();
  const auto [writer, writer_calls] = on_node_one();
  ASSERT_EQ(reader->CurrentHost(), Value(Address(1)));
  ASSERT_EQ(writer->CurrentHost(), Value(Address(1)));

  struct Isolated {
    const testing::TestServer& node;
    void Set(int on) const {
      testing::Connection(node, {}).Run(
          "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=" + std::to_string(on) + "'");
    }
    explicit Isolated(const testing::TestServer& n) : node(n) { Set(1); }
    ~Isolated() { Set(0); }
    Isolated(const Isolated&) = delete;
    Isolated& operator=(const Isolated&) = delete;
  };
  {
    const Isolated isolated(cluster().nodes[0]);
    ASSERT_TRUE(testing::WaitFor(
        [&] {
          const testing::Rows rows = testing::Connection(cluster().nodes[0], {})
                                         .Run("SHOW GLOBAL STATUS LIKE 'wsrep_ready'");
          return !rows.empty() && rows[0].at(1) == "OFF";
        },
        30s))
        << "node 1 kept its quorum";

    const auto query = reader->Query("SELECT id FROM t");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->RecCount(), Value(1));
    EXPECT_TRUE(reader_calls.calls().empty());
    EXPECT_EQ(reader->CurrentHost(), Value(Address(2)));

    EXPECT_EQ(writer->Execute("INSERT INTO t VALUES (2)"), Value(false));
    ASSERT_EQ(writer_calls.calls().size(), 1u);
    EXPECT_EQ(writer_calls.calls()[0].nError, Value(1047));
    EXPECT_EQ(writer->CurrentHost(), Value(Address(2)));
    EXPECT_EQ(writer->Execute("INSERT INTO t VALUES (2)"), Value(true));
    EXPECT_EQ(writer_calls.calls().size(), 1u);
  }
  reader->End();
  writer->End();
  ASSERT_EQ(testing::WaitForWholeCluster(), "");
  EXPECT_EQ(Run("SELECT id FROM t ORDER BY id"), (testing::Rows{{"1"}, {"2"}}));
}

}  // namespace
}  // namespace kestrin
