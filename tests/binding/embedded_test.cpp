// The embedded server of the embedded build. It starts once per process, so every case runs in a
// child process of its own; the test process itself never touches the client library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "kestrin/native.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ChildResult;
using testing::RunInChild;

// Checks inside a child: a failed one is written to standard error, and the child's exit status
// says whether any failed.
class ChildChecks {
 public:
  // Hands `ok` back so that a caller can leave the child when later steps depend on this one.
  // Other failures are only counted, and the remaining checks still run.
  bool Expect(bool ok, const std::string& what) {
    if (!ok) {
      std::cerr << "check failed: " << what << std::endl;
      ++failures_;
    }
    return ok;
  }
  // Becomes the exit status of the child, where 0 means that no check failed.
  int status() const { return failures_ == 0 ? 0 : 1; }

 private:
  int failures_ = 0;
};

// A directory of its own under the system's temporary directory, removed again.
class ScratchDirectory {
 public:
  // `mkdtemp` writes the chosen name over the six X characters in `pattern`. If it fails, `path_`
  // stays empty and the destructor has nothing to remove.
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDirectory() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory when it went away, while the other object still used
  // it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The first entry takes the place of a program name. Privilege checks are off because a new data
// directory has no grant tables, and Aria is the default engine because InnoDB is skipped.
Value ServerOptions(const std::filesystem::path& data_directory) {
  return {"kestrin-embedded-test", "--datadir=" + data_directory.string(), "--skip-innodb",
          "--default-storage-engine=Aria", "--skip-grant-tables"};
}

// Runs one statement and gives the first column of the first row ("" without a result set).
std::string Scalar(const Value& handle, const std::string& sql, ChildChecks& checks) {
  // A failing statement counts as a failed check, so statements that are meant to fail must call
  // MYSQLQUERY directly.
  if (!checks.Expect(MYSQLQUERY(handle, sql, sql.size()).AsInt() == 0,
                     sql + ": " + MYSQLERROR(handle).Text()))
    return "";
  const Value result = MYSQLSTORERESULT(handle);
  // No result handle means the statement produced no rows to read, as with CREATE or INSERT.
  if (result.AsInt() == 0) return "";
  const Value row = MYSQLFETCHROW(result);
  // Freed before the row is used, which relies on the row not pointing into the result.
  MYSQLFREERESULT(result);
  return row.Len() > 0 ? row[0].Text() : "";
}

// The child reports through its exit status alone, so its description is added to the failure
// message.
void ExpectChildPassed(const ChildResult& child) {
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
}

// The steps build on each other: start the server, create and select a database, fill a table,
// then open a second connection and close the first. One child runs them all because the server
// can start only once per process.
TEST(Embedded, StartsRunsStatementsAndOpensASecondConnection) {
  ExpectChildPassed(RunInChild([] {
    ChildChecks checks;
    const ScratchDirectory data;
    const Value first = MYSQLEMBEDDED(Value{}, ServerOptions(data.path()), {"kestrin"});
    // The reason is read through handle 0, since a failed start gives no handle to ask. Nothing
    // below can work without the server, so the child stops.
    if (!checks.Expect(first.AsInt() > 0, "start: " + MYSQLERROR(0).Text())) return 1;

    const std::string bird = "\xF0\x9F\x90\xA6";
    Scalar(first, "CREATE DATABASE school", checks);
    checks.Expect(MYSQLSELECTDB(first, "nosuch").AsInt() == 1, "unknown database fails");
    checks.Expect(MYSQLGETERRNO(first).AsInt() == 1049, "unknown database reports 1049");
    checks.Expect(MYSQLSELECTDB(first, "school").AsInt() == 0, "select db");
    Scalar(first, "CREATE TABLE pupil (name VARCHAR(20) DEFAULT 'x')", checks);
    const Value listing = MYSQLLISTFIELDS(first, "pupil");
    // The structure is taken before the result behind it is freed.
    const Value listed = MYSQLRESULTSTRUCTURE(listing);
    MYSQLFREERESULT(listing);
    // The length test comes first so that an empty listing fails the check without being indexed.
    // Cell 0 is the name, 2 the default and 4 the width, 20 as declared.
    checks.Expect(listed.Len() == 1 && listed[0][0].Text() == "name" &&
                      listed[0][2].Text() == "x" && listed[0][4].AsInt() == 20,
                  "column listing with default and width");
    Scalar(first, "INSERT INTO pupil VALUES ('" + MYSQLESCAPE(bird, first).Text() + "')", checks);
    checks.Expect(Scalar(first, "SELECT name FROM pupil", checks) == bird, "4-byte character");
    checks.Expect(Scalar(first, "SELECT @@character_set_connection", checks) == "utf8mb4",
                  "character set");

    // Called directly because Scalar would record the expected error as a failure.
    checks.Expect(MYSQLQUERY(first, "SELECT * FROM nosuch").AsInt() != 0, "missing table fails");
    checks.Expect(MYSQLGETERRNO(first).AsInt() == 1146, "error number 1146");
    checks.Expect(MYSQLERROR(first).Text() == "Table 'school.nosuch' doesn't exist",
                  "English error text, got: " + MYSQLERROR(first).Text());

    // Passes no options, as the server is already running and this only adds a connection to it.
    const Value second = MYSQLEMBEDDED("school");
    checks.Expect(second.AsInt() > 0 && second.AsInt() != first.AsInt(),
                  "second connection: " + MYSQLERROR(0).Text());
    // Closing the first connection must not end the server while the second is open, which the
    // next read proves.
    MYSQLCLOSE(first);
    checks.Expect(Scalar(second, "SELECT name FROM pupil", checks) == bird,
                  "second connection reads the data after the first closed");
    MYSQLCLOSE(second);
    return checks.status();
  }));
}

TEST(Embedded, WithoutOptionsUsesAPrivateDataDirectoryRemovedAtExit) {
  // Created by the parent, so it is still there to be inspected after the child has exited.
  const ScratchDirectory temporary;
  ASSERT_FALSE(temporary.path().empty());
  ExpectChildPassed(RunInChild([&] {
    ChildChecks checks;
    // Set before the start, because the private directory is created under TMPDIR at that point.
    // Setting it in the child leaves the environment of the test process alone.
    setenv("TMPDIR", temporary.path().c_str(), 1);
    const Value handle = MYSQLEMBEDDED();
    if (!checks.Expect(handle.AsInt() > 0, "start: " + MYSQLERROR(0).Text())) return 1;
    const std::string data_directory = Scalar(handle, "SELECT @@datadir", checks);
    // A match at position 0 means the path begins with the parent's scratch directory.
    checks.Expect(data_directory.rfind(temporary.path().string() + "/kestrin-embedded-", 0) == 0,
                  "private data directory, got " + data_directory);
    Scalar(handle, "CREATE DATABASE scratch", checks);
    Scalar(handle, "CREATE TABLE scratch.t (n INT)", checks);
    std::exit(checks.status());  // runs the exit handlers, which end the server
  }));
  // Looks only after the child has ended, when its exit handlers should have removed the private
  // directory with the database in it.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(Embedded, RemoteConnectionsWorkBesideThePrivateServer) {
  if (!testing::ServerConfigured()) GTEST_SKIP() << "no test server configured";
  ExpectChildPassed(RunInChild([] {
    ChildChecks checks;
    // Opened before the embedded connection, so the library is first started by an ordinary
    // connect.
    const testing::Connection remote;
    if (!checks.Expect(remote.ok(), "remote connection: " + remote.error())) return 1;
    // The port tells the two servers apart: it must be the one configured for the test server.
    checks.Expect(Scalar(remote.handle(), "SELECT @@port", checks) ==
                      std::to_string(testing::ConfiguredServer().port),
                  "talks to the test server");
    // The library was started with a private server: an embedded connection goes there.
    const Value embedded = MYSQLEMBEDDED();
    checks.Expect(embedded.AsInt() > 0, "embedded connection: " + MYSQLERROR(0).Text());
    checks.Expect(
        Scalar(embedded, "SELECT @@datadir", checks).find("kestrin-embedded-") != std::string::npos,
        "embedded connection uses the private data directory");
    MYSQLCLOSE(embedded);
    std::exit(checks.status());  // runs the exit handlers, which remove the private directory
  }));
}

// Here no other connection is open when the connect fails, so the server ends with it. The next
// test covers the opposite case.
TEST(Embedded, FailedConnectEndsTheServerAndEveryLaterCallGivesZero) {
  ExpectChildPassed(RunInChild([] {
    ChildChecks checks;
    const ScratchDirectory data;
    checks.Expect(MYSQLEMBEDDED("nosuch", ServerOptions(data.path())).AsInt() == 0,
                  "unknown database gives 0");
    checks.Expect(MYSQLERROR(0).Text().find("Unknown database 'nosuch'") != std::string::npos,
                  "reason, got: " + MYSQLERROR(0).Text());
    checks.Expect(MYSQLGETERRNO(0).AsInt() != 0, "error number");
    // Tried twice to show that the refusal lasts and that its reason stays the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
      checks.Expect(MYSQLEMBEDDED().AsInt() == 0, "later start gives 0");
      checks.Expect(MYSQLERROR(0).Text().find("has ended") != std::string::npos,
                    "ended, got: " + MYSQLERROR(0).Text());
    }
    // An ordinary connection is refused as well, as the client library has ended together with the
    // server.
    checks.Expect(MYSQLCONNECT("127.0.0.1", "nobody").AsInt() == 0, "no client calls any more");
    checks.Expect(VAL2ESCAPE("it's").Text() == "it\\'s", "escaping needs no server");
    return checks.status();
  }));
}

// The same failed connect as in the test before, but `open` still uses the server, so it has to
// keep running.
TEST(Embedded, FailedConnectKeepsTheServerForAnOpenConnection) {
  ExpectChildPassed(RunInChild([] {
    ChildChecks checks;
    const ScratchDirectory data;
    const Value open = MYSQLEMBEDDED(Value{}, ServerOptions(data.path()));
    if (!checks.Expect(open.AsInt() > 0, "start: " + MYSQLERROR(0).Text())) return 1;
    checks.Expect(MYSQLEMBEDDED("nosuch").AsInt() == 0, "unknown database gives 0");
    // A computed value shows that the server still executes statements and has not merely kept the
    // handle.
    checks.Expect(Scalar(open, "SELECT 6 * 7", checks) == "42", "open connection still works");
    const Value another = MYSQLEMBEDDED("");
    checks.Expect(another.AsInt() > 0, "server still running, an empty name chooses no database: " +
                                           MYSQLERROR(0).Text());
    MYSQLCLOSE(another);
    MYSQLCLOSE(open);
    return checks.status();
  }));
}

}  // namespace
}  // namespace kestrin
