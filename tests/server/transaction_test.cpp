// The transaction guard: committed work stays, every other way out of the scope rolls back, and a
// COMMIT that fails is reported.
#include "kestrin/transaction.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kestrin/server.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;
using Ids = std::vector<std::string>;

class TransactionGuard : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Connect(calls_.Callback());
  }
  ErrorCalls calls_;
};

TEST_F(TransactionGuard, CommitKeepsTheWork) {
  {
    Transaction tx(server_);
    EXPECT_TRUE(tx.Active());
    server_->Execute("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(tx.Commit());
    EXPECT_FALSE(tx.Active());
    EXPECT_FALSE(tx.Commit());  // nothing left to commit
  }
  EXPECT_EQ(IdsInT(), Ids{"1"});
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(TransactionGuard, LeavingTheScopeWithoutCommitRollsBack) {
  const auto early_return = [&] {
    Transaction tx(server_);
    server_->Execute("INSERT INTO t VALUES (1)");
  };
  early_return();
  EXPECT_THROW(
      {
        Transaction tx(server_);
        server_->Execute("INSERT INTO t VALUES (2)");
        throw std::runtime_error("abandon");
      },
      std::runtime_error);
  EXPECT_TRUE(IdsInT().empty());
  // The connection is usable afterwards and outside any transaction: autocommit again.
  server_->Execute("INSERT INTO t VALUES (3)");
  EXPECT_EQ(IdsInT(), Ids{"3"});
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(TransactionGuard, AFailedCommitIsReportedAndNothingIsKept) {
  Transaction tx(server_);
  server_->Execute("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
  EXPECT_FALSE(tx.Commit());
  EXPECT_TRUE(tx.Active());
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].lInternal, Value(false));
  EXPECT_TRUE(IdsInT().empty());
}

TEST_F(TransactionGuard, ARefusedBeginHoldsNoTransaction) {
  server_->End();
  Transaction tx(server_);
  EXPECT_FALSE(tx.Active());
  EXPECT_FALSE(tx.Commit());
  Transaction none(nullptr);
  EXPECT_FALSE(none.Active());
}

// The server's own status says whether a transaction is open, however it was begun or ended.
TEST_F(TransactionGuard, InTransactionFollowsTheServersStatus) {
  struct Step {
    const char* statement;
    bool open_after;
  };
  const Step steps[] = {
      {"DO 1", false},
      {"START TRANSACTION", true},
      {"INSERT INTO t VALUES (1)", true},
      {"COMMIT", false},
      {"SET autocommit = 0", false},
      {"SELECT id FROM t", true},
      {"ROLLBACK", false},
      {"SET autocommit = 1", false},
      {"BEGIN", true},
      {"CREATE TABLE u (id INT)", false},  // an implicit commit
  };
  for (const Step& step : steps) {
    ASSERT_EQ(server_->Execute(step.statement), Value(true)) << step.statement;
    EXPECT_EQ(server_->InTransaction(), Value(step.open_after)) << step.statement;
  }
  server_->End();
  EXPECT_EQ(server_->InTransaction(), Value(false));
  EXPECT_TRUE(calls_.calls().empty());
}

}  // namespace
}  // namespace kestrin
