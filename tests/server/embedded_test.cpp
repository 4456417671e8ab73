// The server object on the embedded server. The embedded server starts once per process, so the
// case runs in a child process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "kestrin/prepared.hpp"
#include "kestrin/server.hpp"
#include "kestrin/stream.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/server_support.hpp"

namespace kestrin {
namespace {

// Counts the checks that failed inside the child and names them on standard error.
class ChildChecks {
 public:
  // A failed check does not stop the child. The checks after it still run, so a caller that needs
  // a pointer has to test it itself and exit.
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    std::cerr << "check failed: " << what << std::endl;
    ++failures_;
  }
  // The exit code is all the parent compares, so any number of failures becomes 1 and only a run
  // without failures gives 0.
  int status() const { return failures_ == 0 ? 0 : 1; }

 private:
  int failures_ = 0;
};

// Runs `body` in a child process whose embedded server keeps its data in a temporary directory
// of its own, removed afterwards; `body` ends the child with std::exit(checks.status()).
void ExpectChildPasses(const std::function<void(ChildChecks&)>& body) {
  // mkdtemp replaces the six X characters in place, so the string must be writable and must end
  // with them.
  std::string temporary = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(temporary.data()), nullptr);
  // The checks are made inside the child, since counts kept there do not reach the parent. The
  // parent sees the result through the child's exit status.
  const testing::ChildResult child = testing::RunInChild([&]() -> int {
    ChildChecks checks;
    // This must come before `body` starts the server. The change stays in the child's own
    // environment.
    setenv("TMPDIR", temporary.c_str(), 1);  // the embedded server's private data directory
    body(checks);
    return checks.status();
  });
  // The overload with an error code does not throw, so a failed removal cannot hide the child's
  // result. Removing before the expectation cleans up after a failed child too.
  std::error_code ignored;
  std::filesystem::remove_all(temporary, ignored);
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
}

// Two server objects share the one embedded server of the process: the first creates the database
// that the second then opens by name, so their order matters.
TEST(ServerEmbedded, ConnectsKeepsItsDatabaseAndNeverReconnects) {
  ExpectChildPasses([](ChildChecks& checks) {
    const testing::ErrorCalls calls;
    const auto first =
        std::make_shared<TKestrinSrv>()->Embedded(Value{}, Value{}, Value{}, calls.Callback());
    checks.Expect(first->hMysql.AsInt() > 0 && first->lError == Value(false),
                  "started: " + first->ErrorTxt().Text());
    checks.Expect(first->lReConnect == Value(false), "lReConnect is false");
    checks.Expect(first->Execute("CREATE DATABASE school") == Value(true), "create database");

    const auto second =
        std::make_shared<TKestrinSrv>()->Embedded("school", Value{}, Value{}, calls.Callback());
    checks.Expect(second->cDBName == Value("school"), "the database is kept");
    checks.Expect(second->Execute("CREATE TABLE t (n INT)") == Value(true), "in that database");
    checks.Expect(second->TableExist("t") == Value(true), "table listed");

    // 2006 is the client library's "server has gone away". Passing it to CheckError directly plays
    // a lost connection while the real one still works, and an unchanged handle shows that no new
    // connection took its place.
    const Value handle = second->hMysql;
    second->CheckError(2006);
    // Both objects report into `calls`, so a size of exactly 1 also proves that none of the
    // earlier steps reported an error. The size is tested first so that the index is valid.
    checks.Expect(calls.calls().size() == 1 && calls.calls()[0].nError == Value(2006),
                  "a lost connection is reported");
    checks.Expect(second->hMysql == handle, "and not replaced");
    second->End();
    first->End();
    checks.Expect(second->hMysql == Value(0) && first->hMysql == Value(0), "ended");
    // std::exit does not destroy local objects, so the shared pointers are not released here; the
    // End calls above have to come first.
    std::exit(checks.status());  // the exit handlers end the embedded server
  });
}

TEST(ServerEmbedded, PreparedStatementsRunRowByRowWhereNoBulkExists) {
  ExpectChildPasses([](ChildChecks& checks) {
    const testing::ErrorCalls calls;
    const auto server =
        std::make_shared<TKestrinSrv>()->Embedded(Value{}, Value{}, Value{}, calls.Callback());
    checks.Expect(server->Execute("CREATE DATABASE p") == Value(true), "create database");
    checks.Expect(server->SelectDB("p") == Value(true), "select it");
    checks.Expect(server->Execute("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20), "
                                  "amount DECIMAL(30,10), day DATE)") == Value(true),
                  "create table");
    const auto insert = server->Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
    checks.Expect(insert != nullptr, "prepared");
    // Expect only records the failure, so without this exit the next lines would use a null
    // pointer.
    if (!insert) std::exit(checks.status());
    // Row 1 has non-ASCII text, a leap day and a number that fills DECIMAL(30,10), 20 digits
    // before the point and 10 after, more than a double can hold. Row 2 is NULL except for its
    // key, and row 3 has an empty text and an empty date.
    const Value rows = Value::MakeArray(
        {Value{1, "\xC3\xA9t\xC3\xA9", Number::Parse("12345678901234567890.0123456789"),
               Date::FromYmd(2024, 2, 29)},
         Value{2, Value::Null(), Value::Null(), Value::Null()}, Value{3, "", -1, Date{}}});
    checks.Expect(insert->ExecuteBulk(rows) == Value(true), "bulk");
    checks.Expect(insert->AffectedRows() == Value(3), "3 rows written");
    // Row 3 already exists from the bulk above, so the primary key rejects this one with error
    // 1062.
    checks.Expect(
        insert->ExecuteBulk(Value::MakeArray({Value{3, "again", 0, Date{}}})) == Value(false),
        "a duplicate fails");
    checks.Expect(calls.calls().size() == 1 && calls.calls()[0].nError == Value(1062),
                  "and is reported");

    const auto select = server->Prepare("SELECT name, amount, day FROM t WHERE id = ?");
    const auto stream = select ? select->Stream({1}) : nullptr;
    checks.Expect(stream && stream->Next(), "a row");
    if (!stream) std::exit(checks.status());
    // Fields count from 1 in the order of the SELECT list, so 1 is name, not id.
    checks.Expect(stream->FieldRaw(1) == Value("\xC3\xA9t\xC3\xA9"), "the text");
    checks.Expect(stream->FieldRaw(2).Num().Digits() == "12345678901234567890.0123456789",
                  "every digit");
    checks.Expect(stream->FieldRaw(3) == Value(Date::FromYmd(2024, 2, 29)), "the date");
    // The id is the primary key, so a second Next must find the end of the result.
    checks.Expect(!stream->Next(), "one row");
    server->End();
    std::exit(checks.status());  // the exit handlers end the embedded server
  });
}

}  // namespace
}  // namespace kestrin
