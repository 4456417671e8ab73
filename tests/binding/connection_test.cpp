// Connections of the native layer against the private test server: opening, failing, error
// reports, transactions, listings, and handles that are not live.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrin/native.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::Connection;
using testing::ScratchDatabase;

// The status calls answer 0 for success, so anything else counts as a failure.
bool Failed(const Value& status) {
  return status.AsInt() != 0;
}

// A refused login still yields a positive handle, because the error number and text are read
// through it. Such a handle has to be closed like a working one.
TEST(Connect, WrongPasswordGivesAHandleCarryingTheAccessDeniedError) {
  KESTRIN_REQUIRE_SERVER();
  const testing::TestServer server = testing::ConfiguredServer();
  // Adding a suffix makes the password differ from the configured one, whatever that is.
  const Value handle =
      MYSQLCONNECT(server.host, server.user, server.password + "-wrong", server.port);
  ASSERT_GT(handle.AsInt(), 0);
  EXPECT_EQ(MYSQLGETERRNO(handle).AsInt(), 1045);
  EXPECT_NE(MYSQLERROR(handle).Text().find("Access denied for user '" + server.user + "'"),
            std::string::npos)
      << MYSQLERROR(handle).Text();
  MYSQLCLOSE(handle);
}

TEST(Connect, OpensTheNamedDatabaseWithUtf8mb4AndNoError) {
  KESTRIN_REQUIRE_SERVER();
  // Declared before the connection and therefore destroyed after it, so the database outlives its
  // user.
  const ScratchDatabase database;
  const Connection connection(database.name());
  ASSERT_TRUE(connection.ok()) << connection.error();
  EXPECT_EQ(MYSQLGETERRNO(connection.handle()).AsInt(), 0);
  EXPECT_EQ(MYSQLERROR(connection.handle()).Text(), "");
  EXPECT_EQ(MYSQLPING(connection.handle()).AsInt(), 0);
  // Asks the server itself, so the check covers what the session really uses and not just what the
  // connect call was told.
  const testing::Rows rows = connection.Run("SELECT DATABASE(), @@character_set_connection");
  EXPECT_EQ(rows, (testing::Rows{{database.name(), "utf8mb4"}}));
}

TEST(Connect, FourByteCharacterIsStoredAndReadBackUnchanged) {
  KESTRIN_REQUIRE_SERVER();
  const ScratchDatabase database;
  const Connection connection(database.name());
  ASSERT_TRUE(connection.ok()) << connection.error();
  // Both characters take four bytes in UTF-8. A character set limited to three bytes per character
  // could not carry them, so a wrong setting on the connection would show up here.
  const std::string text = "bird \xF0\x9F\x90\xA6 and \xF0\x9D\x84\x9E";  // U+1F426, U+1D11E
  // The column names its character set so that the outcome does not hang on the server's default.
  connection.Run("CREATE TABLE t (c VARCHAR(20) CHARACTER SET utf8mb4)");
  connection.Run("INSERT INTO t VALUES ('" + MYSQLESCAPE(text, connection.handle()).Text() + "')");
  EXPECT_EQ(connection.Run("SELECT c FROM t"), (testing::Rows{{text}}));
}

TEST(Connect, SelectDbSwitchesAndReportsAnUnknownDatabase) {
  KESTRIN_REQUIRE_SERVER();
  const ScratchDatabase database;
  const Connection connection;
  ASSERT_TRUE(connection.ok()) << connection.error();
  EXPECT_EQ(MYSQLSELECTDB(connection.handle(), database.name()).AsInt(), 0);
  EXPECT_EQ(connection.Run("SELECT DATABASE()"), (testing::Rows{{database.name()}}));
  // The suffix is added to the scratch name to get a database that should not exist; error 1049
  // below is the server's "unknown database".
  EXPECT_NE(MYSQLSELECTDB(connection.handle(), database.name() + "_missing").AsInt(), 0);
  EXPECT_EQ(MYSQLGETERRNO(connection.handle()).AsInt(), 1049);
}

TEST(Connect, RollbackUndoesAndCommitKeepsTheTransaction) {
  KESTRIN_REQUIRE_SERVER();
  const ScratchDatabase database;
  const Connection connection(database.name());
  ASSERT_TRUE(connection.ok()) << connection.error();
  // The engine is named because rollback needs a transactional one; in a table without
  // transactions row 1 would stay.
  connection.Run("CREATE TABLE t (n INT) ENGINE=InnoDB");
  // With autocommit on, each INSERT would be committed at once and there would be nothing left to
  // roll back.
  connection.Run("SET autocommit = 0");
  connection.Run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(MYSQLROLLBACK(connection.handle()).AsInt(), 0);
  connection.Run("INSERT INTO t VALUES (2)");
  EXPECT_EQ(MYSQLCOMMIT(connection.handle()).AsInt(), 0);
  // Reads through RunAdmin and not through `connection`, which would see its own row even if the
  // commit had not happened. Only 2 may remain, since 1 was rolled back.
  EXPECT_EQ(testing::RunAdmin("SELECT n FROM t", database.name()), (testing::Rows{{"2"}}));
}

TEST(Listings, TablesMatchThePatternOnceEachInTheServersOrder) {
  KESTRIN_REQUIRE_SERVER();
  const ScratchDatabase database;
  const Connection connection(database.name());
  ASSERT_TRUE(connection.ok()) << connection.error();
  // Created out of alphabetical order, so the sorted lists expected below cannot come from the
  // order of creation. Two names begin with "al" to give the pattern more than one match.
  for (const char* table : {"beta", "alpha", "alps", "gamma"})
    connection.Run(std::string("CREATE TABLE ") + table + " (n INT)");

  // Turns a listing into plain strings for comparison and checks on the way that each entry has
  // type C. It uses EXPECT because a fatal ASSERT cannot be used in a function that returns a
  // value.
  const auto names = [](const Value& list) {
    std::vector<std::string> texts;
    for (const Value& name : list.Elements()) {
      EXPECT_EQ(name.Type(), 'C');
      texts.push_back(name.Text());
    }
    return texts;
  };
  EXPECT_EQ(names(MYSQLLISTTBLS(connection.handle())),
            (std::vector<std::string>{"alpha", "alps", "beta", "gamma"}));
  EXPECT_EQ(names(MYSQLLISTTBLS(connection.handle(), "al%")),
            (std::vector<std::string>{"alpha", "alps"}));
  EXPECT_EQ(MYSQLLISTTBLS(connection.handle(), "nothing%").Len(), 0u);
  EXPECT_EQ(names(MYSQLLISTDBS(connection.handle(), database.name())),
            (std::vector<std::string>{database.name()}));
}

TEST(Handles, ReleasedHandlesAreNeverHandedOutAgain) {
  KESTRIN_REQUIRE_SERVER();
  const testing::TestServer server = testing::ConfiguredServer();
  const Value first = MYSQLCONNECT(server.host, server.user, server.password, server.port);
  // Closed before the second connection opens, so a layer that reused free numbers would hand out
  // this one again.
  MYSQLCLOSE(first);
  const Connection second;
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(second.handle().AsInt(), first.AsInt());
  EXPECT_NE(MYSQLPING(first).AsInt(), 0);  // the old number still names nothing
  EXPECT_EQ(MYSQLPING(second.handle()).AsInt(), 0);
}

// Every call on a handle that is not live answers as for handle 0 and never reaches the client
// library (which would crash on a dangling or made-up object).
TEST(Handles, HandlesThatAreNotLiveBehaveLikeZero) {
  KESTRIN_REQUIRE_SERVER();
  Value released_connection, released_result;
  {
    // The inner scope ends the Connection while its number lives on in `released_connection`,
    // which gives the "released" row of the table a number that was once live.
    const Connection connection;
    ASSERT_TRUE(connection.ok()) << connection.error();
    released_connection = connection.handle();
    ASSERT_FALSE(Failed(MYSQLQUERY(connection.handle(), "SELECT 1")));
    released_result = MYSQLSTORERESULT(connection.handle());
    // The result must have been live before it is freed, or the "released" case would only repeat
    // the "zero" case.
    ASSERT_GT(released_result.AsInt(), 0);
    MYSQLFREERESULT(released_result);
  }
  // Each row pairs a bad connection handle with a bad result handle. The text "1" looks like a
  // plausible number but has the wrong type.
  const struct {
    const char* name;
    Value connection;
    Value result;
  } handles[] = {
      {.name = "zero", .connection = Value(0), .result = Value(0)},
      {.name = "undefined", .connection = Value{}, .result = Value{}},
      {.name = "text", .connection = Value("1"), .result = Value("1")},
      {.name = "negative", .connection = Value(-1), .result = Value(-1)},
      {.name = "made up", .connection = Value(987654321), .result = Value(987654321)},
      {.name = "released", .connection = released_connection, .result = released_result},
  };
  for (const auto& handle : handles) {
    SCOPED_TRACE(handle.name);
    const Value& h = handle.connection;
    const Value& r = handle.result;
    // Calls that report a status answer 1, those that give a handle or a count answer 0, and the
    // listings are empty.
    EXPECT_EQ(MYSQLPING(h).AsInt(), 1);
    EXPECT_EQ(MYSQLQUERY(h, "SELECT 1", 8).AsInt(), 1);
    EXPECT_EQ(MYSQLSELECTDB(h, "mysql").AsInt(), 1);
    EXPECT_EQ(MYSQLCOMMIT(h).AsInt(), 1);
    EXPECT_EQ(MYSQLROLLBACK(h).AsInt(), 1);
    EXPECT_EQ(MYSQLSTORERESULT(h).AsInt(), 0);
    EXPECT_EQ(MYSQLFIELDCOUNT(h).AsInt(), 0);
    EXPECT_EQ(MYSQLLISTFIELDS(h, "user").AsInt(), 0);
    EXPECT_EQ(MYSQLLISTDBS(h).Len(), 0u);
    EXPECT_EQ(MYSQLLISTTBLS(h).Len(), 0u);
    EXPECT_NE(MYSQLGETERRNO(h).AsInt(), 0);
    // `rfind` with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(MYSQLERROR(h).Text().rfind("no connection", 0), 0u) << MYSQLERROR(h).Text();
    // Escaping still works without a live connection, in the same form as VAL2ESCAPE.
    EXPECT_EQ(MYSQLESCAPE("a'b", h).Text(), "a\\'b");
    MYSQLCLOSE(h);

    EXPECT_EQ(MYSQLNUMROWS(r).AsInt(), 0);
    EXPECT_EQ(MYSQLRESULTSTRUCTURE(r).Len(), 0u);
    EXPECT_EQ(MYSQLFETCHROW(r).Len(), 0u);
    // With a field count the row has that many cells even though there is no result, and each is
    // undefined. Without one, as above, it is empty.
    const Value row = MYSQLFETCHROW(r, 3);
    ASSERT_EQ(row.Len(), 3u);
    for (const Value& cell : row.Elements()) EXPECT_TRUE(cell.IsUndefined());
    // These two calls have no answer to check; the test is that they return.
    MYSQLDATASEEK(r, 0);
    MYSQLFREERESULT(r);
  }
}

// Needs no server, as nothing is connected. Since a failed start leaves no handle, its error is
// read through handle 0.
TEST(EmbeddedUnavailable, ThisBuildGivesZeroAndSaysWhy) {
  EXPECT_EQ(MYSQLEMBEDDED(Value{}, Value::MakeArray()).AsInt(), 0);
  EXPECT_NE(MYSQLGETERRNO(0).AsInt(), 0);
  EXPECT_NE(MYSQLERROR(0).Text().find("no embedded server"), std::string::npos)
      << MYSQLERROR(0).Text();
}

}  // namespace
}  // namespace kestrin
