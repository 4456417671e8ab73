// Result structure of the native layer: FieldInfo from real results and column listings, and
// the type-letter and type-name maps.
#include <gtest/gtest.h>

#include <string>

#include "kestrin/native.hpp"
#include "tests/support/binding_fixture.hpp"

namespace kestrin {
namespace {

using testing::Result;
using testing::ScratchConnection;

// The element order native.hpp documents. Callers index a FieldInfo by these positions, so the
// tests spell them out instead of reading through the library's own accessor.
enum FieldInfoElement {
  // Positions count from 0, so kLetter is 8 and a full FieldInfo has nine elements. An element put
  // in the middle would shift the ones after it.
  kName,
  kTable,
  kDefault,
  kType,
  kLength,
  // The longest value in the stored rows, unlike kLength, which comes from the declared column; 0
  // when the column holds no value.
  kMaxLength,
  kFlags,
  kDecimals,
  kLetter
};

class Structure : public ScratchConnection {
 protected:
  // The structure of the statement's stored result (the result is freed again).
  Value StructureOf(const std::string& sql, bool case_sensitive = false) const {
    // The result lives until the return, so the structure is built while the handle is valid, and
    // callers read it after the result is gone.
    const Result result(connection(), sql);
    return MYSQLRESULTSTRUCTURE(result.handle(), case_sensitive);
  }
};

TEST_F(Structure, EveryColumnTypeGetsItsCodeAndLetter) {
  // The code alone does not settle the letter: code 1 gives N for TINYINT(4) but L for TINYINT(1),
  // and code 16 gives L for BIT(1) but N for BIT(2). Different column types can also share a code,
  // such as TEXT and LONGBLOB with 252, or CHAR and ENUM with 254.
  const struct {
    const char* column_type;
    int code;
    const char* letter;
  } columns[] = {
      {.column_type = "TINYINT(4)", .code = 1, .letter = "N"},
      {.column_type = "SMALLINT", .code = 2, .letter = "N"},
      {.column_type = "INT", .code = 3, .letter = "N"},
      {.column_type = "FLOAT", .code = 4, .letter = "N"},
      {.column_type = "DOUBLE", .code = 5, .letter = "N"},
      {.column_type = "TIMESTAMP NULL", .code = 7, .letter = "T"},
      {.column_type = "BIGINT UNSIGNED", .code = 8, .letter = "N"},
      {.column_type = "MEDIUMINT", .code = 9, .letter = "N"},
      {.column_type = "DATE", .code = 10, .letter = "D"},
      {.column_type = "TIME", .code = 11, .letter = "C"},
      {.column_type = "DATETIME", .code = 12, .letter = "C"},
      {.column_type = "YEAR", .code = 13, .letter = "N"},
      {.column_type = "BIT(1)", .code = 16, .letter = "L"},
      {.column_type = "DECIMAL(12,3)", .code = 246, .letter = "N"},
      {.column_type = "TEXT", .code = 252, .letter = "M"},
      {.column_type = "MEDIUMTEXT", .code = 252, .letter = "M"},
      {.column_type = "LONGBLOB", .code = 252, .letter = "M"},
      {.column_type = "VARCHAR(20)", .code = 253, .letter = "C"},
      {.column_type = "VARBINARY(8)", .code = 253, .letter = "C"},
      {.column_type = "CHAR(5)", .code = 254, .letter = "C"},
      {.column_type = "ENUM('a','b')", .code = 254, .letter = "C"},
      {.column_type = "SET('a','b')", .code = 254, .letter = "C"},
      {.column_type = "POINT", .code = 255, .letter = "U"},
      {.column_type = "TINYINT(1)", .code = 1, .letter = "L"},
      {.column_type = "BOOL", .code = 1, .letter = "L"},
      {.column_type = "TINYINT UNSIGNED", .code = 1, .letter = "N"},
      {.column_type = "BIT(2)", .code = 16, .letter = "N"},
      {.column_type = "BIT(64)", .code = 16, .letter = "N"},
  };
  // Column i is named c and its index, as in c0 TINYINT(4), c1 SMALLINT, so the name check below
  // also proves the order of the structure.
  std::string create = "CREATE TABLE t (";
  for (std::size_t i = 0; i < std::size(columns); ++i)
    create += (i ? ", c" : "c") + std::to_string(i) + " " + columns[i].column_type;
  connection().Run(create + ")");

  // The table has no rows; the structure comes from the column descriptions alone. The bare NULL
  // adds one more column, which has type code 6 and letter U.
  const Value structure = StructureOf("SELECT *, NULL AS nothing FROM t");
  ASSERT_EQ(structure.Len(), std::size(columns) + 1);
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    const Value& info = structure[i];
    ASSERT_EQ(info.Len(), 9u);
    EXPECT_EQ(info[kName].Text(), std::string("c").append(std::to_string(i)))
        << columns[i].column_type;
    EXPECT_EQ(info[kType].AsInt(), columns[i].code) << columns[i].column_type;
    EXPECT_EQ(info[kLetter].Text(), columns[i].letter) << columns[i].column_type;
  }
  EXPECT_EQ(structure[std::size(columns)][kType].AsInt(), 6);
  EXPECT_EQ(structure[std::size(columns)][kLetter].Text(), "U");
}

TEST_F(Structure, NamesFollowTheCaseSwitchAndComputedColumnsHaveNoTable) {
  connection().Run("CREATE TABLE Pupils (Name VARCHAR(20), Born DATE)");
  connection().Run("INSERT INTO Pupils VALUES ('Ann', '2010-04-01'), ('Bob', NULL)");
  // The table element holds the alias P, not Pupils, and an AS name takes the place of the
  // column's own. COUNT(*) comes from no table, so its table element is empty in both cases.
  const std::string sql =
      "SELECT P.Name, Born AS BirthDay, COUNT(*) AS Total FROM Pupils P GROUP BY Name";

  const struct {
    bool case_sensitive;
    const char* names[3];
    const char* table;
  } cases[] = {{.case_sensitive = false, .names = {"name", "birthday", "total"}, .table = "p"},
               {.case_sensitive = true, .names = {"Name", "BirthDay", "Total"}, .table = "P"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_sensitive ? "case sensitive" : "folded");
    const Value structure = StructureOf(sql, c.case_sensitive);
    ASSERT_EQ(structure.Len(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(structure[i][kName].Text(), c.names[i]);
    EXPECT_EQ(structure[0][kTable].Text(), c.table);
    EXPECT_EQ(structure[1][kTable].Text(), c.table);
    EXPECT_EQ(structure[2][kTable].Text(), "");
  }
  // Without the second argument the names are folded. COUNT(*) is a BIGINT, hence code 8 and N.
  const Value total = StructureOf(sql)[2];
  EXPECT_EQ(total[kType].AsInt(), 8);
  EXPECT_EQ(total[kLetter].Text(), "N");
  EXPECT_EQ(total[kDefault].Text(), "");
}

TEST_F(Structure, LengthsCountCharactersAndLongColumnsGiveMinusOne) {
  connection().Run(
      "CREATE TABLE t (v VARCHAR(20), c CHAR(5), b VARBINARY(10), x TEXT, l LONGTEXT, "
      "g LONGBLOB, d DECIMAL(10,2), i INT, dt DATETIME)");
  // g, i and dt are left out and become NULL, which gives them a longest value of 0.
  connection().Run(
      "INSERT INTO t (v, c, b, x, l, d) VALUES ('\xC3\xA9t\xC3\xA9', '\xC3\xA9\xC3\xA9\xC3\xA9', "
      "'xyz', 'abc', '\xF0\x9F\x98\x80\xF0\x9F\x98\x80', 12.5)");
  const Value structure = StructureOf("SELECT * FROM t");
  // The longest value counts characters where it is wider in bytes than the declared width
  // (three 2-byte characters in a CHAR(5); a LONGTEXT has no width); below it, its bytes decide
  // nothing.
  const struct {
    // v holds 2 + 1 + 2 = 5 bytes, within its width of 20, so the bytes count. c holds 6 bytes,
    // more than 5, so its 3 characters count. l holds 8 bytes in 2 characters and has no width,
    // which gives 2.
    const char* column;
    // The declared width in characters. DECIMAL(10,2) gives 12, ten digits with room for sign and
    // point; DATETIME gives 19, the characters of a date and time down to the second.
    long long length;
    // For d, 12.5 is stored with two decimals as 12.50, which makes five characters.
    long long max_length;
  } expected[] = {{.column = "v", .length = 20, .max_length = 5},
                  {.column = "c", .length = 5, .max_length = 3},
                  {.column = "b", .length = 10, .max_length = 3},
                  {.column = "x", .length = 65535, .max_length = 3},
                  {.column = "l", .length = -1, .max_length = 2},
                  {.column = "g", .length = -1, .max_length = 0},
                  {.column = "d", .length = 12, .max_length = 5},
                  {.column = "i", .length = 11, .max_length = 0},
                  {.column = "dt", .length = 19, .max_length = 0}};
  ASSERT_EQ(structure.Len(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].column);
    EXPECT_EQ(structure[i][kName].Text(), expected[i].column);
    EXPECT_EQ(structure[i][kLength].AsInt(), expected[i].length);
    EXPECT_EQ(structure[i][kMaxLength].AsInt(), expected[i].max_length);
  }
  EXPECT_EQ(structure[6][kDecimals].AsInt(), 2);
}

TEST_F(Structure, ColumnListingGivesDefaultsThatAQueryResultDoesNot) {
  connection().Run(
      "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, f VARCHAR(10) DEFAULT 'x', "
      "n INT DEFAULT 7, plain VARCHAR(5))");
  // The listing is a stored result with column descriptions and no rows. Its handle has to be
  // freed like that of a query.
  const Value listing = MYSQLLISTFIELDS(connection().handle(), "t");
  ASSERT_GT(listing.AsInt(), 0) << connection().error();
  EXPECT_EQ(MYSQLNUMROWS(listing).AsInt(), 0);
  // With no rows, even row 0 lies outside, so the fetch gives undefined elements.
  MYSQLDATASEEK(listing, 0);
  EXPECT_TRUE(MYSQLFETCHROW(listing)[0].IsUndefined());
  const Value listed = MYSQLRESULTSTRUCTURE(listing);
  MYSQLFREERESULT(listing);
  ASSERT_EQ(listed.Len(), 4u);
  EXPECT_EQ(listed[1][kName].Text(), "f");
  EXPECT_EQ(listed[1][kDefault].Text(), "x");
  EXPECT_EQ(listed[1][kLength].AsInt(), 10);
  EXPECT_EQ(listed[2][kDefault].Text(), "7");
  // A column without a default gives empty text, as does the column of a query result below.
  EXPECT_EQ(listed[3][kDefault].Text(), "");
  // The flags are a bit mask, so MYAND picks out a single bit and the other flags of id do not
  // matter.
  EXPECT_EQ(MYAND(listed[0][kFlags], 2).AsInt(), 2);      // primary key
  EXPECT_EQ(MYAND(listed[0][kFlags], 512).AsInt(), 512);  // auto-increment

  const Value queried = StructureOf("SELECT f FROM t");
  EXPECT_EQ(queried[0][kDefault].Text(), "");

  // The third argument is a LIKE pattern for column names: of id, f, n and plain, pl% keeps plain.
  const Value filtered = MYSQLLISTFIELDS(connection().handle(), "t", "pl%");
  EXPECT_EQ(MYSQLRESULTSTRUCTURE(filtered).Len(), 1u);
  MYSQLFREERESULT(filtered);
  EXPECT_EQ(MYSQLLISTFIELDS(connection().handle(), "missing").AsInt(), 0);
  // 1146 is the server's error for a table that does not exist.
  EXPECT_EQ(MYSQLGETERRNO(connection().handle()).AsInt(), 1146);
}

// These maps see the code alone, without width or flags. Codes 1 and 16 therefore give L here,
// while a TINYINT(4) or BIT(2) column gets N in its structure.
TEST(TypeMaps, EveryCodeHasItsLetterAndName) {
  // Codes such as 15, 17, -1 and 100000 give U for letter and name alike. Codes 14 and 247 to 249
  // have a name of their own but still the letter U.
  const struct {
    int code;
    const char* letter;
    const char* name;
  } codes[] = {
      {.code = 0, .letter = "N", .name = "DECIMAL"},
      {.code = 1, .letter = "L", .name = "TINY"},
      {.code = 2, .letter = "N", .name = "SHORT"},
      {.code = 3, .letter = "N", .name = "LONG"},
      {.code = 4, .letter = "N", .name = "FLOAT"},
      {.code = 5, .letter = "N", .name = "DOUBLE"},
      {.code = 6, .letter = "U", .name = "NULL"},
      {.code = 7, .letter = "T", .name = "TIME STAMP"},
      {.code = 8, .letter = "N", .name = "LONGLONG"},
      {.code = 9, .letter = "N", .name = "INT24"},
      {.code = 10, .letter = "D", .name = "DATE"},
      {.code = 11, .letter = "C", .name = "TIME"},
      {.code = 12, .letter = "C", .name = "DATETIME"},
      {.code = 13, .letter = "N", .name = "YEAR"},
      {.code = 14, .letter = "U", .name = "NEW DATE"},
      {.code = 15, .letter = "U", .name = "U"},
      {.code = 16, .letter = "L", .name = "TINYINT"},
      {.code = 17, .letter = "U", .name = "U"},
      {.code = 246, .letter = "N", .name = "DECIMAL"},
      {.code = 247, .letter = "U", .name = "ENUM"},
      {.code = 248, .letter = "U", .name = "SET"},
      {.code = 249, .letter = "U", .name = "TINY BLOB"},
      {.code = 250, .letter = "M", .name = "MEDIUM BLOB"},
      {.code = 251, .letter = "M", .name = "LONG BLOB"},
      {.code = 252, .letter = "M", .name = "BLOB"},
      {.code = 253, .letter = "C", .name = "VAR STRING"},
      {.code = 254, .letter = "C", .name = "STRING"},
      {.code = 255, .letter = "U", .name = "U"},
      {.code = -1, .letter = "U", .name = "U"},
      {.code = 100000, .letter = "U", .name = "U"},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(MYSQLTYPELETTER(c.code).Text(), c.letter) << "code " << c.code;
    EXPECT_EQ(MYSQLTYPENAME(c.code).Text(), c.name) << "code " << c.code;
  }
}

TEST(TypeMaps, ResultHandleZeroHasNoStructure) {
  EXPECT_EQ(MYSQLRESULTSTRUCTURE(0).Len(), 0u);
  // The answer is an empty array rather than an undefined value, so a loop over its elements
  // simply does nothing.
  EXPECT_TRUE(MYSQLRESULTSTRUCTURE(0).IsArray());
}

}  // namespace
}  // namespace kestrin
