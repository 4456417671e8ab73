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

enum FieldInfoElement {
  kName,
  kTable,
  kDefault,
  kType,
  kLength,
  kMaxLength,
  kFlags,
  kDecimals,
  kLetter
};

class Structure : public ScratchConnection {
 protected:
  // The structure of the statement's stored result (the result is freed again).
  Value StructureOf(const std::string& sql, bool case_sensitive = false) const {
    const Result result(connection(), sql);
    return MYSQLRESULTSTRUCTURE(result.handle(), case_sensitive);
  }
};

TEST_F(Structure, EveryColumnTypeGetsItsCodeAndLetter) {
  const struct {
    const char* column_type;
    int code;
    const char* letter;
  } columns[] = {
      {"TINYINT(4)", 1, "L"},      {"SMALLINT", 2, "N"},        {"INT", 3, "N"},
      {"FLOAT", 4, "N"},           {"DOUBLE", 5, "N"},          {"TIMESTAMP NULL", 7, "T"},
      {"BIGINT UNSIGNED", 8, "N"}, {"MEDIUMINT", 9, "N"},       {"DATE", 10, "D"},
      {"TIME", 11, "C"},           {"DATETIME", 12, "C"},       {"YEAR", 13, "N"},
      {"BIT(1)", 16, "L"},         {"DECIMAL(12,3)", 246, "N"}, {"TEXT", 252, "M"},
      {"MEDIUMTEXT", 252, "M"},    {"LONGBLOB", 252, "M"},      {"VARCHAR(20)", 253, "C"},
      {"VARBINARY(8)", 253, "C"},  {"CHAR(5)", 254, "C"},       {"ENUM('a','b')", 254, "C"},
      {"SET('a','b')", 254, "C"},  {"POINT", 255, "U"},
  };
  std::string create = "CREATE TABLE t (";
  for (std::size_t i = 0; i < std::size(columns); ++i)
    create += (i ? ", c" : "c") + std::to_string(i) + " " + columns[i].column_type;
  connection().Run(create + ")");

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
  const std::string sql =
      "SELECT P.Name, Born AS BirthDay, COUNT(*) AS Total FROM Pupils P GROUP BY Name";

  const struct {
    bool case_sensitive;
    const char* names[3];
    const char* table;
  } cases[] = {{false, {"name", "birthday", "total"}, "p"},
               {true, {"Name", "BirthDay", "Total"}, "P"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_sensitive ? "case sensitive" : "folded");
    const Value structure = StructureOf(sql, c.case_sensitive);
    ASSERT_EQ(structure.Len(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(structure[i][kName].Text(), c.names[i]);
    EXPECT_EQ(structure[0][kTable].Text(), c.table);
    EXPECT_EQ(structure[1][kTable].Text(), c.table);
    EXPECT_EQ(structure[2][kTable].Text(), "");
  }
  const Value total = StructureOf(sql)[2];
  EXPECT_EQ(total[kType].AsInt(), 8);
  EXPECT_EQ(total[kLetter].Text(), "N");
  EXPECT_EQ(total[kDefault].Text(), "");
}

TEST_F(Structure, LengthsCountCharactersAndLongColumnsGiveMinusOne) {
  connection().Run(
      "CREATE TABLE t (v VARCHAR(20), c CHAR(5), b VARBINARY(10), x TEXT, l LONGTEXT, "
      "g LONGBLOB, d DECIMAL(10,2), i INT, dt DATETIME)");
  connection().Run(
      "INSERT INTO t (v, c, b, x, d) VALUES ('\xC3\xA9t\xC3\xA9', 'ab', 'xyz', 'abc', 12.5)");
  const Value structure = StructureOf("SELECT * FROM t");
  const struct {
    const char* column;
    long long length;
    long long max_length;
  } expected[] = {{"v", 20, 5}, {"c", 5, 2},  {"b", 10, 3}, {"x", 65535, 3}, {"l", -1, 0},
                  {"g", -1, 0}, {"d", 12, 5}, {"i", 11, 0}, {"dt", 19, 0}};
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
  const Value listing = MYSQLLISTFIELDS(connection().handle(), "t");
  ASSERT_GT(listing.AsInt(), 0) << connection().error();
  EXPECT_EQ(MYSQLNUMROWS(listing).AsInt(), 0);
  MYSQLDATASEEK(listing, 0);
  EXPECT_TRUE(MYSQLFETCHROW(listing)[0].IsUndefined());
  const Value listed = MYSQLRESULTSTRUCTURE(listing);
  MYSQLFREERESULT(listing);
  ASSERT_EQ(listed.Len(), 4u);
  EXPECT_EQ(listed[1][kName].Text(), "f");
  EXPECT_EQ(listed[1][kDefault].Text(), "x");
  EXPECT_EQ(listed[1][kLength].AsInt(), 10);
  EXPECT_EQ(listed[2][kDefault].Text(), "7");
  EXPECT_EQ(listed[3][kDefault].Text(), "");
  EXPECT_EQ(MYAND(listed[0][kFlags], 2).AsInt(), 2);      // primary key
  EXPECT_EQ(MYAND(listed[0][kFlags], 512).AsInt(), 512);  // auto-increment

  const Value queried = StructureOf("SELECT f FROM t");
  EXPECT_EQ(queried[0][kDefault].Text(), "");

  const Value filtered = MYSQLLISTFIELDS(connection().handle(), "t", "pl%");
  EXPECT_EQ(MYSQLRESULTSTRUCTURE(filtered).Len(), 1u);
  MYSQLFREERESULT(filtered);
  EXPECT_EQ(MYSQLLISTFIELDS(connection().handle(), "missing").AsInt(), 0);
  EXPECT_EQ(MYSQLGETERRNO(connection().handle()).AsInt(), 1146);
}

TEST(TypeMaps, EveryCodeHasItsLetterAndName) {
  const struct {
    int code;
    const char* letter;
    const char* name;
  } codes[] = {
      {0, "N", "DECIMAL"},
      {1, "L", "TINY"},
      {2, "N", "SHORT"},
      {3, "N", "LONG"},
      {4, "N", "FLOAT"},
      {5, "N", "DOUBLE"},
      {6, "U", "NULL"},
      {7, "T", "TIME STAMP"},
      {8, "N", "LONGLONG"},
      {9, "N", "INT24"},
      {10, "D", "DATE"},
      {11, "C", "TIME"},
      {12, "C", "DATETIME"},
      {13, "N", "YEAR"},
      {14, "U", "NEW DATE"},
      {15, "U", "U"},
      {16, "L", "TINYINT"},
      {17, "U", "U"},
      {246, "N", "DECIMAL"},
      {247, "U", "ENUM"},
      {248, "U", "SET"},
      {249, "U", "TINY BLOB"},
      {250, "M", "MEDIUM BLOB"},
      {251, "M", "LONG BLOB"},
      {252, "M", "BLOB"},
      {253, "C", "VAR STRING"},
      {254, "C", "STRING"},
      {255, "U", "U"},
      {-1, "U", "U"},
      {100000, "U", "U"},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(MYSQLTYPELETTER(c.code).Text(), c.letter) << "code " << c.code;
    EXPECT_EQ(MYSQLTYPENAME(c.code).Text(), c.name) << "code " << c.code;
  }
}

TEST(TypeMaps, ResultHandleZeroHasNoStructure) {
  EXPECT_EQ(MYSQLRESULTSTRUCTURE(0).Len(), 0u);
  EXPECT_TRUE(MYSQLRESULTSTRUCTURE(0).IsArray());
}

}  // namespace
}  // namespace kestrin
