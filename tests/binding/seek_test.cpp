// MYSEEK: the in-memory search over a stored result, against rows read from the test server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrin/native.hpp"
#include "tests/support/binding_fixture.hpp"

namespace kestrin {
namespace {

using testing::ScratchConnection;

// Searches a stored result of five rows with MYSEEK, which gives the number of the first matching
// row counted from 1, or 0 when none matches. SetUp fills the table, stores the result and keeps
// its handle in result_, which the tests share with TearDown, where it is freed. The rows are read
// in id order, so an expected number is also the id of the row. One test frees the handle itself
// and must therefore clear result_.
class Seek : public ScratchConnection {
 protected:
  void SetUp() override {
    ScratchConnection::SetUp();
    // A fatal failure or skip in the base SetUp returns from just that function, so it has to be
    // asked for here; otherwise the statements below would run without a usable connection.
    if (HasFatalFailure() || IsSkipped()) return;
    // Row 4 holds a zero byte inside its name; the note of row 2 is NULL.
    connection().Run("CREATE TABLE people (id INT, name VARBINARY(20), note VARCHAR(20))");
    // The name of row 5 starts with É as the two UTF-8 bytes C3 89. VARBINARY keeps the bytes of
    // the names as sent, without a character set.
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
    // GoogleTest calls TearDown even when SetUp has returned early, so result_ may still be
    // undefined here.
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
    // Start and end are row numbers counted from 1, and an undefined one leaves that side open. A
    // start of -4 begins at row 1 and an end of 99 stops at row 5, but a start of 9 finds nothing.
    Value start;
    Value end;
    // Soft accepts a value that starts with the search text. Exact compares the other way round:
    // the value has to be a start of the search text, so SMITH matches Smithersons, but not Smi.
    bool soft;
    std::int64_t expected;
  };
  // Five bytes, equal to the name of row 4 up to the zero byte: cd and zz after it differ, yet the
  // row matches.
  const std::string zero_inside("Ab\0zz", 5);
  // Letter case is ignored for ASCII alone, so É (C3 89) and é (C3 A9) differ. The exact NULL
  // cases end at row 3 to keep out row 4, whose note is empty text rather than NULL. The soft
  // empty search from row 2 passes over the NULL there and gives 3.
  const Case cases[] = {
      {.name = "exact ignores ASCII letter case",
       .field = 1,
       .search = "smith",
       .start = {},
       .end = {},
       .soft = false,
       .expected = 2},
      {.name = "exact matches a value that starts the search text",
       .field = 1,
       .search = "Smithersons",
       .start = {},
       .end = {},
       .soft = false,
       .expected = 2},
      {.name = "exact needs the whole value",
       .field = 1,
       .search = "Smi",
       .start = {},
       .end = {},
       .soft = false,
       .expected = 0},
      {.name = "soft matches a value starting with the search",
       .field = 1,
       .search = "Smi",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 2},
      {.name = "soft needs the whole search text",
       .field = 1,
       .search = "smithe",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 3},
      {.name = "soft with an empty search matches row 1",
       .field = 1,
       .search = "",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 1},
      {.name = "other bytes must be identical",
       .field = 1,
       .search = "\xC3\xA9mile",
       .start = {},
       .end = {},
       .soft = false,
       .expected = 0},
      {.name = "multi-byte text matches itself",
       .field = 1,
       .search = "\xC3\x89mile",
       .start = {},
       .end = {},
       .soft = false,
       .expected = 5},
      {.name = "a zero byte in both ends the comparison",
       .field = 1,
       .search = zero_inside,
       .start = {},
       .end = {},
       .soft = true,
       .expected = 4},
      {.name = "start skips earlier rows",
       .field = 1,
       .search = "smi",
       .start = 3,
       .end = {},
       .soft = true,
       .expected = 3},
      {.name = "end stops the scan",
       .field = 1,
       .search = "smi",
       .start = {},
       .end = 1,
       .soft = true,
       .expected = 0},
      {.name = "end beyond the rows scans to the last",
       .field = 1,
       .search = "\xC3\x89mile",
       .start = 2,
       .end = 99,
       .soft = false,
       .expected = 5},
      {.name = "start before row 1 starts at row 1",
       .field = 1,
       .search = "jones",
       .start = -4,
       .end = {},
       .soft = false,
       .expected = 1},
      {.name = "start after end scans nothing",
       .field = 1,
       .search = "jones",
       .start = 2,
       .end = 1,
       .soft = false,
       .expected = 0},
      {.name = "start beyond the rows finds nothing",
       .field = 1,
       .search = "",
       .start = 9,
       .end = {},
       .soft = true,
       .expected = 0},
      {.name = "NULL matches no search in exact mode",
       .field = 2,
       .search = "nothing like it",
       .start = {},
       .end = 3,
       .soft = false,
       .expected = 0},
      {.name = "NULL matches not even the empty search in exact mode",
       .field = 2,
       .search = "",
       .start = 2,
       .end = 3,
       .soft = false,
       .expected = 0},
      {.name = "NULL matches no non-empty search in soft mode",
       .field = 2,
       .search = "nothing",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 0},
      {.name = "NULL matches not even the empty search in soft mode",
       .field = 2,
       .search = "",
       .start = 2,
       .end = {},
       .soft = true,
       .expected = 3},
      {.name = "field 0 finds nothing",
       .field = 0,
       .search = "",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 0},
      {.name = "field past the columns finds nothing",
       .field = 3,
       .search = "",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 0},
      {.name = "negative field finds nothing",
       .field = -1,
       .search = "",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 0},
      {.name = "a field that is not a number finds nothing",
       .field = "name",
       .search = "",
       .start = {},
       .end = {},
       .soft = true,
       .expected = 0},
      {.name = "a search that is not text finds nothing",
       .field = 1,
       .search = 5,
       .start = {},
       .end = {},
       .soft = true,
       .expected = 0},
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
  // The handle is copied first, because result_ is cleared below to keep TearDown from freeing the
  // same handle a second time.
  const Value freed = result_;
  MYSQLFREERESULT(result_);
  result_ = Value{};
  EXPECT_EQ(MYSEEK(freed, 1, "", {}, {}, true).AsInt(), 0);
}

TEST_F(Seek, RowsCanBeReadAfterASeek) {
  ASSERT_EQ(MYSEEK(result_, 1, "smithe", {}, {}, true).AsInt(), 3);
  // MYSQLDATASEEK counts rows from 0 and MYSEEK from 1. The seek sets the cursor to the first row,
  // wherever the search left it.
  MYSQLDATASEEK(result_, 0);
  const Value row = MYSQLFETCHROW(result_);
  ASSERT_EQ(row.Len(), 2u);
  EXPECT_EQ(row[0].Text(), "Jones");
}

}  // namespace
}  // namespace kestrin
