// Statements with `?` placeholders: every type written as its own literal and stored exactly,
// placeholders told apart from question marks in literals, names and comments, and a count
// mismatch reported with nothing sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;
using Statements = std::vector<std::string>;

class Placeholders : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    testing::RunAdmin(
        "CREATE TABLE v (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(40), bin BLOB, "
        "big BIGINT UNSIGNED, dec65 DECIMAL(65,30), day DATE, flag TINYINT)",
        name());
    Connect(calls_.Callback());
    connection_id_ = testing::ConnectionId(server_->hMysql);
    mark_ = testing::MarkStatements(connection_id_);
  }
  Statements Sent() const { return testing::StatementsOf(connection_id_, mark_); }
  // `column` of the row with `id` as the HEX() of its text, or "NULL".
  std::string Stored(const std::string& column, const Value& id) const {
    return testing::RunAdmin("SELECT IFNULL(HEX(CONCAT(" + column +
                                 ")), 'NULL') FROM v WHERE id = " + id.Num().Digits(),
                             name())
        .at(0)
        .at(0);
  }

  ErrorCalls calls_;
  long connection_id_ = 0;
  testing::StatementMark mark_;
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

TEST_F(Placeholders, EachValueIsStoredExactlyInItsColumn) {
  struct Case {
    const char* name;
    const char* column;
    Value value;
    std::string stored_hex;  // "NULL" for SQL NULL
  };
  const std::string zero_byte("a\0b", 3);
  const std::string not_utf8("\xFF\x00\xFE'\\", 5);
  const std::vector<Case> cases = {
      {"quote and backslash", "txt", "it's a \\ back", Hex("it's a \\ back")},
      {"blanks kept", "txt", "  padded  ", Hex("  padded  ")},
      {"zero byte", "txt", zero_byte, Hex(zero_byte)},
      {"4-byte character", "txt", "\xF0\x9F\x98\x80", "F09F9880"},
      {"question mark in a value", "txt", "why?", Hex("why?")},
      {"binary bytes", "bin", Value(std::string_view(not_utf8)), Hex(not_utf8)},
      {"null text", "txt", Value::Null(), "NULL"},
      {"undefined", "txt", Value{}, "NULL"},
      {"largest BIGINT UNSIGNED", "big", Number::Parse("18446744073709551615"),
       Hex("18446744073709551615")},
      {"DECIMAL(65,30)", "dec65",
       Number::Parse("12345678901234567890123456789012345.123456789012345678901234567891"),
       Hex("12345678901234567890123456789012345.123456789012345678901234567891")},
      {"negative decimal", "dec65", Number::Parse("-0.5"),
       Hex("-0.500000000000000000000000000000")},
      {"date", "day", Date::FromYmd(2024, 2, 29), Hex("2024-02-29")},
      {"empty date", "day", Date{}, "NULL"},
      {"logical", "flag", true, Hex("1")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        server_->Execute(std::string("INSERT INTO v (") + c.column + ") VALUES (?)", {c.value}),
        Value(true))
        << c.name;
    EXPECT_EQ(Stored(c.column, server_->InsertId()), c.stored_hex) << c.name;
  }
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(Placeholders, QuestionMarksInLiteralsNamesAndCommentsStay) {
  const auto query = server_->Query(
      "SELECT '?' AS a, \"it\\\"s?\" AS b, 'x''?' AS `c?`, ? AS d /* ? */, ? AS e # ?\n"
      ", -- ?\n ? AS f, 1-?-1 AS g",
      {"one", 2, "three", 4});
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->FieldGet("a").Text(), "?");
  EXPECT_EQ(query->FieldGet("b").Text(), "it\"s?");
  EXPECT_EQ(query->FieldGet("c?").Text(), "x'?");
  EXPECT_EQ(query->FieldGet("d").Text(), "one");
  EXPECT_EQ(query->FieldGet("e").AsInt(), 2);
  EXPECT_EQ(query->FieldGet("f").Text(), "three");
  EXPECT_EQ(query->FieldGet("g").AsInt(), -4);  // 1-4-1: "-?" is no comment
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(Placeholders, ACountMismatchIsReportedAndSendsNothing) {
  struct Case {
    const char* sql;
    Value args;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (?)", Value::MakeArray()},
      {"INSERT INTO t VALUES (?)", {1, 2}},
      {"INSERT INTO t VALUES (1) -- ?", {1}},
  };
  for (const Case& c : cases) {
    calls_.clear();
    EXPECT_EQ(server_->Execute(c.sql, c.args), Value(false)) << c.sql;
    EXPECT_EQ(server_->SqlQuery(c.sql, c.args), Value(false)) << c.sql;
    EXPECT_EQ(server_->Query(c.sql, c.args), nullptr) << c.sql;
    ASSERT_EQ(calls_.calls().size(), 3u) << c.sql;
    for (const testing::ErrorCall& call : calls_.calls()) {
      EXPECT_EQ(call.nError, Value(9052)) << c.sql;
      EXPECT_EQ(call.lInternal, Value(true)) << c.sql;
    }
  }
  EXPECT_THROW(server_->Execute("DO ?", "not an array"), Error);
  EXPECT_THROW(server_->Execute("DO ?", {Value::MakeArray()}), Error);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(IdsInT().empty());
}

TEST_F(Placeholders, AffectedRowsCountsMatchedRowsAndInsertIdTheGeneratedKey) {
  ASSERT_EQ(server_->Execute("INSERT INTO v (txt) VALUES (?), (?), (?)", {"a", "b", "b"}),
            Value(true));
  EXPECT_EQ(server_->AffectedRows(), Value(3));
  const Value first = server_->InsertId();
  EXPECT_GT(first.AsInt(), 0);
  // Two rows already hold "b": they are matched though not changed.
  ASSERT_EQ(server_->Execute("UPDATE v SET txt = 'b' WHERE id >= ?", {first}), Value(true));
  EXPECT_EQ(server_->AffectedRows(), Value(3));
  ASSERT_EQ(server_->Execute("DELETE FROM v WHERE txt = ?", {"b"}), Value(true));
  EXPECT_EQ(server_->AffectedRows(), Value(3));
  EXPECT_EQ(server_->InsertId(), Value(0));  // a DELETE generates no key
  ASSERT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
  EXPECT_EQ(server_->InsertId(), Value(0));  // no AUTO_INCREMENT column

  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(false));  // duplicate key
  EXPECT_EQ(server_->AffectedRows(), Value(-1));
  server_->End();
  EXPECT_EQ(server_->AffectedRows(), Value(0));
  EXPECT_EQ(server_->InsertId(), Value(0));
}

}  // namespace
}  // namespace kestrin
