// Two of the three nodes stop (SIGSTOP): the third loses its quorum and refuses statements with
// error 1047. A transaction open on it is over at once: nothing of it runs later, and MultiQuery
// stops there whatever its error callback says.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/error.hpp"
#include "tests/support/cluster_support.hpp"
#include "tests/support/statement_log.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

constexpr long kNodeNotReady = 1047;
// This code comes from the library's own InternalError enum, not from the server, yet it arrives
// in the same error list as 1047, so the cast lets both be compared as plain numbers.
constexpr long kTransactionLost = static_cast<long>(InternalError::kTransactionLost);

class Quorum : public testing::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    // A fatal failure or skip in the base SetUp only leaves that function, so without this check
    // the lines below would go on with a cluster that may not be usable.
    if (HasFatalFailure() || IsSkipped()) return;
    Run("CREATE TABLE t (id INT PRIMARY KEY) ENGINE = InnoDB");
    // The connection goes straight to node 1, the node that IsolateNodeOne leaves running, so the
    // statements are sure to meet the lost quorum.
    server_ = Connect(cluster().nodes[0]);
    ASSERT_FALSE(server_->lError.AsBool()) << server_->ErrorTxt().Text();
  }

  // Stops nodes 2 and 3 and waits (30 s at most) until node 1 knows it has lost its quorum.
  static ::testing::AssertionResult IsolateNodeOne() {
    if (!testing::SignalNode(2, SIGSTOP) || !testing::SignalNode(3, SIGSTOP))
      return ::testing::AssertionFailure() << "nodes 2 and 3 are not both running";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polling uses a connection of its own, so it neither joins the transaction open on server_
    // nor adds to the errors the cases count.
    const testing::Connection node(testing::ConfiguredCluster().nodes[0], {});
    while (std::chrono::steady_clock::now() < deadline) {
      const testing::Rows status = node.Run("SHOW STATUS LIKE 'wsrep_cluster_status'");
      // A SHOW STATUS row holds the name and then the value, so at(1) is the status; any value but
      // "Primary" means that the quorum is gone.
      if (!status.empty() && status.at(0).at(1) != "Primary") return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(200ms);
    }
    return ::testing::AssertionFailure() << "node 1 still counts itself primary after 30 s";
  }

  std::shared_ptr<TKestrinSrv> server_;
};

// The ROLLBACK fails with 1047 too: the connection is closed under the transaction (so the node
// drops it) and replaced, and that failure is reported once.
TEST_F(Quorum, ATransactionOnANodeWithoutQuorumIsOverAndItsFailedRollbackClosesTheConnection) {
  // The id is read now because RollBack replaces the handle, and the old session must still be
  // findable in the process list afterwards.
  const long connection_id = testing::ConnectionId(server_->hMysql);
  ASSERT_EQ(server_->BeginTransaction(), Value(true));
  ASSERT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
  ASSERT_TRUE(IsolateNodeOne());
  // Only the first of these two inserts reports 1047. The second is refused with kTransactionLost,
  // since running it outside the lost transaction could leave row 3 behind on its own.
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (2)"), Value(false));
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (3)"), Value(false));
  EXPECT_EQ(TakeErrors(), (std::vector<std::int64_t>{kNodeNotReady, kTransactionLost}));
  const Value handle = server_->hMysql;
  EXPECT_EQ(server_->RollBack(), Value(1));
  EXPECT_EQ(TakeErrors(), std::vector<std::int64_t>{kNodeNotReady});
  EXPECT_NE(server_->hMysql, handle);
  EXPECT_FALSE(server_->InTransaction().AsBool());
  // Nodes 2 and 3 must run again before the checks below, which query every node.
  ASSERT_EQ(testing::RestoreWholeCluster(), "");
  const std::string still_there =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
      std::to_string(connection_id);
  // The server may need a moment to end a closed session, so its disappearance is polled for up to
  // 10 s; the expectation after the loop gives the verdict.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testing::RunOnNode(1, still_there).at(0).at(0) != "0" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(testing::RunOnNode(1, still_there).at(0).at(0), "0");
  for (int node = 1; node <= testing::kNodeCount; ++node) {
    EXPECT_TRUE(testing::RunOnNode(node, "SELECT id FROM t", database()).empty())
        << "node " << node;
  }
  // The replacement connection works outside any transaction: row 4 stays without a COMMIT and is
  // the only row.
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (4)"), Value(true));
  EXPECT_EQ(Run("SELECT id FROM t"), testing::Rows{{"4"}});
}

TEST_F(Quorum, MultiQueryStopsAtTheFirst1047WhateverItsCallbackSays) {
  // Collects the statement numbers passed to the callback. The quorum goes during the call for
  // statement 1, so statement 2 fails, and the list must end as {1}: no call for 2 or 3.
  std::vector<std::int64_t> positions;
  const Value isolate_after_the_first = Value::Callback([&](const std::vector<Value>& args) {
    positions.push_back(args.at(0).AsInt());
    if (args.at(0).AsInt() == 1) {
      EXPECT_TRUE(IsolateNodeOne());
    }
    return Value{};
  });
  EXPECT_EQ(server_->MultiQuery(Value{"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
                                      "INSERT INTO t VALUES (3)"},
                                true, isolate_after_the_first),
            Value(false));
  EXPECT_EQ(positions, std::vector<std::int64_t>{1});
  const std::vector<std::int64_t> errors = TakeErrors();
  ASSERT_FALSE(errors.empty());
  // Only the ends of the list are fixed: the cause comes first and the report of the rollback
  // last, while other errors may stand between them.
  EXPECT_EQ(errors.front(), kNodeNotReady);
  EXPECT_EQ(errors.back(), static_cast<std::int64_t>(InternalError::kStatementsRolledBack));
  ASSERT_EQ(testing::RestoreWholeCluster(), "");
  for (int node = 1; node <= testing::kNodeCount; ++node) {
    EXPECT_TRUE(testing::RunOnNode(node, "SELECT id FROM t", database()).empty())
        << "node " << node;
  }
}

}  // namespace
}  // namespace kestrin
