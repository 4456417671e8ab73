// The server object's lifecycle and its error check, against the private test server.
#include "kestrin/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCall;
using testing::ErrorCalls;
using testing::NewServer;
using testing::RecordedErrors;

// The server notices a closed client a moment after the close, so this waits a little for it.
bool ConnectionStaysOpen(long connection_id) {
  // Up to 200 checks 10 ms apart, so a connection that really stays open costs at least two
  // seconds before the answer is true, while a closed one is noticed within a check or two of its
  // leaving the list.
  for (int tries = 0; tries < 200; ++tries) {
    // COUNT(*) gives one row whether or not the id is listed, so both at(0) calls find a cell; the
    // text 0 means the connection is gone.
    if (testing::RunAdmin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                          std::to_string(connection_id))
            .at(0)
            .at(0) == "0") {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Compares one recorded call with the four arguments bOnError receives: server object, number,
// internal flag, extra value. The recorder leaves a missing argument undefined, so only the count
// of 4 tells an undefined extra from one that was not passed. The server is compared by address,
// so the call must name this very object.
void ExpectCall(const ErrorCall& call, const TKestrinSrv& server, long number, bool internal,
                const Value& extra) {
  EXPECT_EQ(call.argument_count, 4);
  EXPECT_EQ(call.server, &server);
  EXPECT_EQ(call.nError, Value(number)) << "got " << call.nError.AsInt();
  EXPECT_EQ(call.lInternal, Value(internal));
  EXPECT_EQ(call.cExtra, extra) << "extra of type " << call.cExtra.Type();
}

TEST(ServerNew, ConnectsWithTheGivenSettings) {
  KESTRIN_REQUIRE_SERVER();
  const testing::ScratchDatabase database;
  const auto server = NewServer(database.name());
  EXPECT_EQ(server->lError, Value(false));
  EXPECT_EQ(server->lReConnect, Value(true));
  EXPECT_EQ(server->nInternalError, Value(0));
  EXPECT_EQ(server->cDBName, Value(database.name()));
  EXPECT_TRUE(server->aQueries.IsArray());
  EXPECT_EQ(server->aQueries.Len(), 0u);
  // A handle above 0 marks an open connection; failed connects and End leave 0 here. The assertion
  // stops the test before Ping would use a handle that was not opened.
  ASSERT_GT(server->hMysql.AsInt(), 0);
  EXPECT_EQ(server->Ping(), Value(true));
  server->End();
}

// A refused login still gives back an object. The failure is reported exactly once, with the
// server's number 1045 (access denied), and the object is left as End would leave it, with handle
// 0, so no End call follows.
TEST(ServerNew, WrongPasswordCallsBackAndLeavesTheObjectEnded) {
  KESTRIN_REQUIRE_SERVER();
  const testing::TestServer settings = testing::ConfiguredServer();
  const ErrorCalls calls;
  const auto server = std::make_shared<TKestrinSrv>()->New(
      settings.host, settings.user, settings.password + "-wrong", settings.port, Value{}, Value{},
      calls.Callback());
  ASSERT_EQ(calls.calls().size(), 1u);
  ExpectCall(calls.calls()[0], *server, 1045, false, Value{});
  EXPECT_EQ(server->lError, Value(true));
  EXPECT_EQ(server->hMysql, Value(0));
  // The server's message belonged to the connection handle, so once the handle is 0 the text is
  // empty even though the login has just failed.
  EXPECT_EQ(server->ErrorTxt(), Value(""));
}

TEST(ServerNew, WrongPasswordWithoutCallbackRaisesTheMySqlRecord) {
  KESTRIN_REQUIRE_SERVER();
  const testing::TestServer settings = testing::ConfiguredServer();
  // The expected text comes from a native connect with the same wrong password, because the
  // server's wording names the user and the client's host and so differs between machines. A
  // failed connect still yields a handle that holds the error, and that handle has to be closed.
  const Value probe =
      MYSQLCONNECT(settings.host, settings.user, settings.password + "-wrong", settings.port);
  const std::string server_text = MYSQLERROR(probe).Text();
  MYSQLCLOSE(probe);

  // The recorder must be in place before New, since the error is raised inside it. Its handler
  // returns normally, so New goes on and hands back an object that can be examined.
  const RecordedErrors errors;
  const auto server = std::make_shared<TKestrinSrv>()->New(
      settings.host, settings.user, settings.password + "-wrong", settings.port);
  ASSERT_EQ(errors.records().size(), 1u);
  const ErrorRecord& record = errors.records()[0];
  EXPECT_EQ(record.SUBSYSTEM, Value("MYSQL"));
  EXPECT_EQ(record.SUBCODE, Value(1045));
  EXPECT_EQ(record.SEVERITY, Value(2));
  // A space separates the server's text from the extra text. There is no extra text here, so the
  // description ends in that space.
  EXPECT_EQ(record.DESCRIPTION, Value(server_text + " "));
  EXPECT_EQ(record.OPERATION, Value(""));
  EXPECT_EQ(record.FILENAME, Value(""));
  EXPECT_EQ(record.GENCODE, Value(0));
  EXPECT_EQ(record.OSCODE, Value(0));
  EXPECT_EQ(record.CANRETRY, Value(false));
  EXPECT_EQ(record.CANDEFAULT, Value(false));
  EXPECT_EQ(ErrorMessage(record), "Error MYSQL/1045  " + server_text + " ");
  EXPECT_EQ(server->hMysql, Value(0));
}

// With neither a callback nor a recording handler, the unknown database makes New abandon the
// block. RunProtected then returns false and the assignment to server does not take place, so the
// temporary object is the only owner of the connection and its destructor has to release it.
TEST(ServerNew, AbandonedInAProtectedBlockTheObjectStillReleasesItsConnection) {
  KESTRIN_REQUIRE_SERVER();
  const testing::TestServer settings = testing::ConfiguredServer();
  std::shared_ptr<TKestrinSrv> server;
  const bool completed = RunProtected([&] {
    server =
        std::make_shared<TKestrinSrv>()->New(settings.host, settings.user, settings.password,
                                             settings.port, Value{}, "kestrin_no_such_database");
  });
  EXPECT_FALSE(completed);
  EXPECT_EQ(server, nullptr);  // destroyed while the block unwound; ASan checks the handle
}

TEST(ServerCheckError, InternalCodeGoesToTheCallbackOnceWithItsExtraText) {
  KESTRIN_REQUIRE_SERVER();
  const ErrorCalls calls;
  const auto server = NewServer({}, calls.Callback());
  // The id is read before the mark is taken, because reading it sends a statement of its own that
  // must not count as one sent by Execute.
  const long connection_id = testing::ConnectionId(server->hMysql);
  const testing::StatementMark mark = testing::MarkStatements(connection_id);

  // Text made of whitespace alone counts as empty: the object reports its own code 9006 and the
  // statement log stays empty. Reporting also puts nInternalError back to 0, so the same code is
  // not reported again by a later check.
  EXPECT_EQ(server->Execute("  \t\r\n"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  ExpectCall(calls.calls()[0], *server, 9006, true, Value{});
  EXPECT_EQ(server->nInternalError, Value(0));
  EXPECT_EQ(server->lError, Value(true));
  EXPECT_TRUE(testing::StatementsOf(connection_id, mark).empty());

  // Sets a pending internal code by hand, as a failing method would. With an undefined number,
  // CheckError takes the code from the member and passes the extra text on unchanged.
  server->nInternalError = 9012;
  server->CheckError(Value{}, "the extra text");
  ASSERT_EQ(calls.calls().size(), 2u);
  ExpectCall(calls.calls()[1], *server, 9012, true, "the extra text");

  // After a success nothing is pending, so a CheckError without arguments leaves the count at 2
  // and the flag at false.
  EXPECT_EQ(server->Execute("DO 1"), Value(true));
  server->CheckError();
  EXPECT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(server->lError, Value(false));
  server->End();
}

TEST(ServerCheckError, ServerErrorIsReportedAndAZeroNumberReportsNothing) {
  KESTRIN_REQUIRE_SERVER();
  const testing::ScratchDatabase database;
  const ErrorCalls calls;
  const auto server = NewServer(database.name(), calls.Callback());
  EXPECT_EQ(server->Execute("DELETE FROM no_such_table"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  ExpectCall(calls.calls()[0], *server, 1146, false, Value{});
  EXPECT_EQ(server->lError, Value(true));
  EXPECT_NE(server->ErrorTxt().Text().find("no_such_table"), std::string::npos);

  // An explicit 0 means no error, although the connection still holds 1146 from the DELETE. The
  // argument takes precedence over the connection's state, so nothing is reported and lError is
  // cleared.
  server->CheckError(0);
  EXPECT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(server->lError, Value(false));

  // The flag is raised by hand so that its clearing can be seen: ErrorNo returns the number the
  // connection still holds and resets lError as a side effect.
  server->lError = true;
  EXPECT_EQ(server->ErrorNo(), Value(1146));
  EXPECT_EQ(server->lError, Value(false));
  server->End();
}

TEST(ServerCheckError, WithoutCallbackTheRecordCarriesSubsystemCodeAndText) {
  KESTRIN_REQUIRE_SERVER();
  const testing::ScratchDatabase database;
  const auto server = NewServer(database.name());
  const RecordedErrors errors;
  // The calls up to the next assertion provoke five reports, checked by position below: 1146 from
  // the statement, 1146 again with extra text, 9006 twice, and 9025 with extra text.
  server->Execute("DELETE FROM no_such_table");
  server->CheckError(1146, "extra");
  // The connection still holds the failure, but no native call failed: the internal code is
  // reported.
  server->Execute("");
  // This success clears the 1146 held by the connection, so the two empty statements around it
  // check 9006 both with and without a leftover server error.
  server->Execute("DO 1");
  server->Execute("");
  server->nInternalError = 9025;
  server->CheckError(Value{}, "DELETE FROM t");
  ASSERT_EQ(errors.records().size(), 5u);
  const std::string table_text = "Table '" + database.name() + ".no_such_table' doesn't exist";
  EXPECT_EQ(ErrorMessage(errors.records()[0]), "Error MYSQL/1146  " + table_text + " ");
  EXPECT_EQ(ErrorMessage(errors.records()[1]), "Error MYSQL/1146  " + table_text + " extra");
  EXPECT_EQ(ErrorMessage(errors.records()[2]),
            "Error TKESTRIN/9006  Internal Error: The statement is empty");
  EXPECT_EQ(ErrorMessage(errors.records()[3]),
            "Error TKESTRIN/9006  Internal Error: The statement is empty");
  // An internal code appends its extra text in parentheses, while a server error appends it after
  // a plain space. Without extra text, as in the two 9006 records, the parentheses are left out.
  EXPECT_EQ(ErrorMessage(errors.records()[4]),
            "Error TKESTRIN/9025  Internal Error: A statement failed and the transaction was "
            "rolled back (DELETE FROM t)");
  server->End();
}

TEST(ServerCheckError, LostConnectionIsReportedWhenReconnectingIsOff) {
  KESTRIN_REQUIRE_SERVER();
  const ErrorCalls calls;
  const auto server = NewServer({}, calls.Callback());
  // Must be off before the checks below, since with it on both numbers would be answered by a
  // silent reconnect.
  server->lReConnect = false;
  const Value handle = server->hMysql;
  // The connection is in fact alive: CheckError goes by the number it is given. With reconnecting
  // off it reports 2006 and 2013 like other server errors and keeps the handle, which End can then
  // close.
  server->CheckError(2006);
  server->CheckError(2013);
  ASSERT_EQ(calls.calls().size(), 2u);
  ExpectCall(calls.calls()[0], *server, 2006, false, Value{});
  ExpectCall(calls.calls()[1], *server, 2013, false, Value{});
  EXPECT_EQ(server->hMysql, handle);
  server->End();
}

TEST(ServerCheckError, LostConnectionNumberReconnectsSilently) {
  KESTRIN_REQUIRE_SERVER();
  const ErrorCalls calls;
  const auto server = NewServer({}, calls.Callback());
  // Both numbers run on one object. The second round starts from the connection the first one
  // opened, so the handle and the id are read anew in each round.
  for (const long number : {2006L, 2013L}) {
    const Value handle = server->hMysql;
    const long connection_id = testing::ConnectionId(handle);
    server->CheckError(number);
    EXPECT_TRUE(calls.calls().empty()) << number;
    EXPECT_NE(server->hMysql, handle) << number;
    // The reconnect calls nobody back, yet the flag stays set, so a caller can still see that the
    // checked call had failed. The next successful Execute shows that the new connection works.
    EXPECT_EQ(server->lError, Value(true)) << number;
    EXPECT_EQ(server->Execute("DO 1"), Value(true)) << number;
    // The replaced client object was released, so its connection is closed on the server.
    EXPECT_FALSE(ConnectionStaysOpen(connection_id)) << number;
  }
  server->End();
}

TEST(ServerConnect, TakesUndefinedArgumentsFromTheMembersAndKeepsNothing) {
  KESTRIN_REQUIRE_SERVER();
  const auto server = NewServer();
  // Connect opens a second connection from the settings held in the members and returns its handle
  // without storing it. hMysql stays as it was, and the caller has to close the new handle.
  const Value handle = server->Connect();
  EXPECT_GT(handle.AsInt(), 0);
  EXPECT_NE(handle, server->hMysql);
  EXPECT_EQ(MYSQLGETERRNO(handle), Value(0));
  MYSQLCLOSE(handle);

  // A failed connect also returns a handle, because the error number (1049, unknown database) is
  // read from it, and it needs closing too. Connect leaves the error check to its caller, so
  // lError is still false.
  const Value other =
      server->Connect(Value{}, Value{}, Value{}, Value{}, Value{}, "kestrin_no_such_database");
  EXPECT_EQ(MYSQLGETERRNO(other), Value(1049));
  MYSQLCLOSE(other);
  EXPECT_EQ(server->lError, Value(false));
  server->End();
}

TEST(ServerEnd, ClosesTheConnectionAndASecondEndDoesNothing) {
  KESTRIN_REQUIRE_SERVER();
  const ErrorCalls calls;
  const auto server = NewServer({}, calls.Callback());
  // Read while the connection is open: after End the handle is 0 and the id could no longer be
  // asked for.
  const long connection_id = testing::ConnectionId(server->hMysql);
  server->End();
  EXPECT_EQ(server->hMysql, Value(0));
  EXPECT_FALSE(ConnectionStaysOpen(connection_id));
  EXPECT_EQ(server->ErrorTxt(), Value(""));
  server->End();
  EXPECT_EQ(server->hMysql, Value(0));
  EXPECT_TRUE(calls.calls().empty());

  // An ended object fails harmlessly and says so.
  EXPECT_EQ(server->Ping(), Value(false));
  // The number is only required to be nonzero; the explanation arrives as the extra text.
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_NE(calls.calls()[0].nError, Value(0));
  const std::string not_connected =
      "The server object is not connected: New was not called, or End closed its connection";
  EXPECT_EQ(calls.calls()[0].cExtra, Value(not_connected));

  // Without a callback, the message of the record says it too.
  server->bOnError = Value{};
  const RecordedErrors errors;
  EXPECT_EQ(server->Execute("SELECT 1"), Value(false));
  ASSERT_EQ(errors.records().size(), 1u);
  // Three spaces precede the explanation: two follow the code in every message checked here, and
  // the third separates the extra text from the server's text, which is empty without a
  // connection.
  EXPECT_EQ(ErrorMessage(errors.records()[0]),
            "Error MYSQL/" + errors.records()[0].SUBCODE.Num().Digits() + "   " + not_connected);
}

TEST(ServerEnd, ObjectDestroyedWithoutEndClosesItsConnection) {
  KESTRIN_REQUIRE_SERVER();
  auto server = NewServer();
  const long connection_id = testing::ConnectionId(server->hMysql);
  // The test holds the only pointer, so this runs the destructor, which has to close the
  // connection without help from End.
  server.reset();
  EXPECT_FALSE(ConnectionStaysOpen(connection_id));
}

TEST(ServerPing, LiveConnectionLeavesTheErrorFlagAsItWas) {
  KESTRIN_REQUIRE_SERVER();
  const auto server = NewServer();
  // Raised first because a false flag would look the same whether Ping had cleared it or left it
  // alone.
  server->lError = true;
  EXPECT_EQ(server->Ping(), Value(true));
  EXPECT_EQ(server->lError, Value(true));
  server->End();
}

// Needs no test server, so there is no KESTRIN_REQUIRE_SERVER. The failure takes the same route as
// in New, one callback and handle 0, but reconnecting is off here, whereas New leaves it on.
TEST(ServerEmbedded, WithoutTheEmbeddedServerReportsAndEnds) {
  const ErrorCalls calls;
  const auto server =
      std::make_shared<TKestrinSrv>()->Embedded("school", Value{}, Value{}, calls.Callback());
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_NE(calls.calls()[0].nError, Value(0));
  EXPECT_EQ(server->lError, Value(true));
  EXPECT_EQ(server->hMysql, Value(0));
  EXPECT_EQ(server->lReConnect, Value(false));
}

// The class test ignores case and needs no connection: an object on which New was not called can
// answer it.
TEST(ServerObject, AnswersTheClassTest) {
  const auto server = std::make_shared<TKestrinSrv>();
  EXPECT_TRUE(server->IsKindOf("TKestrinSrv"));
  EXPECT_TRUE(server->IsKindOf("tkestrinsrv"));
  EXPECT_FALSE(server->IsKindOf("TKestrinQry"));
}

}  // namespace
}  // namespace kestrin
