// The quoting of names: which names go bare, how the others are quoted, and the reserved words
// checked against the server itself.
#include "sql/identifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "binding/session_reading.hpp"
#include "core/text.hpp"
#include "tests/support/connected_server.hpp"

namespace kestrin::testing {
namespace {

// Checks each step from a name to the SQL text that carries it. SqlName decides between the bare
// and the quoted form, UnquotedName undoes its quoting, FoldedSqlName settles the letter case
// first, and SqlReference treats the parts of a qualified reference one by one. The early tests
// are tables of inputs and exact results and need no server. The last one creates and drops tables
// on a connected server, so the list from ReservedWords is compared with what the server really
// refuses. The case switch is state shared beyond one test, so it is changed through a scoped
// CaseSwitch.
TEST(SqlName, KeepsPlainIdentifiersAndBackquotesEveryOtherName) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, since the zero byte row has to carry its length: read
    // as a plain literal, "a\0b" would end after the "a".
    std::string input;
    std::string written;
  } const cases[] = {
      {"letters", "clients", "clients"},
      {"letters, digits, underscore, dollar", "Grade_2$", "Grade_2$"},
      {"starts with a digit", "2nd", "2nd"},
      {"starts with a dollar", "$x", "$x"},
      {"the pattern characters of LIKE", "a_b", "a_b"},
      {"not reserved though a keyword", "status", "status"},
      {"surrounding blanks of a plain name stay", " name\t", " name\t"},
      {"reserved word", "order", "`order`"},
      {"reserved word in capitals", "SELECT", "`SELECT`"},
      {"reserved word in mixed case", "Table", "`Table`"},
      {"all digits", "123", "`123`"},
      {"exponent", "1e5", "`1e5`"},
      {"exponent with a tail", "12E3x", "`12E3x`"},
      {"hexadecimal literal", "0x1f", "`0x1f`"},
      {"binary literal", "0b101", "`0b101`"},
      {"not a hexadecimal literal", "0x1g", "0x1g"},
      {"not a binary literal", "0b12", "0b12"},
      {"blank inside", "first name", "`first name`"},
      {"surrounding blanks dropped", "  first name \r\n", "`first name`"},
      {"quote", "it's", "`it's`"},
      {"backquotes doubled", "a`b``c", "`a``b````c`"},
      {"semicolon", "x; DROP TABLE canary", "`x; DROP TABLE canary`"},
      {"comment", "x--y", "`x--y`"},
      {"non-ASCII letter", "\xC3\xA4pfel", "`\xC3\xA4pfel`"},
      {"zero byte", std::string("a\0b", 3), std::string("`a\0b`", 5)},
      {"empty", "", "``"},
  };
  // Blanks are trimmed only when the name gets quoted: "  first name \r\n" loses them, while "
  // name\t" goes out unchanged. Each inner backquote is doubled, so the three in a`b``c become
  // six, plus the two around the name.
  for (const Case& c : cases) EXPECT_EQ(SqlName(c.input), c.written) << c.name;
}

TEST(UnquotedName, ReadsBackWhatSqlNameWrote) {
  // The lone backquote is the tightest case: it is written as four, the outer two as quotes and
  // the inner two as one doubled character, and must come back as one.
  for (const std::string name : {"plain", "order", "a`b``c", "x; DROP TABLE canary", "`"}) {
    EXPECT_EQ(UnquotedName(SqlName(name)), name) << name;
  }
  // Without a closing backquote the text is no quoted name, so it comes back whole, first
  // character included.
  EXPECT_EQ(UnquotedName("`unclosed"), "`unclosed");
}

TEST(SqlName, CopiesAMultiByteCharacterWholeInItsCharacterSet) {
  // The rows below hold only when a rule for gbk is passed on, so the test stops here if there is
  // none.
  const sql::CharacterLength gbk = binding::AsciiTrailRuleOf("gbk");
  ASSERT_NE(gbk, nullptr);
  struct Case {
    const char* name;
    std::string input;
    std::string written;
  };
  // In the second row 0x81 0x60 is one character and is copied as it stands; the 0x60 after it is
  // a real backquote and is doubled. 0x80 leads no character, so the backquote behind it is
  // doubled as well.
  const Case cases[] = {
      {"trail byte 0x60 last", "n\x81\x60", "`n\x81\x60`"},
      {"trail byte 0x60 then a backquote", "\x81\x60`x", "`\x81\x60``x`"},
      {"two such characters", "\x81\x60\x81\x60", "`\x81\x60\x81\x60`"},
      {"a lead byte alone at the end", "n\x81", "`n\x81`"},
      {"a backquote after a byte that leads nothing", "\x80`", "`\x80```"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SqlName(c.input, gbk), c.written) << c.name;
    // Reading back needs the same rule as writing, or the trail byte 0x60 would be taken for a
    // quote.
    EXPECT_EQ(UnquotedName(c.written, gbk), c.input) << c.name;
  }
  // Read byte by byte, the same trail byte is a backquote.
  EXPECT_EQ(SqlName("n\x81\x60"), "`n\x81\x60\x60`");
}

TEST(SqlName, FoldsBeforeQuotingUnlessTheSwitchIsOn) {
  EXPECT_EQ(FoldedSqlName(" My Table "), "`my table`");
  EXPECT_EQ(FoldedSqlName("ORDER"), "`order`");
  // The two checks above need the switch off; from here to the end of the test it is on. Trimming
  // and quoting still happen then, only the capitals stay.
  const CaseSwitch on(true);
  EXPECT_EQ(FoldedSqlName(" My Table "), "`My Table`");
}

TEST(SqlReference, QuotesTheNamesOfAQualifiedReferenceAndKeepsExpressions) {
  struct Case {
    const char* name;
    const char* input;
    const char* written;
  } const cases[] = {
      {"plain name", "student", "student"},
      {"qualified name", "s.name", "s.name"},
      {"star", "*", "*"},
      {"qualified star", "s.*", "s.*"},
      {"reserved word", "order", "`order`"},
      {"qualified reserved word", "s.order", "s.`order`"},
      {"function call", "COUNT(*)", "COUNT(*)"},
      {"alias", "score s", "score s"},
      {"already quoted", "`my table`", "`my table`"},
  };
  // Text that is more than a name passes through untouched: "score s" keeps its alias, where
  // SqlName would quote it as one name with a blank inside.
  for (const Case& c : cases) EXPECT_EQ(SqlReference(c.input), c.written) << c.name;
}

TEST(ReservedWords, AreUpperCaseSortedAndUnique) {
  const auto words = ReservedWords();
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // is_sorted accepts equal neighbours, so duplicates need this check of their own; in a sorted
  // list they can only stand side by side.
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
  for (const std::string_view word : words) EXPECT_EQ(AsciiUpper(word), word);
}

class ReservedWordsAtTheServer : public ServerFixture {};

// Every word of the table is refused bare and taken quoted; keywords that are not reserved are
// taken bare, so the quoting leaves them alone.
TEST_F(ReservedWordsAtTheServer, AreExactlyTheWordsTheServerRefusesBare) {
  // Tries `table` exactly as spelled. Any std::runtime_error from either statement counts as a
  // refusal. The DROP matters: a table left behind would make a later CREATE of the same name fail
  // and look like a refused word.
  const auto accepted = [&](const std::string& table) {
    try {
      Admin("CREATE TABLE " + table + " (n INT)");
      Admin("DROP TABLE " + table);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  for (const std::string_view word : ReservedWords()) {
    EXPECT_FALSE(accepted(std::string(word))) << word;
    // The same statement with only the quotes added must succeed, which shows that the bare word
    // was refused for being reserved and not for some other reason.
    EXPECT_TRUE(accepted(SqlName(word))) << word;
  }
  for (const char* keyword : {"database", "schema", "position", "window", "option", "status",
                              "name", "date", "text", "comment", "general", "slow", "user"}) {
    // Both sides are asked: the first check is our own verdict that no quotes are needed, the
    // second the server's.
    EXPECT_TRUE(IsPlainIdentifier(keyword)) << keyword;
    EXPECT_TRUE(accepted(keyword)) << keyword;
  }
}

}  // namespace
}  // namespace kestrin::testing
