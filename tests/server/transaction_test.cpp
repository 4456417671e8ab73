// The transaction guard: committed work stays, every other way out of the scope rolls back, a
// COMMIT that fails is reported with its outcome, guards nest, and a transaction lost with its
// connection lets nothing of it run outside it. Transaction::Run runs a block again after the
// faults it may outlive.
#include "kestrin/transaction.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCall;
using testing::ErrorCalls;
using Ids = std::vector<std::string>;

constexpr long kLostDuringQuery = 2013;
constexpr int kTransactionLost = static_cast<int>(InternalError::kTransactionLost);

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

// The COMMIT goes out on a connection the server has dropped: the client cannot tell whether it
// arrived, so the outcome is unknown, and nothing is left to roll back.
TEST_F(TransactionGuard, ACommitWhoseAnswerIsLostHasAnUnknownOutcome) {
  Transaction tx(server_);
  server_->Execute("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
  EXPECT_FALSE(tx.Commit());
  EXPECT_EQ(tx.Outcome(), TransactionOutcome::kUnknown);
  EXPECT_FALSE(tx.Active());
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(calls_.calls()[0].lInternal, Value(false));
  EXPECT_TRUE(IdsInT().empty());
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (2)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"2"});
}

// A guard whose connection is lost in its middle: the loss is reported once, the block's later
// statements are refused instead of running in autocommit on the new connection, and Commit()
// reports the rollback, with or without reconnecting.
TEST_F(TransactionGuard, ALostConnectionEndsTheBlockAndNothingOfItRunsOutside) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "lReConnect on" : "lReConnect off");
    calls_.clear();
    server_->lReConnect = reconnect;
    {
      Transaction tx(server_);
      EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
      ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
      EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (2)"), Value(false));
      EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (3)"), Value(false));
      EXPECT_EQ(server_->Insert("t", {"id"}, {4}), Value(false));
      EXPECT_TRUE(server_->InTransaction().AsBool());
      EXPECT_FALSE(tx.Commit());
      EXPECT_EQ(tx.Outcome(), TransactionOutcome::kRolledBack);
    }
    EXPECT_TRUE(IdsInT().empty());
    const std::vector<ErrorCall>& calls = calls_.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].nError, Value(kLostDuringQuery));
    for (std::size_t k = 1; k < calls.size(); ++k) {
      EXPECT_EQ(calls[k].nError, Value(kTransactionLost)) << "report " << k;
      EXPECT_EQ(calls[k].lInternal, Value(true)) << "report " << k;
    }
    EXPECT_FALSE(server_->InTransaction().AsBool());
    if (!reconnect) server_->ReConnect();
    EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (5)"), Value(true));
    EXPECT_EQ(IdsInT(), Ids{"5"});
    testing::RunAdmin("DELETE FROM t", name());
  }
}

// Each way of ending a lost transaction lets the next statements through again; only a COMMIT
// reports that nothing was committed.
TEST_F(TransactionGuard, TheCallerEndsALostTransaction) {
  struct Case {
    const char* name;
    std::function<void(TKestrinSrv&)> end;
  };
  const Case cases[] = {
      {"RollBack", [](TKestrinSrv& s) { EXPECT_EQ(s.RollBack(), Value(0)); }},
      {"CommitTransaction", [](TKestrinSrv& s) { EXPECT_EQ(s.CommitTransaction(), Value(1)); }},
      {"End and New",
       [this](TKestrinSrv&) {
         server_->End();
         Connect(calls_.Callback());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    ASSERT_EQ(server_->BeginTransaction(), Value(true));
    ASSERT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
    ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
    EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (2)"), Value(false));
    EXPECT_EQ(server_->BeginTransaction(), Value(false));
    EXPECT_EQ(server_->SelectDB(name()), Value(false));
    c.end(*server_);
    EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (3)"), Value(true));
    EXPECT_EQ(IdsInT(), Ids{"3"});
    ASSERT_EQ(calls_.calls().size(), 3u);
    EXPECT_EQ(calls_.calls()[1].nError, Value(kTransactionLost));
    EXPECT_EQ(calls_.calls()[2].nError, Value(kTransactionLost));
    testing::RunAdmin("DELETE FROM t", name());
  }
}

// A ROLLBACK that fails leaves no transaction behind on the server: the connection is closed
// under it and the failure reported once; with lReConnect on the next statement runs on a new
// connection, with it off the dead connection reports itself as any lost one.
TEST_F(TransactionGuard, AFailedRollbackClosesTheConnectionAndIsReportedOnce) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "lReConnect on" : "lReConnect off");
    calls_.clear();
    server_->lReConnect = reconnect;
    const Value handle = server_->hMysql;
    {
      Transaction tx(server_);
      EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
      ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
    }
    ASSERT_EQ(calls_.calls().size(), 1u);
    EXPECT_EQ(calls_.calls()[0].nError, Value(kLostDuringQuery));
    EXPECT_EQ(calls_.calls()[0].cExtra, Value("ROLLBACK"));
    EXPECT_FALSE(server_->InTransaction().AsBool());
    EXPECT_EQ(server_->hMysql == handle, !reconnect);
    EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (2)"), Value(reconnect));
    EXPECT_EQ(calls_.calls().size(), reconnect ? 1u : 2u);
    EXPECT_EQ(IdsInT(), reconnect ? Ids{"2"} : Ids{});
    if (!reconnect) server_->ReConnect();
    testing::RunAdmin("DELETE FROM t", name());
  }
}

// A guard inside an open transaction is a savepoint: its end undoes only its own work, and the
// outer transaction stays open and whole; nothing sends a BEGIN that would commit it.
TEST_F(TransactionGuard, NestedGuardsAreSavepoints) {
  {
    Transaction outer(server_);
    server_->Execute("INSERT INTO t VALUES (1)");
    {
      Transaction abandoned(server_);
      EXPECT_TRUE(abandoned.Active());
      server_->Execute("INSERT INTO t VALUES (2)");
    }
    {
      Transaction kept(server_);
      server_->Execute("INSERT INTO t VALUES (3)");
      {
        Transaction deeper(server_);
        server_->Execute("INSERT INTO t VALUES (4)");
        EXPECT_TRUE(deeper.Commit());
      }
      EXPECT_TRUE(kept.Commit());
    }
    EXPECT_TRUE(IdsInT().empty());  // nothing committed yet
    EXPECT_TRUE(outer.Commit());
  }
  EXPECT_EQ(IdsInT(), (Ids{"1", "3", "4"}));
  EXPECT_THROW(
      {
        Transaction outer(server_);
        server_->Execute("INSERT INTO t VALUES (5)");
        Transaction inner(server_);
        server_->Execute("INSERT INTO t VALUES (6)");
        throw std::runtime_error("abandon");
      },
      std::runtime_error);
  EXPECT_EQ(IdsInT(), (Ids{"1", "3", "4"}));
  EXPECT_TRUE(calls_.calls().empty());
}

// BEGIN inside an open transaction would commit it: BeginTransaction and MultiQuery refuse,
// send nothing, and the caller's transaction goes on whole.
TEST_F(TransactionGuard, NoBeginInsideAnOpenTransaction) {
  struct Case {
    const char* name;
    std::function<Value(TKestrinSrv&)> begin;
  };
  const Case cases[] = {
      {"BeginTransaction", [](TKestrinSrv& s) { return s.BeginTransaction(); }},
      {"MultiQuery", [](TKestrinSrv& s) { return s.MultiQuery({"INSERT INTO t VALUES (2)"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    ASSERT_EQ(server_->Execute("START TRANSACTION"), Value(true));
    ASSERT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
    EXPECT_EQ(c.begin(*server_), Value(false));
    ASSERT_EQ(calls_.calls().size(), 1u);
    EXPECT_EQ(calls_.calls()[0].nError, Value(static_cast<int>(InternalError::kTransactionOpen)));
    EXPECT_TRUE(IdsInT().empty());
    EXPECT_TRUE(server_->InTransaction().AsBool());
    EXPECT_EQ(server_->RollBack(), Value(0));
    EXPECT_TRUE(IdsInT().empty());
  }
}

// A run without a transaction of its own that fails inside the caller's transaction rolls that
// one back: its later statements are refused instead of running in autocommit, until the caller
// ends it.
TEST_F(TransactionGuard, AFailedRunWithoutItsOwnTransactionEndsTheCallersTransaction) {
  {
    Transaction tx(server_);
    ASSERT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
    const Value statements{"INSERT INTO t VALUES (2)", "INSERT INTO nosuch VALUES (3)"};
    {
      const testing::RecordedErrors errors;
      server_->bOnError = Value{};  // the failing statement abandons the run
      EXPECT_EQ(server_->MultiQuery(statements, false), Value(false));
      server_->bOnError = calls_.Callback();
      EXPECT_FALSE(errors.records().empty());
    }
    EXPECT_TRUE(server_->InTransaction().AsBool());
    EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (4)"), Value(false));
    ASSERT_EQ(calls_.calls().size(), 1u);
    EXPECT_EQ(calls_.calls()[0].nError, Value(kTransactionLost));
    EXPECT_FALSE(tx.Commit());
  }
  EXPECT_TRUE(IdsInT().empty());
  EXPECT_FALSE(server_->InTransaction().AsBool());
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (5)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"5"});
}

// Transaction::Run commits what the block did once, runs it again after a fault that undid the
// attempt, and never after a COMMIT whose outcome is unknown.
TEST_F(TransactionGuard, RunRepeatsABlockOnlyWhenTheAttemptSurelyLeftNothing) {
  struct Case {
    const char* name;
    // What attempt `run` (from 1) does after inserting its row; its result is the block's.
    std::function<bool(TKestrinSrv&, int run)> after_insert;
    TransactionOutcome outcome;
    int runs;
    Ids rows;
  };
  const auto kill = [](TKestrinSrv& s) {
    EXPECT_TRUE(testing::KillConnection(testing::ConnectionId(s.hMysql)));
  };
  const Case cases[] = {
      {"committed at once",
       [](TKestrinSrv&, int) { return true; },
       TransactionOutcome::kCommitted,
       1,
       {"1"}},
      {"declined by the block",
       [](TKestrinSrv&, int) { return false; },
       TransactionOutcome::kRolledBack,
       1,
       {}},
      {"connection lost before COMMIT, then committed",
       [&](TKestrinSrv& s, int run) {
         if (run == 1) {
           kill(s);
           s.Execute("INSERT INTO t VALUES (2)");
         }
         return true;
       },
       TransactionOutcome::kCommitted,
       2,
       {"1"}},
      {"connection lost in every attempt",
       [&](TKestrinSrv& s, int) {
         kill(s);
         s.Execute("DO 1");
         return true;
       },
       TransactionOutcome::kRolledBack,
       3,
       {}},
      {"answer of COMMIT lost",
       [&](TKestrinSrv& s, int) {
         kill(s);
         return true;
       },
       TransactionOutcome::kUnknown,
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    const TransactionOutcome outcome = Transaction::Run(
        server_,
        [&] {
          ++runs;
          return server_->Execute("INSERT INTO t VALUES (1)").AsBool() &&
                 c.after_insert(*server_, runs);
        },
        2);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(IdsInT(), c.rows);
    EXPECT_FALSE(server_->InTransaction().AsBool());
    testing::RunAdmin("DELETE FROM t", name());
  }
  EXPECT_THROW(Transaction::Run(server_,
                                [&]() -> bool {
                                  server_->Execute("INSERT INTO t VALUES (1)");
                                  throw std::runtime_error("abandon");
                                }),
               std::runtime_error);
  EXPECT_TRUE(IdsInT().empty());
}

// A lock wait timeout leaves the transaction open with the statement undone: an attempt that met
// one is not committed, even when the block goes on, but run again once the lock is free.
TEST_F(TransactionGuard, RunRepeatsABlockThatWaitedTooLongForALock) {
  testing::RunAdmin("CREATE TABLE ledger (id INT PRIMARY KEY) ENGINE = InnoDB", name());
  testing::RunAdmin("INSERT INTO t VALUES (1)", name());
  ASSERT_EQ(server_->Execute("SET SESSION innodb_lock_wait_timeout = 1"), Value(true));
  testing::Connection holder(name());
  holder.Run("BEGIN");
  holder.Run("UPDATE t SET id = 1 WHERE id = 1");
  int runs = 0;
  const TransactionOutcome outcome = Transaction::Run(server_, [&] {
    ++runs;
    server_->Execute("INSERT INTO ledger VALUES (7)");
    if (runs == 1) {
      EXPECT_EQ(server_->Execute("UPDATE t SET id = 2 WHERE id = 1"), Value(false));
      holder.Run("ROLLBACK");
      return true;
    }
    return server_->Execute("UPDATE t SET id = 2 WHERE id = 1").AsBool();
  });
  EXPECT_EQ(outcome, TransactionOutcome::kCommitted);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(IdsInT(), Ids{"2"});
  EXPECT_EQ(testing::RunAdmin("SELECT id FROM ledger", name()), testing::Rows{{"7"}});
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].nError, Value(1205));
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
