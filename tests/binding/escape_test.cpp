// Escaping for quoted SQL literals, with and without a connection, and the flag test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kestrin/native.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::Connection;
using testing::ScratchDatabase;

using namespace std::string_literals;

// Shared by the tests with and without a connection, which must agree on each row. The texts are
// std::string because a plain C string would end at the zero byte.
const struct {
  const char* name;
  std::string text;
  std::string escaped;
} kEscapes[] = {
    {.name = "quote", .text = "O'Brien", .escaped = "O\\'Brien"},
    {.name = "double quote", .text = "say \"hi\"", .escaped = "say \\\"hi\\\""},
    {.name = "line feed", .text = "one\ntwo", .escaped = "one\\ntwo"},
    {.name = "carriage return", .text = "one\rtwo", .escaped = "one\\rtwo"},
    {.name = "zero byte", .text = "a\0b"s, .escaped = "a\\0b"},
    {.name = "backslash", .text = "C:\\dir", .escaped = "C:\\\\dir"},
    {.name = "ctrl-z", .text = "end\x1A", .escaped = "end\\Z"},
    {.name = "plain", .text = "nothing to do", .escaped = "nothing to do"},
    {.name = "utf-8",
     .text = "gr\xC3\xBC\xC3\x9F \xF0\x9F\x90\xA6",
     .escaped = "gr\xC3\xBC\xC3\x9F \xF0\x9F\x90\xA6"},
};

TEST(Escape, WithoutConnectionEscapesEveryDisturbingCharacter) {
  for (const auto& c : kEscapes) {
    EXPECT_EQ(VAL2ESCAPE(c.text).Text(), c.escaped) << c.name;
    EXPECT_EQ(MYSQLESCAPE(c.text).Text(), c.escaped) << c.name;
    // Handle 0 counts as no connection and must give the same result as leaving the handle out.
    EXPECT_EQ(MYSQLESCAPE(c.text, 0).Text(), c.escaped) << c.name;
  }
}

TEST(Escape, AnythingButNonEmptyTextGivesEmptyText) {
  for (const Value& value : {Value{}, Value(""), Value(42), Value(true), Value::MakeArray(1)}) {
    // Checks the type too, since callers put the result straight into a statement and need text
    // even for an array or a number.
    for (const Value& escaped : {VAL2ESCAPE(value), MYSQLESCAPE(value)}) {
      EXPECT_TRUE(escaped.IsText());
      EXPECT_EQ(escaped.Text(), "");
    }
  }
  // A memo is text as well, so it must not fall under the empty answer above.
  EXPECT_EQ(VAL2ESCAPE(Value::Memo("it's")).Text(), "it\\'s");
}

TEST(Escape, ConnectionGivesTheSameOnAUtf8ConnectionAndTheServerReadsItBack) {
  KESTRIN_REQUIRE_SERVER();
  const ScratchDatabase database;
  const Connection connection(database.name());
  ASSERT_TRUE(connection.ok()) << connection.error();
  // A VARBINARY column keeps bytes as they are, so the comparison sees what the server parsed with
  // no character set conversion.
  connection.Run("CREATE TABLE t (name VARCHAR(20), b VARBINARY(40))");
  for (const auto& c : kEscapes) {
    EXPECT_EQ(MYSQLESCAPE(c.text, connection.handle()).Text(), c.escaped) << c.name;
    // Emptied on each pass so that the SELECT returns just the row under test.
    connection.Run("DELETE FROM t");
    connection.Run("INSERT INTO t VALUES ('" + std::string(c.name) + "', '" +
                   MYSQLESCAPE(c.text, connection.handle()).Text() + "')");
    EXPECT_EQ(connection.Run("SELECT b FROM t"), (testing::Rows{{c.text}})) << c.name;
  }
}

TEST(Escape, LongTextWithoutConnectionIsEscapedWhole) {
  // Longer than 65535 bytes, with the special characters at the start, the middle and the end, so
  // a cut or a skipped part would be noticed.
  std::string text(70000, 'x');
  text[0] = '\'';
  text[35000] = '\0';
  text[69999] = '\\';
  const Value escaped = VAL2ESCAPE(text);
  // Three of the 70000 characters grow by one byte each, which makes 70003.
  ASSERT_EQ(escaped.Len(), 70003u);
  EXPECT_EQ(escaped.View().substr(0, 3), "\\'x");
  EXPECT_EQ(escaped.View().substr(35001, 3), "\\0x");  // after the escaped quote
  // Two earlier escapes move position 69999 to 70001.
  EXPECT_EQ(escaped.View().substr(70001), "\\\\");
  EXPECT_EQ(MYSQLESCAPE(text), escaped);
}

// In gbk the byte 0x5C (backslash) can be the second byte of a character: escaping without the
// connection's character set breaks the character apart and lets the quote after it through.
TEST(Escape, MultiByteConnectionNeedsTheConnectionAwareForm) {
  KESTRIN_REQUIRE_SERVER();
  const ScratchDatabase database;
  const Connection connection(database.name());
  ASSERT_TRUE(connection.ok()) << connection.error();
  connection.Run("CREATE TABLE t (b VARBINARY(20))");
  ASSERT_EQ(MYSQLQUERY(connection.handle(), "SET NAMES gbk").AsInt(), 0) << connection.error();
  const std::string text = "\xBF\x5C' OR 1=1 -- ";  // a gbk character whose second byte is "\"

  const Value aware = MYSQLESCAPE(text, connection.handle());
  // The pair BF 5C stays whole, and only the quote gets a backslash.
  EXPECT_EQ(aware.Text(), "\xBF\x5C\\' OR 1=1 -- ");
  // VAL2ESCAPE doubles the 5C, giving BF 5C 5C 5C 27. Read as gbk, that is one character, an
  // escaped backslash and then a bare quote.
  EXPECT_NE(aware, VAL2ESCAPE(text));

  connection.Run("INSERT INTO t VALUES ('" + aware.Text() + "')");
  EXPECT_EQ(connection.Run("SELECT b FROM t"), (testing::Rows{{text}}));
  // The connection-less form lets the quote end the literal.
  EXPECT_THROW(connection.Run("INSERT INTO t VALUES ('" + VAL2ESCAPE(text).Text() + "')"),
               std::runtime_error);
}

// 515 is 512 + 2 + 1, so it shares bits with 512 and 2 but not with 8. Values that are not numbers
// count as 0. Wider numbers keep their low 32 bits: 0x1FFFFFFFF becomes -1, and 0x100000200
// becomes 512.
TEST(FlagTest, AndsAs32BitIntegers) {
  const struct {
    Value a;
    Value b;
    long long expected;
  } cases[] = {
      {.a = 515, .b = 512, .expected = 512},
      {.a = 515, .b = 8, .expected = 0},
      {.a = 515, .b = 2, .expected = 2},
      {.a = Value{}, .b = 512, .expected = 0},
      {.a = "515", .b = 512, .expected = 0},
      {.a = -1, .b = 0x7FFFFFFF, .expected = 0x7FFFFFFF},
      {.a = 0x1FFFFFFFFLL, .b = -1, .expected = -1},
      {.a = 0x100000200LL, .b = 512, .expected = 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MYAND(c.a, c.b).AsInt(), c.expected)
        << c.a.Num().Digits() << " & " << c.b.Num().Digits();
}

}  // namespace
}  // namespace kestrin
