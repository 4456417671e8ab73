// Two transactions on different nodes change the same row: the one certified second loses with
// error 1213, none of its statements stays, and a retry runs it again on the winner's result.
#include <string>
#include <vector>

#include "tests/support/cluster_support.hpp"

namespace kestrin {
namespace {

using testing::kNodeCount;

constexpr long kConflict = 1213;

class CertificationConflict : public testing::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Run("CREATE TABLE t (id INT PRIMARY KEY, n INT) ENGINE = InnoDB");
    Run("CREATE TABLE log (who VARCHAR(10) PRIMARY KEY) ENGINE = InnoDB");
    Run("INSERT INTO t VALUES (1, 0)");
    loser_ = Connect(cluster().nodes[0]);
    winner_ = Connect(cluster().nodes[1]);
  }

  // Runs the loser's transaction on node 1; the winner's commits on node 2 while the loser's has
  // changed the row but not committed yet, the first time only.
  Value RunLoser(Value nRetries) {
    bool winner_ran = false;
    const Value commit_winner_meanwhile = Value::Callback([&](const std::vector<Value>& args) {
      if (args.at(0).AsInt() == 1 && !winner_ran) {
        winner_ran = true;
        const Value winner{"UPDATE t SET n = n + 10 WHERE id = 1",
                           "INSERT INTO log VALUES ('winner')"};
        EXPECT_EQ(winner_->MultiQuery(winner), Value(true));
        // Node 1 has applied the winner's transaction, and so has rolled the loser's back, before
        // the loser sends anything more: MariaDB 10.11 was seen to answer the loser's next
        // statements and COMMIT with success when they meet that rollback while it is still under
        // way.
        testing::RunOnNode(1, "SELECT n FROM t WHERE id = 1", database());
      }
      return Value{};
    });
    return loser_->MultiQuery(
        Value{"UPDATE t SET n = n + 1 WHERE id = 1", "INSERT INTO log VALUES ('loser')"}, true,
        commit_winner_meanwhile, nRetries);
  }

  // Row 1's n and the log, as every node holds them.
  void ExpectOnEveryNode(const std::string& n, const testing::Rows& log) {
    for (int node = 1; node <= kNodeCount; ++node) {
      SCOPED_TRACE("node " + std::to_string(node));
      EXPECT_EQ(testing::RunOnNode(node, "SELECT n FROM t WHERE id = 1", database()).at(0).at(0),
                n);
      EXPECT_EQ(testing::RunOnNode(node, "SELECT who FROM log ORDER BY who", database()), log);
    }
  }

  std::shared_ptr<TKestrinSrv> loser_;
  std::shared_ptr<TKestrinSrv> winner_;
};

TEST_F(CertificationConflict, TheLoserReturnsFalseReports1213AndLeavesNothing) {
  EXPECT_EQ(RunLoser(Value{}), Value(false));
  const std::vector<std::int64_t> errors = TakeErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), kConflict);
  EXPECT_EQ(errors.back(), 9025);
  ExpectOnEveryNode("10", {{"winner"}});
  // The loser's connection goes on.
  EXPECT_EQ(loser_->Execute("UPDATE t SET n = n + 1 WHERE id = 1"), Value(true));
  ExpectOnEveryNode("11", {{"winner"}});
}

TEST_F(CertificationConflict, ARetryRunsTheLoserAgainOnTheWinnersRow) {
  EXPECT_EQ(RunLoser(1), Value(true));
  EXPECT_EQ(TakeErrors(), std::vector<std::int64_t>{kConflict});
  ExpectOnEveryNode("11", {{"loser"}, {"winner"}});
}

}  // namespace
}  // namespace kestrin
