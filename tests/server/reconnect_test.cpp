// A connection lost for real (killed from a second connection, or the server restarted or
// stopped): the server object reconnects, refreshes its queries and goes on working, except
// inside a transaction, where the loss is reported. These cases restart the shared test server,
// so the executable runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/hung_process.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;
using testing::RecordedErrors;
using Ids = std::vector<std::string>;

// Breaks real connections, by a kill or by controlling the server, and checks how the server
// object handles the next call. With lReConnect on, the call that meets the loss returns false and
// its statement is not sent again, so the caller has to repeat it. Outside a transaction a
// successful reconnect calls no error callback; inside one the loss is reported as well. The tests
// tell these outcomes apart by comparing hMysql before and after, the errors collected, and the
// ids left in table t.
constexpr long kLostDuringQuery = 2013;
constexpr long kGoneAway = 2006;

// Runs the test server's control script ("restart", "stop" or "start").
void ControlServer(const std::string& command) {
  ASSERT_EQ(testing::ControlServer(command), "");
}

class Reconnect : public testing::TableTest {
 protected:
  long ConnectionId() const { return testing::ConnectionId(server_->hMysql); }
  // A MultiQuery callback that kills this test's connection after statement `statement`.
  Value KillAfterStatement(std::int64_t statement) const {
    return Value::Callback(
        [connection_id = ConnectionId(), statement](const std::vector<Value>& args) {
          if (args.at(0).AsInt() == statement) {
            EXPECT_TRUE(testing::KillConnection(connection_id));
          }
          return Value{};
        });
  }
  static Value ThreeInserts() {
    return Value{"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
                 "INSERT INTO t VALUES (3)"};
  }
};

TEST_F(Reconnect, ClientReportsALostConnectionAs2013ThenAs2006) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  server->lReConnect = false;
  const Value handle = server->hMysql;
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Execute("DO 1"), Value(false));
  EXPECT_EQ(server->Execute("DO 1"), Value(false));
  ASSERT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(calls.calls()[1].nError, Value(kGoneAway));
  EXPECT_EQ(server->hMysql, handle);
}

// A write may have taken effect before the connection broke, so it is not sent again: it fails
// and the loss is reported once, on the new connection.
TEST_F(Reconnect, WriteOverAKilledConnectionIsReportedOnceAfterReconnecting) {
  struct Case {
    const char* name;
    Value (*write)(TKestrinSrv&);
  };
  const Case cases[] = {
      {"Execute", [](TKestrinSrv& s) { return s.Execute("INSERT INTO t VALUES (1)"); }},
      {"Insert", [](TKestrinSrv& s) { return s.Insert("t", {"id"}, {1}); }},
      {"schema statement", [](TKestrinSrv& s) { return s.ChangeEngine("t", "InnoDB"); }},
      {"user statement", [](TKestrinSrv& s) { return s.DropUser("'kestrin_nobody'@'x'"); }},
  };
  ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  for (const Case& c : cases) {
    calls.clear();
    const Value handle = server->hMysql;
    ASSERT_TRUE(testing::KillConnection(ConnectionId()));
    EXPECT_EQ(c.write(*server), Value(false)) << c.name;
    ASSERT_EQ(calls.calls().size(), 1u) << c.name;
    EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery)) << c.name;
    EXPECT_EQ(calls.calls()[0].lInternal, Value(false)) << c.name;
    EXPECT_EQ(calls.calls()[0].error_text, "Lost connection to server during query") << c.name;
    EXPECT_NE(server->hMysql, handle) << c.name;
    EXPECT_TRUE(IdsInT().empty()) << c.name;
  }
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (2)"), Value(true));
  EXPECT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(IdsInT(), Ids{"2"});
  EXPECT_EQ(server->cDBName, Value(name()));
  EXPECT_EQ(server->ErrorTxt(), Value(""));
}

// The row written by Save is not known to have changed, so the query keeps the caller's change
// instead of being read again, and a second Save writes it.
TEST_F(Reconnect, SaveOverAKilledConnectionIsReportedAndKeepsTheChange) {
  testing::RunAdmin("INSERT INTO t VALUES (1), (2)", name());
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  const std::shared_ptr<TKestrinQry> query = server->Query("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(query);
  query->FieldPut(1, 10);
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  query->Save();
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(IdsInT(), (Ids{"1", "2"}));
  EXPECT_EQ(query->FieldGet(1), Value(10));

  query->Save();
  EXPECT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(IdsInT(), (Ids{"2", "10"}));
}

// A read changes nothing on the server: after the connection is replaced it runs again, and the
// caller gets its data as if the connection had never been lost.
TEST_F(Reconnect, ReadOverAKilledConnectionRunsAgainOnTheNewConnection) {
  testing::RunAdmin("INSERT INTO t VALUES (1), (2), (3)", name());
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  const std::shared_ptr<TKestrinQry> registered = server->Query("SELECT id FROM t");
  ASSERT_TRUE(registered);
  testing::RunAdmin("INSERT INTO t VALUES (4)", name());

  struct Case {
    const char* name;
    std::function<void()> read_and_check;
  };
  const Case cases[] = {
      {"a query's load",
       [&] {
         const auto query = server->Query("SELECT id FROM t WHERE id >= 2 ORDER BY id DESC");
         ASSERT_TRUE(query);
         EXPECT_EQ(query->cQuery, Value("SELECT id FROM t WHERE id >= 2 ORDER BY id DESC"));
         EXPECT_EQ(query->cWhere, Value("id >= 2"));
         EXPECT_EQ(query->nRecCount, Value(3));
         EXPECT_EQ(query->FieldGet(1), Value(4));
         query->End();
       }},
      {"a refresh",
       [&] {
         registered->Refresh();
         EXPECT_EQ(registered->nRecCount, Value(4));
       }},
      {"a count", [&] { EXPECT_EQ(server->GetRowsFromTable("t"), Value(4)); }},
      {"a listing", [&] { EXPECT_EQ(testing::Texts(server->ListTables()), Ids{"t"}); }},
      {"choosing the database", [&] { EXPECT_EQ(server->SelectDB(name()), Value(true)); }},
      {"a table's structure", [&] { EXPECT_EQ(server->TableStructure("t").Len(), 1u); }},
      {"a column's flags", [&] { EXPECT_EQ(server->IsAutoIncrement("id", "t"), Value(false)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value handle = server->hMysql;
    ASSERT_TRUE(testing::KillConnection(ConnectionId()));
    c.read_and_check();
    for (const auto& call : calls.calls())
      ADD_FAILURE() << call.nError.AsInt() << " " << call.error_text;
    EXPECT_NE(server->hMysql, handle);
    EXPECT_EQ(server->aQueries.Len(), 1u);
  }
}

// A page move counts the rows first: the count read again keeps the walk on the next page
// instead of starting over.
TEST_F(Reconnect, PagedWalkGoesOnAfterAKilledConnection) {
  testing::RunAdmin("INSERT INTO t VALUES (1), (2), (3), (4), (5), (6)", name());
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  const std::shared_ptr<TKestrinQry> query = server->Query("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(query);
  query->SetPages(2);
  query->NextPage();
  ASSERT_EQ(query->FieldGet(1), Value(3));
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  query->NextPage();
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(query->nCurrentPage, Value(3));
  EXPECT_EQ(query->FieldGet(1), Value(5));
}

// The refresh of a registered query fails on the new connection (its table went away
// meanwhile): that failure is reported once, by the refresh, and the statement that met the lost
// connection is not reported again with the refresh's error.
TEST_F(Reconnect, ARefreshThatFailsAfterReconnectingIsReportedOnce) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  testing::RunAdmin("CREATE TABLE gone (n INT)", name());
  const auto query = server->Query("SELECT n FROM gone");
  ASSERT_TRUE(calls.calls().empty());
  testing::RunAdmin("DROP TABLE gone", name());
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  // The write is not sent again, so its loss is reported beside the refresh's own failure.
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(false));
  ASSERT_EQ(calls.calls().size(), 2u);
  std::vector<long long> numbers;
  for (const auto& call : calls.calls()) numbers.push_back(call.nError.AsInt());
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 1146), 1);
  EXPECT_EQ(std::count_if(numbers.begin(), numbers.end(),
                          [](long long n) { return n == 2006 || n == 2013; }),
            1);
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (2)"), Value(true));
}

TEST_F(Reconnect, PingFindsAKilledConnectionAndReplacesIt) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  const Value handle = server->hMysql;
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Ping(), Value(false));
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_NE(server->hMysql, handle);
  EXPECT_EQ(server->Ping(), Value(true));
}

TEST_F(Reconnect, KilledInsideATransactionIsReportedAfterReconnecting) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  const Value handle = server->hMysql;
  ASSERT_EQ(server->BeginTransaction(), Value(true));
  ASSERT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true));
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (2)"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(calls.calls()[0].lInternal, Value(false));
  EXPECT_EQ(calls.calls()[0].error_text, "Lost connection to server during query");
  EXPECT_EQ(server->lError, Value(true));
  EXPECT_NE(server->hMysql, handle);
  EXPECT_TRUE(IdsInT().empty());

  // Until the caller ends the lost transaction nothing of it runs in autocommit.
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(false));
  ASSERT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(calls.calls()[1].nError, Value(static_cast<int>(InternalError::kTransactionLost)));
  EXPECT_TRUE(IdsInT().empty());
  EXPECT_EQ(server->RollBack(), Value(0));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (4)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"4"});
  EXPECT_EQ(server->ErrorTxt(), Value(""));
  EXPECT_EQ(calls.calls().size(), 2u);
}

TEST_F(Reconnect, KilledInsideATransactionWithoutCallbackRaisesTheRecord) {
  const auto& server = Connect();
  const RecordedErrors errors;
  ASSERT_EQ(server->BeginTransaction(), Value(true));
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(false));
  ASSERT_EQ(errors.records().size(), 1u);
  EXPECT_EQ(ErrorMessage(errors.records()[0]),
            "Error MYSQL/2013  Lost connection to server during query ");
  EXPECT_EQ(server->RollBack(), Value(0));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (2)"), Value(true));
  EXPECT_EQ(errors.records().size(), 1u);
}

TEST_F(Reconnect, KilledInsideMultiQueryAbandonsTheRun) {
  const auto& server = Connect();
  const RecordedErrors errors;
  EXPECT_EQ(server->MultiQuery(ThreeInserts(), true, KillAfterStatement(1)), Value(false));
  ASSERT_EQ(errors.records().size(), 1u);
  EXPECT_EQ(ErrorMessage(errors.records()[0]),
            "Error TKESTRIN/9025  Internal Error: A statement failed and the transaction was "
            "rolled back (INSERT INTO t VALUES (2))");
  EXPECT_TRUE(IdsInT().empty());
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (4)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"4"});
}

TEST_F(Reconnect, KilledInsideMultiQueryWithCallbackStopsInsteadOfCommittingTheRest) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  EXPECT_EQ(server->MultiQuery(ThreeInserts(), true, KillAfterStatement(1)), Value(false));
  ASSERT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(calls.calls()[1].nError, Value(9025));
  EXPECT_EQ(calls.calls()[1].cExtra, Value("INSERT INTO t VALUES (2)"));
  EXPECT_TRUE(IdsInT().empty());
}

TEST_F(Reconnect, KilledInsideMultiQueryWithoutReconnectingStopsTheRun) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  server->lReConnect = false;
  EXPECT_EQ(server->MultiQuery(ThreeInserts(), true, KillAfterStatement(1)), Value(false));
  ASSERT_FALSE(calls.calls().empty());
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(calls.calls().back().cExtra, Value("INSERT INTO t VALUES (2)"));
  EXPECT_TRUE(IdsInT().empty());
}

// The COMMIT itself meets the lost connection: from the client's side its outcome is unknown
// (here the server kept none of the run, as it was killed before COMMIT arrived).
TEST_F(Reconnect, KilledBeforeTheCommitFailsTheRunWithAnUnknownOutcome) {
  for (const bool with_callback : {true, false}) {
    SCOPED_TRACE(with_callback ? "with bOnError" : "without bOnError");
    const ErrorCalls calls;
    const auto& server = Connect(with_callback ? calls.Callback() : Value{});
    const RecordedErrors errors;
    const Value statements{"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"};
    EXPECT_EQ(server->MultiQuery(statements, true, KillAfterStatement(2)), Value(false));
    if (with_callback) {
      ASSERT_EQ(calls.calls().size(), 2u);
      EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
      EXPECT_EQ(calls.calls()[1].nError, Value(9063));
      EXPECT_EQ(calls.calls()[1].cExtra, Value("COMMIT"));
    } else {
      ASSERT_EQ(errors.records().size(), 1u);
      EXPECT_EQ(ErrorMessage(errors.records()[0]),
                "Error TKESTRIN/9063  Internal Error: The answer to COMMIT was lost with the "
                "connection: the statements may have been committed or not (COMMIT)");
    }
    EXPECT_TRUE(IdsInT().empty());
    EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(true));
    testing::RunAdmin("DELETE FROM t", name());
    server->End();
  }
}

// With read and connect timeouts a hung server is a lost connection like any other: the
// statement fails while the server is still stopped, the failed reconnection is reported, and
// once the server answers again the next read reconnects.
TEST_F(Reconnect, HungServerBecomesALostConnectionWithinTheTimeouts) {
  const ErrorCalls calls;
  const testing::TestServer configured = testing::ConfiguredServer();
  server_ = std::make_shared<TKestrinSrv>();
  server_->nConnectTimeout = 1;
  server_->nReadTimeout = 1;
  server_->nWriteTimeout = 1;
  server_->New(configured.host, configured.user, configured.password, configured.port, Value{},
               name(), calls.Callback());
  ASSERT_EQ(server_->lError, Value(false));
  {
    testing::HungProcess hung(testing::ServerPid(), std::chrono::seconds(30));
    EXPECT_EQ(server_->Execute("DO 1"), Value(false));
    EXPECT_TRUE(hung.stopped()) << "the statement waited until the server was woken";
    ASSERT_EQ(calls.calls().size(), 1u);
    EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery)) << calls.calls()[0].error_text;
  }
  EXPECT_EQ(testing::Texts(server_->ListTables()), Ids{"t"});
  EXPECT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (7)"), Value(true));
}

// A server that takes the TCP connection but never answers (stopped) holds New no longer than
// the connect timeout, without a read timeout: the failed handshake is reported, not tried again
// (which would double the wait). The server is woken between one and two timeouts.
TEST_F(Reconnect, NewOnAHungServerEndsWithinTheConnectTimeout) {
  const ErrorCalls calls;
  const testing::TestServer configured = testing::ConfiguredServer();
  server_ = std::make_shared<TKestrinSrv>();
  server_->nConnectTimeout = 3;
  {
    testing::HungProcess hung(testing::ServerPid(), std::chrono::seconds(5));
    server_->New(configured.host, configured.user, configured.password, configured.port, Value{},
                 name(), calls.Callback());
    EXPECT_TRUE(hung.stopped()) << "New waited until the server was woken";
    EXPECT_EQ(server_->lError, Value(true));
    ASSERT_EQ(calls.calls().size(), 1u);
    EXPECT_NE(calls.calls()[0].nError, Value(0));
    EXPECT_EQ(server_->hMysql, Value(0));
  }
  // Once the server answers again, the object connects as before.
  server_->New(configured.host, configured.user, configured.password, configured.port, Value{},
               name(), calls.Callback());
  EXPECT_EQ(server_->lError, Value(false)) << server_->ErrorTxt().Text();
}

TEST(ServerTimeouts, ConnectTimeoutDefaultsToTenSecondsAndTheOthersAreOff) {
  const TKestrinSrv server;
  EXPECT_EQ(server.nConnectTimeout, Value(10));
  EXPECT_TRUE(server.nReadTimeout.IsUndefined());
  EXPECT_TRUE(server.nWriteTimeout.IsUndefined());
}

TEST_F(Reconnect, ServerRestartIsSurvivedAndRegisteredQueriesAreRefreshed) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  ASSERT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true));
  const std::shared_ptr<TKestrinQry> query = server->Query("SELECT id FROM t");
  ASSERT_TRUE(query);
  ASSERT_EQ(query->nRecCount, Value(1));

  ControlServer("restart");
  testing::RunAdmin("INSERT INTO t VALUES (2)", name());
  EXPECT_EQ(server->GetRowsFromTable("t"), Value(2));
  EXPECT_TRUE(calls.calls().empty());
  // The query was read again on the new connection.
  EXPECT_EQ(query->oServer.lock(), server);
  EXPECT_EQ(query->nRecCount, Value(2));
  EXPECT_EQ(query->GoBottom(), Value(2));
  EXPECT_EQ(query->FieldGet(1), Value(2));
  EXPECT_EQ(server->aQueries.Len(), 1u);

  // A write that meets the restart is reported.
  ControlServer("restart");
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(true));
  EXPECT_EQ(IdsInT(), (Ids{"1", "2", "3"}));
}

TEST_F(Reconnect, ServerRestartInsideATransactionIsReported) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  ASSERT_EQ(server->BeginTransaction(), Value(true));
  ASSERT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true));
  ControlServer("restart");
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (2)"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_TRUE(IdsInT().empty());
  EXPECT_EQ(server->CommitTransaction(), Value(1));  // nothing of it was committed
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"3"});
  EXPECT_EQ(calls.calls().size(), 1u);
}

TEST_F(Reconnect, StoppedServerIsReportedAtOnceAndReachedAgainOnceItIsBack) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  ControlServer("stop");
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(false));
  ControlServer("start");
  ASSERT_EQ(calls.calls().size(), 1u);
  // The failed new connection's own error: the server cannot be reached.
  EXPECT_NE(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_NE(calls.calls()[0].error_text.find("Can't connect"), std::string::npos)
      << calls.calls()[0].error_text;

  // The next read finds the dead handle, reconnects and runs again; a write runs as usual.
  EXPECT_EQ(testing::Texts(server->ListTables()), Ids{"t"});
  EXPECT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"3"});
}

// Session statements set with SetSessionInit: run at once, on New, and on every reconnect.
class SessionInit : public Reconnect {
 protected:
  // A session's own value of an integer user variable, -1 when it is not set.
  static std::int64_t Variable(TKestrinSrv& server, const std::string& name) {
    const auto query = server.Query("SELECT CAST(COALESCE(@" + name + ", -1) AS SIGNED) AS v");
    const std::int64_t value = query->FieldGet(1).AsInt();
    query->End();
    return value;
  }
};

TEST_F(SessionInit, RunsAtOnceAndAgainOnTheConnectionThatReplacesAKilledOne) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  EXPECT_EQ(server->SetSessionInit({"SET @first = 1", "SET @second = @first + 1"}), Value(true));
  EXPECT_EQ(Variable(*server, "second"), 2);

  // A registered query is loaded again after the statements ran, so it sees them.
  const auto query = server->Query("SELECT CAST(@second AS SIGNED) AS v");
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Ping(), Value(false));  // finds the loss and connects again
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(query->FieldGet(1).AsInt(), 2);
  EXPECT_EQ(Variable(*server, "second"), 2);
}

TEST_F(SessionInit, SetBeforeNewRunsOnTheFirstConnection) {
  const auto server = std::make_shared<TKestrinSrv>();
  EXPECT_EQ(server->SetSessionInit({"SET @early = 5"}), Value(true));
  const testing::TestServer where = testing::ConfiguredServer();
  server->New(where.host, where.user, where.password, where.port, {}, name());
  ASSERT_FALSE(server->lError.AsBool()) << server->ErrorTxt().Text();
  EXPECT_EQ(Variable(*server, "early"), 5);
  server->End();
}

TEST_F(SessionInit, AFailingStatementIsReportedAndTheRestIsNotRun) {
  ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  constexpr long kUnknownSystemVariable = 1193;
  EXPECT_EQ(server->SetSessionInit(
                {"SET @before = 1", "SET SESSION no_such_variable = 1", "SET @after = 1"}),
            Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kUnknownSystemVariable));
  EXPECT_EQ(Variable(*server, "before"), 1);
  EXPECT_EQ(Variable(*server, "after"), -1);

  // The same on the new connection after a loss; the connection itself stays usable.
  calls.clear();
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Ping(), Value(false));  // finds the loss and connects again
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kUnknownSystemVariable));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true));
  EXPECT_EQ(IdsInT(), Ids{"1"});
}

TEST_F(SessionInit, ClearedStatementsAreNotRunAgain) {
  const auto& server = Connect();
  ASSERT_EQ(server->SetSessionInit({"SET @kept = 1"}), Value(true));
  EXPECT_EQ(server->SetSessionInit(), Value(true));
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Ping(), Value(false));  // finds the loss and connects again
  EXPECT_EQ(Variable(*server, "kept"), -1);
}

TEST_F(SessionInit, StatementsMustBeAnArrayOfTexts) {
  const auto& server = Connect();
  ASSERT_EQ(server->SetSessionInit({"SET @kept = 1"}), Value(true));
  EXPECT_THROW(server->SetSessionInit("SET @x = 1"), Error);
  EXPECT_THROW(server->SetSessionInit({"SET @x = 1", 2}), Error);
  // A refused call keeps the statements set before.
  ASSERT_TRUE(testing::KillConnection(ConnectionId()));
  EXPECT_EQ(server->Ping(), Value(false));  // finds the loss and connects again
  EXPECT_EQ(Variable(*server, "kept"), 1);
  EXPECT_EQ(Variable(*server, "x"), -1);
}

}  // namespace
}  // namespace kestrin
