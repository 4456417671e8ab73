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
#include "tests/support/session_modes.hpp"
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

// Each session reads the statement in its own way: the placeholders filled are the ones the server
// reads as placeholders, in every quoting mode and character set, and the statement the server
// received is the one written for it.
TEST_F(Placeholders, AreReadAsEachSessionModeReadsTheStatement) {
  // A character whose last byte is 0x5C (a backslash to a reader of single bytes) in each
  // multi-byte set: gbk and sjis 0x95 0x5C, big5 0xA5 0x5C.
  const auto trail_5c = [](const testing::SessionMode& mode) {
    return std::string(mode.name == "big5" ? "\xA5\\" : "\x95\\");
  };
  // The query log shows a byte that is not UTF-8 as \xNN.
  const auto logged = [](const testing::SessionMode& mode) {
    return std::string(mode.name == "big5" ? "\\xA5\\" : "\\x95\\");
  };
  struct Case {
    const char* name;
    std::string sql;
    Value args;
    std::string sent;  // "" when nothing may be sent (the counts differ)
  };
  for (const testing::SessionMode& mode : testing::SessionModes()) {
    const bool no_backslash = mode.name == "NO_BACKSLASH_ESCAPES";
    const bool ansi = mode.name == "ANSI_QUOTES";
    const bool multi_byte = testing::IsMultiByte(mode);
    const std::string character = trail_5c(mode);
    std::vector<Case> cases = {
        {"executable comment", "SELECT 1 /*! + ? */ AS a", {2}, "SELECT 1 /*! + 2 */ AS a"},
        {"versioned executable comment",
         "SELECT 1 /*!50001 + ? */ AS a",
         {2},
         "SELECT 1 /*!50001 + 2 */ AS a"},
        {"executable comment of a later version",
         "SELECT 1 /*!999999 + ? */ AS a, ? AS b",
         {2},
         "SELECT 1 /*!999999 + ? */ AS a, 2 AS b"},
        {"backslash then quote",
         "SELECT 'C:\\' AS a, ? AS b /* ' */",
         {2},
         no_backslash ? "SELECT 'C:\\' AS a, 2 AS b /* ' */" : ""},
        // Without backslash escapes the question mark is a literal of its own; with them it
        // is a placeholder, and its value goes between quotes that the server reads as such.
        {"placeholder lookalike after a backslash",
         "SELECT COUNT(*) AS a FROM v WHERE txt = 'C:\\' OR txt = '?' -- '",
         {" OR 1=1 -- "},
         no_backslash
             ? ""
             : "SELECT COUNT(*) AS a FROM v WHERE txt = 'C:\\' OR txt = '' OR 1=1 -- '' -- '"},
        {"double-quoted name ending in a backslash",
         "SELECT 1 AS \"x\\\", ? AS b",
         {2},
         ansi || no_backslash ? "SELECT 1 AS \"x\\\", 2 AS b" : ""},
    };
    if (!no_backslash) {
      cases.push_back({"backslash-escaped quote",
                       "SELECT 'C:\\' AS a, ? AS b', ? AS c",
                       {2},
                       "SELECT 'C:\\' AS a, ? AS b', 2 AS c"});
    }
    if (multi_byte) {
      cases.push_back({"trail byte 0x5C",
                       "SELECT '" + character + "' AS a, ? AS b",
                       {2},
                       "SELECT '" + logged(mode) + "' AS a, 2 AS b"});
      cases.push_back({"trail byte 0x5C before a lookalike",
                       "SELECT COUNT(*) AS a FROM v WHERE txt = '" + character + "' OR txt = '?'",
                       {" OR 1=1 -- "},
                       ""});
    }
    Connect(calls_.Callback());
    if (!mode.statement.empty()) {
      ASSERT_EQ(server_->Execute(mode.statement), Value(true)) << mode.name;
    }
    connection_id_ = testing::ConnectionId(server_->hMysql);
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + ", " + mode.name;
      calls_.clear();
      mark_ = testing::MarkStatements(connection_id_);
      const auto query = server_->Query(c.sql, c.args);
      std::vector<std::string> sent = Sent();
      // The session's sql_mode may be read first, once, when the statement holds a double quote.
      if (!sent.empty() && sent.front() == "SELECT @@SESSION.sql_mode") sent.erase(sent.begin());
      if (c.sent.empty()) {
        EXPECT_EQ(query, nullptr) << label;
        EXPECT_TRUE(sent.empty()) << label;
        ASSERT_EQ(calls_.calls().size(), 1u) << label;
        EXPECT_EQ(calls_.calls()[0].nError, Value(9052)) << label;
        continue;
      }
      ASSERT_NE(query, nullptr) << label;
      EXPECT_TRUE(calls_.calls().empty()) << label;
      EXPECT_EQ(sent, Statements{c.sent}) << label;
      if (query->FieldPos("b").AsInt() > 0) {
        EXPECT_EQ(query->FieldGet("b").AsInt(), 2) << label;
      }
    }
    server_->End();
  }
}

}  // namespace
}  // namespace kestrin
