// Statements, statement lists, the query register, transactions and listings of the server
// object, checked against what the private test server received and holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;
using testing::RecordedErrors;
using Statements = std::vector<std::string>;

// A server object on a scratch database holding one empty InnoDB table t (id INT PRIMARY KEY),
// and the statement log of its connection from the start of the test on.
class ServerStatements : public testing::TableTest {
 protected:
  // Hides the Connect of the base class to add the bookkeeping for Sent. The id comes first
  // because the mark is taken for that connection, and both are renewed on each call, so Sent
  // covers only the latest connection.
  const std::shared_ptr<TKestrinSrv>& Connect(Value bOnError = {}) {
    TableTest::Connect(std::move(bOnError));
    connection_id_ = testing::ConnectionId(server_->hMysql);
    mark_ = testing::MarkStatements(connection_id_);
    return server_;
  }
  Statements Sent() const { return testing::StatementsOf(connection_id_, mark_); }

  long connection_id_ = 0;
  testing::StatementMark mark_;
};

// A progress callback for MultiQuery that records the positions it is called with.
struct Positions {
  // Shared with the callbacks handed out: the server object keeps its progress callback after a
  // run, so that callback may outlive this struct.
  std::shared_ptr<std::vector<long>> seen = std::make_shared<std::vector<long>>();
  Value Callback() const {
    return Value::Callback([seen = seen](const std::vector<Value>& args) {
      // A call with a wrong number of arguments is recorded as -1, which matches no expected
      // position.
      seen->push_back(args.size() == 1 ? args[0].AsInt() : -1);
      return Value{};
    });
  }
};

// The second statement fails with 1146 because its table does not exist. The ids left in t then
// tell how a run ended: none if it was rolled back, 1 if it stopped with the first insert kept, 1
// and 3 if it went on past the failure.
const Statements kSecondFails = {"INSERT INTO t VALUES (1)", "INSERT INTO no_such VALUES (2)",
                                 "INSERT INTO t VALUES (3)"};

// MultiQuery takes its statements as an array value; a plain string makes it throw.
Value StatementList(const Statements& statements) {
  Value list = Value::MakeArray();
  for (const std::string& statement : statements) list.Append(statement);
  return list;
}

TEST_F(ServerStatements, SqlQueryRunsAcceptedStatementsAndReportsRejectedOnes) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  EXPECT_EQ(server->SqlQuery("INSERT INTO t VALUES (5)"), Value(true));
  EXPECT_EQ(server->Execute("UPDATE t SET id = 6"), Value(true));
  EXPECT_TRUE(calls.calls().empty());
  // The closing parenthesis is missing on purpose. It is the server that rejects the text, with
  // the syntax error 1064, so the statement still shows up among those sent.
  EXPECT_EQ(server->SqlQuery("INSERT INTO t VALUE (6"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(1064));
  EXPECT_EQ(Sent(), (Statements{"INSERT INTO t VALUES (5)", "UPDATE t SET id = 6",
                                "INSERT INTO t VALUE (6"}));
  EXPECT_EQ(IdsInT(), Statements{"6"});
}

// Rows left unread would make every later statement fail with 2014 (commands out of sync).
TEST_F(ServerStatements, ExecuteOfAStatementThatReturnsRowsLeavesTheConnectionUsable) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  // The procedure returns two result sets of different widths, and a CALL ends with a status after
  // them. Execute has to read all of it, not just the first result, before the connection can take
  // another statement.
  testing::RunAdmin("CREATE PROCEDURE two_results() BEGIN SELECT 1; SELECT 2, 3; END", name());
  for (const char* statement : {"SELECT * FROM t", "SHOW TABLES", "CALL two_results()"}) {
    EXPECT_EQ(server->Execute(statement), Value(true)) << statement;
    EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true)) << statement;
    EXPECT_EQ(server->Execute("DELETE FROM t"), Value(true)) << statement;
    // Query has to work after Execute as well. The count is 0 because the DELETE emptied t again;
    // FieldGet counts fields from 1.
    const auto query = server->Query("SELECT COUNT(*) FROM t");
    EXPECT_EQ(query->FieldGet(1), Value(0)) << statement;
  }
  EXPECT_TRUE(calls.calls().empty());
}

TEST_F(ServerStatements, EmptyStatementIsAnInternalErrorAndSendsNothing) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  // Undefined, empty and whitespace-only values count as empty statements, and so does a number,
  // since it holds no text. Each of the four gives one 9006 report and reaches no server.
  for (const Value& empty : {Value{}, Value(""), Value(" \t\r\n"), Value(7)}) {
    EXPECT_EQ(server->Execute(empty), Value(false)) << "type " << empty.Type();
  }
  ASSERT_EQ(calls.calls().size(), 4u);
  for (const testing::ErrorCall& call : calls.calls()) {
    EXPECT_EQ(call.nError, Value(9006));
    EXPECT_EQ(call.lInternal, Value(true));
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ServerStatements, MultiQueryWithoutCallbackRollsBackAtTheFirstFailure) {
  const auto& server = Connect();
  const RecordedErrors errors;
  const Positions positions;
  // An undefined second argument means that the list runs in a transaction, as the BEGIN below
  // shows.
  EXPECT_EQ(server->MultiQuery(StatementList(kSecondFails), Value{}, positions.Callback()),
            Value(false));
  // Without bOnError the run ends at the failing second statement before the progress callback
  // hears of it, so only position 1 is seen.
  EXPECT_EQ(*positions.seen, std::vector<long>{1});
  EXPECT_EQ(Sent(), (Statements{"BEGIN", kSecondFails[0], kSecondFails[1], "ROLLBACK"}));
  EXPECT_TRUE(IdsInT().empty());
  // Only the run's report reaches the application: the statement's own error was dropped.
  ASSERT_EQ(errors.records().size(), 1u);
  EXPECT_EQ(ErrorMessage(errors.records()[0]),
            "Error TKESTRIN/9025  Internal Error: A statement failed and the transaction was "
            "rolled back (" +
                kSecondFails[1] + ")");
  // The progress callback stays in this member after the run, even a failed one, and serves later
  // runs that pass none.
  EXPECT_TRUE(server->bOnMultiQry.IsCallback());

  // The application's handler is back in force.
  server->Execute("");
  ASSERT_EQ(errors.records().size(), 2u);
  EXPECT_EQ(errors.records()[1].SUBCODE, Value(9006));
}

TEST_F(ServerStatements, MultiQueryWithCallbackRunsEveryStatementAndCommits) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  const Positions positions;
  // With bOnError set, the failure is reported there and the run goes on. The failed statement
  // still gets its progress call, hence position 2, and the result is true because the run reached
  // its COMMIT.
  EXPECT_EQ(server->MultiQuery(StatementList(kSecondFails), true, positions.Callback()),
            Value(true));
  EXPECT_EQ(*positions.seen, (std::vector<long>{1, 2, 3}));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(1146));
  EXPECT_EQ(Sent(),
            (Statements{"BEGIN", kSecondFails[0], kSecondFails[1], kSecondFails[2], "COMMIT"}));
  EXPECT_EQ(IdsInT(), (Statements{"1", "3"}));
}

TEST_F(ServerStatements, MultiQueryOutsideATransactionKeepsWhatRanAndStillRollsBack) {
  const auto& server = Connect();
  const RecordedErrors errors;
  // Without BEGIN the first insert is permanent as soon as it has run. The run still ends with a
  // ROLLBACK and a 9025 report, but that ROLLBACK has nothing left to undo, so id 1 stays.
  EXPECT_EQ(server->MultiQuery(StatementList(kSecondFails), false), Value(false));
  EXPECT_EQ(Sent(), (Statements{kSecondFails[0], kSecondFails[1], "ROLLBACK"}));
  EXPECT_EQ(IdsInT(), Statements{"1"});
  ASSERT_EQ(errors.records().size(), 1u);
  EXPECT_EQ(errors.records()[0].SUBCODE, Value(9025));
}

TEST_F(ServerStatements, MultiQueryOfNoStatementsSendsNothing) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  // An empty array and a missing list are treated alike: 9024 as an internal error and no BEGIN,
  // so the server receives nothing.
  EXPECT_EQ(server->MultiQuery(Value::MakeArray()), Value(false));
  EXPECT_EQ(server->MultiQuery(), Value(false));
  ASSERT_EQ(calls.calls().size(), 2u);
  for (const testing::ErrorCall& call : calls.calls()) {
    EXPECT_EQ(call.nError, Value(9024));
    EXPECT_EQ(call.lInternal, Value(true));
  }
  EXPECT_TRUE(Sent().empty());
  // A value that is not an array is a misuse of the call and ends in a thrown Error, even though
  // bOnError is set.
  EXPECT_THROW(server->MultiQuery("DO 1"), Error);
}

TEST_F(ServerStatements, MultiQueryKeepsItsProgressCallbackForLaterRuns) {
  const auto& server = Connect();
  const Positions positions;
  EXPECT_EQ(server->MultiQuery(StatementList({"DO 1"}), true, positions.Callback()), Value(true));
  EXPECT_EQ(server->MultiQuery(StatementList({"DO 2", "DO 3"})), Value(true));
  // The first run gives 1. The second passes no callback, uses the kept one and gives 1 and 2,
  // since positions start again at 1 in each run.
  EXPECT_EQ(*positions.seen, (std::vector<long>{1, 1, 2}));
}

TEST_F(ServerStatements, MultiQueryAbandonedByTheProgressCallbackRollsBack) {
  const auto& server = Connect();
  const RecordedErrors errors;
  // The progress callback runs after its statement, so when it throws at position 2 both inserts
  // have been executed and the rollback has to undo both. An Error of the library is turned into
  // the 9025 report, which names the statement whose callback threw.
  const Value failing = Value::Callback([](const std::vector<Value>& args) -> Value {
    if (args.at(0).AsInt() == 2) throw Error("stop here");
    return Value{};
  });
  EXPECT_EQ(server->MultiQuery(
                StatementList({"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)", "DO 3"}),
                true, failing),
            Value(false));
  EXPECT_TRUE(IdsInT().empty());
  ASSERT_EQ(errors.records().size(), 1u);
  EXPECT_EQ(ErrorMessage(errors.records()[0]),
            "Error TKESTRIN/9025  Internal Error: A statement failed and the transaction was "
            "rolled back (INSERT INTO t VALUES (2))");

  // An exception that is not the library's passes through, after the rollback, with the
  // application's handler back in force.
  const Value foreign = Value::Callback(
      [](const std::vector<Value>&) -> Value { throw std::runtime_error("not ours"); });
  EXPECT_THROW(server->MultiQuery(StatementList({"INSERT INTO t VALUES (1)"}), true, foreign),
               std::runtime_error);
  EXPECT_TRUE(IdsInT().empty());
  // An empty statement serves as a probe: its 9006 record raises the count from 1 to 2 only if the
  // application's handler was put back when the exception left the run.
  server->Execute("");
  EXPECT_EQ(errors.records().size(), 2u);
}

TEST_F(ServerStatements, MultiQueryStartedFromItsOwnCallbackWithoutOneCallsNone) {
  const auto& server = Connect();
  std::vector<long> seen;
  std::vector<Value> nested;
  // The server object keeps this callback after the run, so the locals it captures by reference
  // have to live until the last MultiQuery call below.
  const Value callback = Value::Callback([&](const std::vector<Value>& args) {
    seen.push_back(args.at(0).AsInt());
    // If the nested run used the kept callback, that callback would start itself again without
    // end. The nested run also stays outside a transaction, because a BEGIN would implicitly
    // commit the transaction of the outer run.
    nested.push_back(server->MultiQuery(StatementList({"DO 1"}), false));
    return Value{};
  });
  EXPECT_EQ(server->MultiQuery(StatementList({"DO 1", "DO 2"}), true, callback), Value(true));
  EXPECT_EQ(seen, (std::vector<long>{1, 2}));
  EXPECT_EQ(nested, (std::vector<Value>{true, true}));
  // Outside the callback the kept callback is in force again.
  EXPECT_EQ(server->MultiQuery(StatementList({"DO 3"}), false), Value(true));
  // Positions 1 and 2 come from the outer run and the last 1 from the run just made; the nested
  // runs added none.
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 1}));
}

// Another session that holds row locks in t, driven from a thread of the test while the server
// object waits for them.
class LockingSession {
 public:
  // Opens its transaction at once, so row locks taken through Run are held until the destructor
  // rolls back. Assertions that return cannot be used in a constructor, hence EXPECT_TRUE.
  explicit LockingSession(const std::string& database) : connection_(database) {
    EXPECT_TRUE(connection_.ok()) << connection_.error();
    connection_.Run("BEGIN");
  }
  // The join has to come first: the thread may still be waiting on connection_, which two threads
  // must not use at once, and destroying a joinable std::thread would terminate the program.
  ~LockingSession() {
    if (thread_.joinable()) thread_.join();
    connection_.Run("ROLLBACK");
  }
  LockingSession(const LockingSession&) = delete;
  LockingSession& operator=(const LockingSession&) = delete;

  // Not to be called once RunWhenLocked has started its thread, because both use the same
  // connection.
  void Run(const std::string& statement) { connection_.Run(statement); }
  // Runs `statement` in a thread once the session `holder` (a server connection id) holds a row
  // lock, so that `statement` surely waits for it however loaded the machine is; bounded by 10 s.
  void RunWhenLocked(long holder, std::string statement) {
    // Call this once per session: assigning to thread_ while it is still joinable would terminate
    // the program. The thread also keeps a pointer to this object, which stays valid because the
    // destructor joins it.
    thread_ = std::thread([this, holder, statement = std::move(statement)] {
      // An exception that left the thread function would end the whole process, so it is turned
      // into a test failure.
      try {
        const std::string holds =
            "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE "
            "trx_rows_locked > 0 AND trx_mysql_thread_id = " +
            std::to_string(holder);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The wait polls on this session's own connection, inside its open transaction, so the
        // locks it already holds stay in place meanwhile.
        while (connection_.Run(holds).at(0).at(0) == "0") {
          if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the session " << holder << " took no row lock within 10 s";
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        connection_.Run(statement);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }

 private:
  testing::Connection connection_;
  std::thread thread_;
};

// The server undoes a deadlocked transaction as a whole: the rest of the run would only commit
// the statements after it, even though bOnError lets the run go on.
TEST_F(ServerStatements, MultiQueryEndsWhenADeadlockRolledItsTransactionBack) {
  testing::RunAdmin("INSERT INTO t VALUES (1), (2)", name());
  testing::RunAdmin("CREATE TABLE weight (n INT) ENGINE = InnoDB", name());
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  // Long enough for the server's deadlock detection to end the wait with 1213 before a lock wait
  // timeout (1205) could.
  ASSERT_EQ(server->Execute("SET SESSION innodb_lock_wait_timeout = 10"), Value(true));
  LockingSession other(name());
  // The other transaction has written more rows, so the server chooses the run's to undo.
  other.Run("INSERT INTO weight VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
  // The first half of the deadlock: this session locks row 1. The run then locks row 2 with its
  // first statement, this session asks for row 2, and the run's second statement asks for row 1,
  // which closes the circle.
  other.Run("UPDATE t SET id = 1 WHERE id = 1");
  // Read before the run, since asking for the id sends a statement on the same connection. It
  // names the session whose row lock the other one has to wait for.
  const long holder = testing::ConnectionId(server->hMysql);
  const Value lock_second_row_soon = Value::Callback([&](const std::vector<Value>& args) {
    // After position 1 the run holds row 2. The UPDATE blocks until the run's transaction is
    // undone, so it needs a thread: waiting for it here would keep the run from sending its second
    // statement.
    if (args.at(0).AsInt() == 1) other.RunWhenLocked(holder, "UPDATE t SET id = 2 WHERE id = 2");
    return Value{};
  });
  const Value statements{"UPDATE t SET id = 2 WHERE id = 2", "UPDATE t SET id = 1 WHERE id = 1",
                         "INSERT INTO t VALUES (3)"};
  // Two reports are expected: 1213 from the statement, then 9025 from the run with that statement
  // as the extra value. The third statement is not run, so t still holds just 1 and 2.
  EXPECT_EQ(server->MultiQuery(statements, true, lock_second_row_soon), Value(false));
  ASSERT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(calls.calls()[0].nError, Value(1213));
  EXPECT_EQ(calls.calls()[1].nError, Value(9025));
  EXPECT_EQ(calls.calls()[1].cExtra, statements[1]);
  EXPECT_EQ(IdsInT(), (Statements{"1", "2"}));
}

// A lock wait timeout undoes only the statement (the server's default): the run goes on and
// commits the rest.
TEST_F(ServerStatements, MultiQueryGoesOnAfterALockWaitTimeoutThatKeptTheTransaction) {
  testing::RunAdmin("INSERT INTO t VALUES (1)", name());
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  // One second, the smallest value the server accepts, keeps the wait short. The other session
  // holds its lock on row 1 until the end of the test, so the second statement is bound to time
  // out.
  ASSERT_EQ(server->Execute("SET SESSION innodb_lock_wait_timeout = 1"), Value(true));
  LockingSession other(name());
  other.Run("UPDATE t SET id = 1 WHERE id = 1");
  const Value statements{"INSERT INTO t VALUES (2)", "UPDATE t SET id = 1 WHERE id = 1",
                         "INSERT INTO t VALUES (3)"};
  EXPECT_EQ(server->MultiQuery(statements, true,
                               Value::Callback([](const std::vector<Value>&) { return Value{}; })),
            Value(true));
  // Only the timeout is reported and no 9025 follows, since the run reached its COMMIT. Id 2,
  // inserted before the timeout, shows that the transaction had survived it.
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(1205));
  EXPECT_EQ(IdsInT(), (Statements{"1", "2", "3"}));
}

// The retry of MultiQuery: a procedure that fails with the conflict error (1213) on its first
// calls, counted in a table that no rollback undoes.
class MultiQueryRetry : public ServerStatements {
 protected:
  void SetUp() override {
    ServerStatements::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // MyISAM knows no transactions, so the count keeps rising across rolled back runs. In an
    // InnoDB table each rollback would undo the increment and the procedure would fail on every
    // run.
    testing::RunAdmin("CREATE TABLE attempts (n INT) ENGINE = MyISAM", name());
    testing::RunAdmin("INSERT INTO attempts VALUES (0)", name());
    // The count is raised before it is compared. With k = 2, calls one and two bring n to 1 and 2
    // and signal the conflict, and call three brings it to 3 and goes through.
    testing::RunAdmin(
        "CREATE PROCEDURE conflict_until(k INT) BEGIN UPDATE attempts SET n = n + 1; "
        "IF (SELECT n FROM attempts) <= k THEN SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, "
        "MESSAGE_TEXT = 'conflict'; END IF; END",
        name());
  }
  // Read over the administration connection, so the query does not appear among the statements of
  // the connection under test.
  int Attempts() const {
    return std::stoi(testing::RunAdmin("SELECT n FROM attempts", name()).at(0).at(0));
  }
};

TEST_F(MultiQueryRetry, RunsTheWholeTransactionAgainOnlyAfterAConflict) {
  struct Case {
    std::string name;
    Value transaction;
    Value retries;
    int conflicts;  // how many first calls of the procedure fail
    std::string second_statement;
    bool handler_is_callback;
    bool succeeds;
    int attempts;  // runs of the procedure
    Statements ids;
  };
  // Retries count the runs after the first: 2 allow three runs and so survive two conflicts, while
  // 1 allows two runs, which both fail. Undefined, zero and negative values all give a single run.
  const std::vector<Case> cases = {
      {"retried until it went through", true, 2, 2, "CALL conflict_until(2)", true, true, 3, {"1"}},
      {"retried without a callback too",
       true,
       2,
       2,
       "CALL conflict_until(2)",
       false,
       true,
       3,
       {"1"}},
      {"out of retries", true, 1, 2, "CALL conflict_until(2)", true, false, 2, {}},
      {"off by default", Value{}, Value{}, 1, "CALL conflict_until(1)", true, false, 1, {}},
      {"zero", true, 0, 1, "CALL conflict_until(1)", true, false, 1, {}},
      {"negative", true, -3, 1, "CALL conflict_until(1)", true, false, 1, {}},
      // Outside a transaction the insert has stayed: running it again would repeat it.
      {"never outside a transaction",
       false,
       3,
       1,
       "CALL conflict_until(1)",
       false,
       false,
       1,
       {"1"}},
      {"another error is no conflict",
       true,
       3,
       0,
       "INSERT INTO no_such VALUES (1)",
       false,
       false,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RunAdmin("UPDATE attempts SET n = 0", name());
    testing::RunAdmin("DELETE FROM t", name());
    // Both recorders are set up for each case, but only one hears anything: the callback when
    // bOnError is set, otherwise the process-wide handler.
    ErrorCalls calls;
    const RecordedErrors records;
    // Each case gets a new server object and a new mark, so neither a kept progress callback nor
    // earlier statements carry over.
    const auto& server = Connect(c.handler_is_callback ? calls.Callback() : Value{});
    const Positions positions;
    const Statements statements = {"INSERT INTO t VALUES (1)", c.second_statement};
    EXPECT_EQ(server->MultiQuery(StatementList(statements), c.transaction, positions.Callback(),
                                 c.retries),
              Value(c.succeeds));
    EXPECT_EQ(Attempts(), c.attempts);
    EXPECT_EQ(IdsInT(), c.ids);

    // Each run from its first statement, each failed one rolled back. A run ends at the
    // statement that failed (a conflict, or a raised error) before the progress callback hears
    // of it.
    const int runs = std::max(c.attempts, 1);
    // Compared with false and not with true, because an undefined argument also means a
    // transaction: the case that is off by default expects a BEGIN.
    const bool transaction = !(c.transaction == Value(false));
    // For the first case the loop builds BEGIN, insert, CALL and ROLLBACK twice, then BEGIN,
    // insert and CALL, with COMMIT added after it. The positions are 1, 1, 1, 2.
    Statements sent;
    std::vector<long> seen;
    for (int run = 1; run <= runs; ++run) {
      if (transaction) sent.push_back("BEGIN");
      sent.insert(sent.end(), statements.begin(), statements.end());
      // A run that was followed by another must have failed, or there would have been no retry;
      // the last one failed only if the whole case does.
      const bool failed = run < runs || !c.succeeds;
      if (failed) {
        seen.push_back(1);
      } else {
        seen.insert(seen.end(), {1, 2});
      }
      // A failed run ends with ROLLBACK outside a transaction too, where no BEGIN came before it.
      if (failed) sent.push_back("ROLLBACK");
    }
    if (c.succeeds) sent.push_back("COMMIT");
    EXPECT_EQ(Sent(), sent);
    EXPECT_EQ(*positions.seen, seen);

    // A callback hears of every conflict; the default handler only of the final failure.
    std::vector<long> reported;
    // One of the two lists is empty, so joining them keeps the order in which the errors were
    // reported.
    for (const testing::ErrorCall& call : calls.calls()) reported.push_back(call.nError.AsInt());
    for (const ErrorRecord& record : records.records()) reported.push_back(record.SUBCODE.AsInt());
    // There can be no more conflicts than runs. The case that runs out of retries has two of each
    // and expects 1213, 1213, 9025; the one that succeeds without a callback expects no report.
    std::vector<long> expected(c.handler_is_callback ? std::min(c.conflicts, runs) : 0, 1213);
    if (!c.succeeds) expected.push_back(9025);
    EXPECT_EQ(reported, expected);
    server_->End();
  }
}

TEST_F(ServerStatements, TransactionsCommitAndRollBack) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  EXPECT_EQ(server->BeginTransaction(), Value(true));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true));
  // RollBack and CommitTransaction answer 0 for success and 1 for failure, whereas
  // BeginTransaction answers true.
  EXPECT_EQ(server->RollBack(), Value(0));
  EXPECT_TRUE(IdsInT().empty());

  EXPECT_EQ(server->BeginTransaction(), Value(true));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (2)"), Value(true));
  EXPECT_EQ(server->CommitTransaction(), Value(0));
  EXPECT_EQ(IdsInT(), Statements{"2"});
  EXPECT_EQ(Sent(), (Statements{"BEGIN", "INSERT INTO t VALUES (1)", "ROLLBACK", "BEGIN",
                                "INSERT INTO t VALUES (2)", "COMMIT"}));

  server->End();
  // On an ended object both return 1 without calling bOnError, unlike Execute and Ping, which
  // report that the object is not connected.
  EXPECT_EQ(server->CommitTransaction(), Value(1));
  EXPECT_EQ(server->RollBack(), Value(1));
  EXPECT_TRUE(calls.calls().empty());
}

TEST_F(ServerStatements, SelectDbChangesTheCurrentDatabaseOrClearsIt) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  // A blank name is refused by the object itself with its own code 9000, and cDBName keeps the
  // current database.
  EXPECT_EQ(server->SelectDB("  "), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(9000));
  EXPECT_EQ(calls.calls()[0].lInternal, Value(true));
  EXPECT_EQ(server->cDBName, Value(name()));

  EXPECT_EQ(server->SelectDB("information_schema"), Value(true));
  EXPECT_EQ(server->cDBName, Value("information_schema"));
  EXPECT_EQ(server->lError, Value(false));

  // Here the server refuses the name with 1049. Unlike the blank name, this clears cDBName instead
  // of keeping the previous one.
  EXPECT_EQ(server->SelectDB("kestrin_no_such_database"), Value(false));
  EXPECT_EQ(server->cDBName, Value(""));
  EXPECT_EQ(server->lError, Value(true));
  ASSERT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(calls.calls()[1].nError, Value(1049));
  EXPECT_EQ(calls.calls()[1].lInternal, Value(false));
}

// The test server tells table names apart by case (lower_case_table_names = 0): a name is looked
// up trimmed, as written.
TEST_F(ServerStatements, ListingsFollowThePatternAndExistenceTestsTrimTheName) {
  const ErrorCalls calls;
  const auto& server = Connect(calls.Callback());
  ASSERT_EQ(server->Execute("CREATE TABLE a1 (x INT)"), Value(true));
  ASSERT_EQ(server->Execute("CREATE TABLE ab (x INT)"), Value(true));
  auto names = [](const Value& list) {
    Statements texts;
    for (const Value& name : list.Elements()) texts.push_back(name.Text());
    return texts;
  };
  EXPECT_EQ(names(server->ListTables()), (Statements{"a1", "ab", "t"}));
  // Patterns follow SQL LIKE: an underscore stands for exactly one character, so a1 and ab match
  // and t does not, and a percent sign stands for any run of characters.
  EXPECT_EQ(names(server->ListTables("a_")), (Statements{"a1", "ab"}));
  EXPECT_EQ(names(server->ListTables("a1")), Statements{"a1"});
  EXPECT_TRUE(server->ListTables("zz%").Elements().empty());
  EXPECT_EQ(names(server->ListDBs(name())), Statements{name()});

  EXPECT_EQ(server->TableExist(" a1 "), Value(true));
  EXPECT_EQ(server->TableExist("A1"), Value(false));
  // A name that does not exist is an ordinary answer and not an error, so the callback must stay
  // silent for the tests in this block.
  EXPECT_EQ(server->TableExist("zz"), Value(false));
  EXPECT_EQ(server->DBExist(name()), Value(true));
  EXPECT_EQ(server->DBExist("kestrin_no_such_database"), Value(false));
  EXPECT_TRUE(calls.calls().empty());

  // A fresh mark separates the two calls below from the statements above. Empty and undefined
  // names are answered without asking the server.
  const testing::StatementMark before = testing::MarkStatements(connection_id_);
  EXPECT_EQ(server->DBExist(""), Value(false));
  EXPECT_EQ(server->TableExist(Value{}), Value(false));
  EXPECT_TRUE(testing::StatementsOf(connection_id_, before).empty());
}

TEST(QueryIds, CountOnAcrossServerObjectsFromOne) {
  const auto first = std::make_shared<TKestrinSrv>();
  const auto second = std::make_shared<TKestrinSrv>();
  // The counter is shared by all server objects of the process and other tests may have drawn ids
  // already, so only the steps between ids are checked here, not their values.
  const long a = first->GetQueryId().AsInt();
  const long b = second->GetQueryId().AsInt();
  const long c = first->GetQueryId().AsInt();
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);

  // In a process of its own the counter starts undefined, so the first id is 1.
  const testing::ChildResult child = testing::RunInChild([] {
    TKestrinSrv::nQueryId = Value{};
    const auto one = std::make_shared<TKestrinSrv>();
    const auto two = std::make_shared<TKestrinSrv>();
    // The operands of && are evaluated from left to right, so the ids are drawn in the order 1, 2,
    // 3 across the two objects, and the shared counter ends at the last id given out.
    const bool counted = one->GetQueryId() == Value(1) && two->GetQueryId() == Value(2) &&
                         one->GetQueryId() == Value(3) && TKestrinSrv::nQueryId == Value(3);
    // The child has only its exit code to report with: 0 for a correct count, which the parent
    // checks below.
    return counted ? 0 : 1;
  });
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
}

// Query objects registered by hand, each holding a stored result of its own.
class QueryRegister : public ServerStatements {
 protected:
  void SetUp() override {
    ServerStatements::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Connect();
    for (int i = 0; i < 3; ++i) {
      const auto query = std::make_shared<TKestrinQry>();
      // CloseQuery finds a query by this id, so it has to be set before the query is registered.
      query->nQryId = server_->GetQueryId();
      query->oServer = server_;
      // The last argument is the length of the statement in bytes: SELECT 1 has 8.
      ASSERT_EQ(MYSQLQUERY(server_->hMysql, "SELECT 1", 8), Value(0));
      // Storing the result reads all its rows into the client, which leaves the connection free
      // for the statement of the next round.
      query->hResult = MYSQLSTORERESULT(server_->hMysql);
      ASSERT_GT(query->hResult.AsInt(), 0);
      // Kept apart from the query object: closing a query makes its hResult undefined, and the
      // tests still need the old handle to ask whether the result was released.
      results_.push_back(query->hResult);
      EXPECT_EQ(server_->AddQuery(query), Value(query));
      queries_.push_back(query);
    }
  }
  void TearDown() override {
    // The pointer is null after a skipped set-up or after the test that destroys the object.
    // Otherwise the results are released here, before the base class takes the server down.
    if (server_) server_->CloseAllQuery();
    ServerStatements::TearDown();
  }
  // Each stored result holds the one row of SELECT 1, so an answer other than 1 means that the
  // handle no longer refers to it.
  static bool IsLive(const Value& result) { return MYSQLNUMROWS(result) == Value(1); }
  std::vector<Value> Registered() const { return server_->aQueries.Elements(); }

  std::vector<std::shared_ptr<TKestrinQry>> queries_;
  std::vector<Value> results_;
};

TEST_F(QueryRegister, CloseQueryFreesTheResultAndKeepsTheOthersInOrder) {
  server_->CloseQuery(queries_[1]->nQryId);
  EXPECT_TRUE(queries_[1]->hResult.IsUndefined());
  EXPECT_FALSE(IsLive(results_[1]));
  EXPECT_TRUE(IsLive(results_[0]));
  EXPECT_TRUE(IsLive(results_[2]));
  EXPECT_EQ(Registered(), (std::vector<Value>{queries_[0], queries_[2]}));

  // The id is no longer registered, and the next call passes none at all: both must leave the
  // register and the other results alone.
  server_->CloseQuery(queries_[1]->nQryId);
  server_->CloseQuery(Value{});
  EXPECT_EQ(Registered(), (std::vector<Value>{queries_[0], queries_[2]}));
  EXPECT_TRUE(IsLive(results_[0]));
}

TEST_F(QueryRegister, CloseQueryOfAQueryWithoutResultOnlyUnregistersIt) {
  // The result is freed by hand and its handle set to 0, so CloseQuery has nothing to release. It
  // then leaves the 0 as it is, where a real release would make hResult undefined.
  MYSQLFREERESULT(queries_[0]->hResult);
  queries_[0]->hResult = 0;
  server_->CloseQuery(queries_[0]->nQryId);
  EXPECT_EQ(queries_[0]->hResult, Value(0));
  EXPECT_EQ(Registered(), (std::vector<Value>{queries_[1], queries_[2]}));
}

TEST_F(QueryRegister, CloseAllQueryFreesEveryResultAndEmptiesTheRegister) {
  // The queries themselves stay alive in queries_; only their results are released and their
  // entries removed.
  server_->CloseAllQuery();
  EXPECT_TRUE(Registered().empty());
  for (std::size_t i = 0; i < queries_.size(); ++i) {
    EXPECT_TRUE(queries_[i]->hResult.IsUndefined()) << i;
    EXPECT_FALSE(IsLive(results_[i])) << i;
  }
}

TEST_F(QueryRegister, ObjectDestroyedWithoutEndReleasesTheResults) {
  // The queries are still held by the test and refer to the server in oServer. That the results
  // are released all the same shows that this reference does not keep the server object alive.
  server_.reset();
  for (std::size_t i = 0; i < queries_.size(); ++i) {
    EXPECT_TRUE(queries_[i]->hResult.IsUndefined()) << i;
    EXPECT_FALSE(IsLive(results_[i])) << i;
  }
}

TEST_F(ServerStatements, EndEndsEveryRegisteredQuery) {
  const auto& server = Connect();
  server->Execute("INSERT INTO t VALUES (1), (2)");
  std::vector<std::shared_ptr<TKestrinQry>> queries;
  // Query registers each object it returns, in the order of the calls, so entry 0 below is the
  // first one.
  for (int i = 0; i < 3; ++i) queries.push_back(server->Query("SELECT id FROM t"));
  ASSERT_EQ(server->aQueries.Len(), 3u);
  EXPECT_EQ(server->aQueries[0], Value(queries[0]));
  for (const auto& query : queries) EXPECT_GT(query->hResult.AsInt(), 0);

  // End has to close the queries as well as the connection. The test still holds them, so it can
  // see that each result handle has become undefined.
  server->End();
  EXPECT_EQ(server->aQueries.Len(), 0u);
  for (const auto& query : queries) EXPECT_TRUE(query->hResult.IsUndefined());
  // A second End finds an empty register and handle 0, and changes nothing.
  server->End();
  EXPECT_EQ(server->hMysql, Value(0));
}

}  // namespace
}  // namespace kestrin
