// MYSEEK: the in-memory search over a stored result, against rows read from the test server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrin/native.hpp"
#include "tests/support/binding_fixture.hpp"

namespace kestrin {
namespace {

using testing::ScratchConnection;

class Seek : public ScratchConnection {
 protected:
  void SetUp() override {
    ScratchConnection::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Row 4 holds a zero byte inside its name; the note of row 2 is NULL.
    connection().Run("CREATE TABLE people (id INT, name VARBINARY(20), note VARCHAR(20))");
    connection().Run(
        "INSERT INTO people VALUES (1, 'Jones', 'abc'), (2, 'SMITH', NULL), (3, 'Smithers', "
        "'xyz'), "
        "(4, CONCAT('Ab', CHAR(0), 'cd'), ''), (5, '\xC3\x89mile', 'e')");
    const std::string select = "SELECT name, note FROM people ORDER BY id";
    ASSERT_EQ(MYSQLQUERY(connection().handle(), select, select.size()).AsInt(), 0)
        << connection().error();
    result_ = MYSQLSTORERESULT(connection().handle());
    ASSERT_GT(result_.AsInt(), 0) << connection().error();
  }
  void TearDown() override {
    MYSQLFREERESULT(result_);
    ScratchConnection::TearDown();
  }

  Value result_;
};

TEST_F(Seek, FindsTheFirstMatchingRowOfTheRange) {
  struct Case {
    const char* name;
    Value field;
    Value search;
    Value start;
    Value end;
    bool soft;
    std::int64_t expected;
  };
  const std::string zero_inside("Ab\0zz", 5);
  const Case cases[] = {
      {"exact ignores ASCII letter case", 1, "smith", {}, {}, false, 2},
      {"exact matches a value that starts the search text", 1, "Smithersons", {}, {}, false, 2},
      {"exact needs the whole value", 1, "Smi", {}, {}, false, 0},
      {"soft matches a value starting with the search", 1, "Smi", {}, {}, true, 2},
      {"soft needs the whole search text", 1, "smithe", {}, {}, true, 3},
      {"soft with an empty search matches row 1", 1, "", {}, {}, true, 1},
      {"other bytes must be identical", 1, "\xC3\xA9mile", {}, {}, false, 0},
      {"multi-byte text matches itself", 1, "\xC3\x89mile", {}, {}, false, 5},
      {"a zero byte in both ends the comparison", 1, zero_inside, {}, {}, true, 4},
      {"start skips earlier rows", 1, "smi", 3, {}, true, 3},
      {"end stops the scan", 1, "smi", {}, 1, true, 0},
      {"end beyond the rows scans to the last", 1, "\xC3\x89mile", 2, 99, false, 5},
      {"start before row 1 starts at row 1", 1, "jones", -4, {}, false, 1},
      {"start after end scans nothing", 1, "jones", 2, 1, false, 0},
      {"start beyond the rows finds nothing", 1, "", 9, {}, true, 0},
      {"NULL matches every search in exact mode", 2, "nothing like it", {}, {}, false, 2},
      {"NULL matches no non-empty search in soft mode", 2, "nothing", {}, {}, true, 0},
      {"NULL matches the empty search in soft mode", 2, "", 2, {}, true, 2},
      {"field 0 finds nothing", 0, "", {}, {}, true, 0},
      {"field past the columns finds nothing", 3, "", {}, {}, true, 0},
      {"negative field finds nothing", -1, "", {}, {}, true, 0},
      {"a field that is not a number finds nothing", "name", "", {}, {}, true, 0},
      {"a search that is not text finds nothing", 1, 5, {}, {}, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MYSEEK(result_, c.field, c.search, c.start, c.end, c.soft).AsInt(), c.expected)
        << c.name;
  }
}

TEST_F(Seek, HandlesThatNameNoResultFindNothing) {
  EXPECT_EQ(MYSEEK(0, 1, "", {}, {}, true).AsInt(), 0);
  EXPECT_EQ(MYSEEK(Value{}, 1, "", {}, {}, true).AsInt(), 0);
  EXPECT_EQ(MYSEEK(result_.AsInt() + 1000, 1, "", {}, {}, true).AsInt(), 0);
  const Value freed = result_;
  MYSQLFREERESULT(result_);
  result_ = Value{};
  EXPECT_EQ(MYSEEK(freed, 1, "", {}, {}, true).AsInt(), 0);
}

TEST_F(Seek, RowsCanBeReadAfterASeek) {
  ASSERT_EQ(MYSEEK(result_, 1, "smithe", {}, {}, true).AsInt(), 3);
  MYSQLDATASEEK(result_, 0);
  const Value row = MYSQLFETCHROW(result_);
  ASSERT_EQ(row.Len(), 2u);
  EXPECT_EQ(row[0].Text(), "Jones");
}

}  // namespace
}  // namespace kestrin
