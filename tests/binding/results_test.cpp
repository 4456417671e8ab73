// Statements, stored results and rows of the native layer against the private test server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/rows.hpp"
#include "kestrin/native.hpp"
#include "tests/support/binding_fixture.hpp"

namespace kestrin {
namespace {

using testing::Result;
using testing::ScratchConnection;

// Runs statements on a scratch connection and reads the stored results back in two ways. The MYSQL
// functions move a cursor kept with the result, so the order of seeks and fetches decides which
// row comes next, while binding::FetchRow takes a row number and fills a RowView. Texts turns a
// fetched row into plain strings, so that a test can compare a whole row at once, and reports a
// cell whose type is not 'C'.
std::vector<std::string> Texts(const Value& row) {
  std::vector<std::string> texts;
  for (const Value& cell : row.Elements()) {
    EXPECT_EQ(cell.Type(), 'C');
    texts.push_back(cell.Text());
  }
  return texts;
}

class Results : public ScratchConnection {};

TEST_F(Results, NullAndEmptyTextBothComeBackEmptyAndAZeroByteKeepsTheWholeValue) {
  connection().Run("CREATE TABLE t (a VARCHAR(10) NULL, b VARCHAR(10), c VARBINARY(10))");
  // The doubled backslash sends \0 to the server, which turns it into a zero byte, so c holds the
  // four bytes x, 0, y, 0.
  connection().Run("INSERT INTO t VALUES (NULL, '', 'x\\0y\\0')");
  const Result result(connection(), "SELECT a, b, c FROM t");
  EXPECT_EQ(MYSQLFIELDCOUNT(connection().handle()).AsInt(), 3);
  ASSERT_EQ(MYSQLNUMROWS(result.handle()).AsInt(), 1);
  const Value row = MYSQLFETCHROW(result.handle());
  // The length 4 is needed: a std::string built from the bare literal would end at the first zero
  // byte and hold just x.
  EXPECT_EQ(Texts(row), (std::vector<std::string>{"", "", std::string("x\0y\0", 4)}));

  binding::RowView view;
  // MYSQLFETCHROW gives the same empty text for NULL and ''; the view's IsNull tells them apart.
  // Row 0 can still be read although the cursor has passed it.
  ASSERT_TRUE(binding::FetchRow(result.number(), 0, view));
  ASSERT_EQ(view.size(), 3u);
  EXPECT_TRUE(view.IsNull(0));
  EXPECT_FALSE(view.IsNull(1));
  EXPECT_EQ(view[1], "");
  EXPECT_EQ(view[2], std::string_view("x\0y\0", 4));
}

TEST_F(Results, FetchAfterTheLastRowGivesUndefinedElementsOfTheColumnCount) {
  const Result result(connection(), "SELECT 1, 2, 3 UNION ALL SELECT 4, 5, 6");
  EXPECT_EQ(Texts(MYSQLFETCHROW(result.handle())), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Texts(MYSQLFETCHROW(result.handle())), (std::vector<std::string>{"4", "5", "6"}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Value row = MYSQLFETCHROW(result.handle());
    ASSERT_EQ(row.Len(), 3u);
    for (const Value& cell : row.Elements()) EXPECT_TRUE(cell.IsUndefined());
  }
}

TEST_F(Results, FieldCountIsBoundedByTheResultsColumns) {
  const Result result(connection(), "SELECT 'a', 'b', 'c' UNION ALL SELECT 'd', 'e', 'f'");
  EXPECT_EQ(Texts(MYSQLFETCHROW(result.handle(), 2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Texts(MYSQLFETCHROW(result.handle(), 50)), (std::vector<std::string>{"d", "e", "f"}));
  // Both rows are read by now, and the row of undefined elements is cut to 3 columns too, not 50.
  EXPECT_EQ(MYSQLFETCHROW(result.handle(), 50).Len(), 3u);
}

TEST_F(Results, QuerySendsOnlyTheGivenLengthAndNeverMoreThanTheText) {
  const Value handle = connection().handle();
  // The first 9 bytes of the prefix case are SELECT 42, so the server does not see the garbage. A
  // length past the end is cut to the text, and an undefined one sends the whole text.
  const struct {
    const char* name;
    std::string text;
    Value length;
    std::string expected;
  } cases[] = {
      {.name = "prefix", .text = "SELECT 42garbage", .length = 9, .expected = "42"},
      {.name = "length beyond the text",
       .text = "SELECT 'whole'",
       .length = 1000000,
       .expected = "whole"},
      {.name = "no length", .text = "SELECT 'all'", .length = Value{}, .expected = "all"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(MYSQLQUERY(handle, c.text, c.length).AsInt(), 0)
        << c.name << ": " << connection().error();
    const Value result = MYSQLSTORERESULT(handle);
    EXPECT_EQ(Texts(MYSQLFETCHROW(result)), (std::vector<std::string>{c.expected})) << c.name;
    MYSQLFREERESULT(result);
  }
  EXPECT_NE(MYSQLQUERY(handle, "SELEC 1").AsInt(), 0);
  EXPECT_EQ(MYSQLGETERRNO(handle).AsInt(), 1064);
}

TEST_F(Results, StatementWithoutResultSetStoresNothing) {
  connection().Run("CREATE TABLE t (n INT)");
  ASSERT_EQ(MYSQLQUERY(connection().handle(), "INSERT INTO t VALUES (1), (2)").AsInt(), 0);
  EXPECT_EQ(MYSQLFIELDCOUNT(connection().handle()).AsInt(), 0);
  // Handle 0 together with error number 0 means a statement without a result set, not a failed
  // one.
  EXPECT_EQ(MYSQLSTORERESULT(connection().handle()).AsInt(), 0);
  EXPECT_EQ(MYSQLGETERRNO(connection().handle()).AsInt(), 0);
}

TEST_F(Results, DataSeekPlacesTheCursorAnywhereAndOutsideLeavesNoRow) {
  connection().Run("CREATE TABLE t (n INT PRIMARY KEY)");
  // The sequence table yields 0 to 999, so the value of n equals its row number in the ordered
  // result.
  connection().Run("INSERT INTO t SELECT seq FROM seq_0_to_999");
  const Result result(connection(), "SELECT n FROM t ORDER BY n");
  ASSERT_EQ(MYSQLNUMROWS(result.handle()).AsInt(), 1000);
  const auto value_at = [&](long long row) {
    MYSQLDATASEEK(result.handle(), row);
    return MYSQLFETCHROW(result.handle())[0];
  };
  // Rows 1000 and -1 are the nearest ones outside; 998 comes last to show that the result is still
  // usable after them.
  const struct {
    long long row;
    Value expected;
  } cases[] = {{.row = 999, .expected = "999"},    {.row = 0, .expected = "0"},
               {.row = 500, .expected = "500"},    {.row = 1, .expected = "1"},
               {.row = 1000, .expected = Value{}}, {.row = -1, .expected = Value{}},
               {.row = 998, .expected = "998"}};
  for (const auto& c : cases) EXPECT_EQ(value_at(c.row), c.expected) << "row " << c.row;
  // The fetch after a seek moves on from the sought row.
  MYSQLDATASEEK(result.handle(), 10);
  MYSQLFETCHROW(result.handle());
  EXPECT_EQ(MYSQLFETCHROW(result.handle())[0], Value("11"));
}

TEST_F(Results, FetchRowViewsAnyRowAndRefusesRowsOutside) {
  connection().Run("CREATE TABLE t (n INT PRIMARY KEY, s VARCHAR(10) NULL)");
  connection().Run(
      "INSERT INTO t SELECT seq, IF(seq % 2, NULL, CONCAT('s', seq)) FROM seq_0_to_99");
  const Result result(connection(), "SELECT n, s FROM t ORDER BY n");
  EXPECT_EQ(binding::RowCount(result.number()), 100u);
  // One view serves the whole test. After the refusal of row 100 its size must be 0, so no cells
  // of row 42 are left in it.
  binding::RowView view;
  for (std::uint64_t row : {42u, 7u, 99u, 0u, 42u}) {
    ASSERT_TRUE(binding::FetchRow(result.number(), row, view)) << row;
    EXPECT_EQ(view[0], std::to_string(row));
    EXPECT_EQ(view.IsNull(1), row % 2 == 1) << row;
    if (row % 2 == 0) {
      EXPECT_EQ(view[1], std::string("s").append(std::to_string(row)));
    }
  }
  EXPECT_FALSE(binding::FetchRow(result.number(), 100, view));
  EXPECT_EQ(view.size(), 0u);
  EXPECT_FALSE(binding::FetchRow(0, 0, view));
  EXPECT_EQ(binding::RowCount(0), 0u);
}

}  // namespace
}  // namespace kestrin
