// Passwords hidden in statement texts: each way a statement carries one, and the look-alikes
// that are not passwords.
#include "core/passwords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/session_reading.hpp"

namespace kestrin {
namespace {

// Each row is compared as a whole text, so the test also proves that everything outside a hidden
// literal keeps its bytes, spacing and letter case. The keywords count only as statement words:
// inside a comment, a string or a backquoted name they hide nothing. A comparison such as WHERE
// password = 'kept?' is hidden all the same, because it has the form of SET PASSWORD = 'pw'.
TEST(HidePasswords, ReplacesEveryPasswordLiteralAndNothingElse) {
  struct Case {
    std::string sql;
    std::string shown;
  };
  // Where the two readings of a backslash disagree, the expected text covers what either of them
  // hides. For 'C:\' , 'u'@'h' the escaping reading runs the first literal up to the quote before
  // u, so the output resumes at u'@'h'; the second password is found by the plain reading, which
  // ends the first literal right after the backslash. For 'ab\'' the plain reading takes '' as a
  // doubled quote and runs on to the quote that opens 'second'; the two hidden ranges overlap
  // there and become a single marker.
  const std::vector<Case> cases = {
      {"CREATE USER 'ann'@'%' IDENTIFIED BY 's3cret'",
       "CREATE USER 'ann'@'%' IDENTIFIED BY <password hidden>"},
      {"grant all on db.* to ann@localhost identified by \"it's\" with grant option",
       "grant all on db.* to ann@localhost identified by <password hidden> with grant option"},
      {"GRANT ALL ON *.* TO a IDENTIFIED BY 'x\\'y' WITH GRANT OPTION",
       "GRANT ALL ON *.* TO a IDENTIFIED BY <password hidden> WITH GRANT OPTION"},
      {"CREATE USER a IDENTIFIED BY PASSWORD '*94BDCEBE19083CE2A1F959FD02F964C7AF4CFC29'",
       "CREATE USER a IDENTIFIED BY PASSWORD <password hidden>"},
      {"CREATE USER a IDENTIFIED VIA ed25519 USING PASSWORD('pw')",
       "CREATE USER a IDENTIFIED VIA ed25519 USING PASSWORD(<password hidden>)"},
      {"ALTER USER a IDENTIFIED WITH mysql_native_password USING 'hash'",
       "ALTER USER a IDENTIFIED WITH mysql_native_password USING <password hidden>"},
      {"SET PASSWORD FOR 'a'@'h' = PASSWORD('pw')",
       "SET PASSWORD FOR 'a'@'h' = PASSWORD(<password hidden>)"},
      {"set password = 'pw'", "set password = <password hidden>"},
      {"SELECT OLD_PASSWORD ( 'pw' )", "SELECT OLD_PASSWORD ( <password hidden> )"},
      {"CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD='pw'",
       "CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD=<password hidden>"},
      {"CREATE USER a /* IDENTIFIED BY */ 'not hidden'",
       "CREATE USER a /* IDENTIFIED BY */ 'not hidden'"},
      {"SELECT 'identified by' AS x, `by` FROM t WHERE password = 'kept?'",
       "SELECT 'identified by' AS x, `by` FROM t WHERE password = <password hidden>"},
      {"INSERT INTO t VALUES ('IDENTIFIED BY', 'plain')",
       "INSERT INTO t VALUES ('IDENTIFIED BY', 'plain')"},
      // A doubled quote, and a backslash as a session with NO_BACKSLASH_ESCAPES reads it (the
      // password a\'b escaped there): the whole literal is hidden.
      {"CREATE USER a IDENTIFIED BY 'it''s' WITH x",
       "CREATE USER a IDENTIFIED BY <password hidden> WITH x"},
      {"CREATE USER a IDENTIFIED BY 'a\\''b'", "CREATE USER a IDENTIFIED BY <password hidden>"},
      {"CREATE USER a IDENTIFIED BY 'x\\' WITH y'",
       "CREATE USER a IDENTIFIED BY <password hidden>"},
      {"SELECT 1", "SELECT 1"},
      {"", ""},
      // Every literal form, with the literals that continue it.
      {"CREATE USER a IDENTIFIED BY _utf8mb4'pw' WITH x",
       "CREATE USER a IDENTIFIED BY <password hidden> WITH x"},
      {"CREATE USER a IDENTIFIED BY _binary 'pw' 'more' WITH x",
       "CREATE USER a IDENTIFIED BY <password hidden> WITH x"},
      {"CREATE USER a IDENTIFIED BY X'7077' WITH x",
       "CREATE USER a IDENTIFIED BY <password hidden> WITH x"},
      {"CREATE USER a IDENTIFIED BY 0x7077, b IDENTIFIED BY B'0111' , c IDENTIFIED BY N'pw'",
       "CREATE USER a IDENTIFIED BY <password hidden>, b IDENTIFIED BY <password hidden> , c "
       "IDENTIFIED BY <password hidden>"},
      {"CREATE USER a IDENTIFIED BY 'p' /* c */ 'w' WITH x",
       "CREATE USER a IDENTIFIED BY <password hidden> WITH x"},
      {"CREATE USER a IDENTIFIED WITH ed25519 AS 'hash'",
       "CREATE USER a IDENTIFIED WITH ed25519 AS <password hidden>"},
      {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (USER 'u', PASSWORD 'pw', HOST 'h')",
       "CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (USER 'u', PASSWORD <password hidden>, "
       "HOST 'h')"},
      {"alter server s options (password \"pw\")",
       "alter server s options (password <password hidden>)"},
      {"/*!50000 CREATE USER a IDENTIFIED BY 'pw' */",
       "/*!50000 CREATE USER a IDENTIFIED BY <password hidden> */"},
      // Two passwords, the first ending in a backslash or an escaped quote: whichever way the
      // session reads the backslash, neither shows.
      {"CREATE USER a IDENTIFIED BY 'ab\\'', b IDENTIFIED BY 'second'",
       "CREATE USER a IDENTIFIED BY <password hidden>"},
      {"CREATE USER a IDENTIFIED BY 'C:\\' , 'u'@'h' IDENTIFIED BY 'second'",
       "CREATE USER a IDENTIFIED BY <password hidden>u'@'h' IDENTIFIED BY <password hidden>"},
      {"CREATE USER \"a\" IDENTIFIED BY 'x\"y', \"b\" IDENTIFIED BY 'second'",
       "CREATE USER \"a\" IDENTIFIED BY <password hidden>, \"b\" IDENTIFIED BY <password hidden>"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the statement is
  // printed to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(HidePasswords(c.sql), c.shown) << c.sql;
}

// gbk: 0x95 0x5C is one character, whose second byte is a backslash to any other reading.
TEST(HidePasswords, ReadsTheConnectionsCharacterSet) {
  // Read byte by byte with backslash escapes, 0x5C would escape the quote after it, and the first
  // literal would run on to the quote that opens 'second'. Read as gbk, the pair is one character
  // and that quote closes the literal, so the text between the passwords must survive and three
  // separate markers appear.
  const std::string sql =
      "CREATE USER a IDENTIFIED BY '\x95\\', b IDENTIFIED BY 'second', c IDENTIFIED BY 'third'";
  // The rule is what tells the reader how many bytes belong together; the table above calls the
  // function without one.
  const std::string shown = HidePasswords(sql, binding::CharacterLengthRuleOf("gbk"));
  EXPECT_EQ(shown,
            "CREATE USER a IDENTIFIED BY <password hidden>, b IDENTIFIED BY <password "
            "hidden>, c IDENTIFIED BY <password hidden>");
}

// The error text alone is not enough to find the password: a quotation that starts inside the
// literal, such as cret' x, has no IDENTIFIED BY in it. The statement is passed along so that the
// quoted part can be located in it and its position compared with that of the password.
TEST(HideQuotedStatement, CutsTheServersQuotationAtThePassword) {
  struct Case {
    const char* name;
    // The full statement as it was sent, against which the quotation is matched.
    std::string statement;
    std::string error_text;
    std::string shown;
  };
  // Ends with the quote that opens the server's quotation, so whatever a row appends starts with
  // the first quoted character.
  const std::string syntax = "You have an error in your SQL syntax; check the manual near '";
  // Unlike HidePasswords, the cut runs from the password to the end of the quotation: BY 'secret'
  // WITH GRANT x becomes BY and the marker, without the harmless tail. The closing quote with the
  // line number stays, and so do the server's three dots. A quotation that starts after the
  // password is left alone. One that cannot be found in a statement with a password is replaced
  // entirely, since nothing tells which part of it is secret.
  const std::vector<Case> cases = {
      {"quotation from the keyword", "CREATE USER a IDENTIFIED BY 'secret' WITH GRANT x",
       syntax + "BY 'secret' WITH GRANT x' at line 1", syntax + "BY <password hidden>' at line 1"},
      {"quotation from inside the password", "GRANT ALL ON *.* TO a IDENTIFIED BY 'se cret' x",
       syntax + "cret' x' at line 1", syntax + "<password hidden>' at line 1"},
      {"quotation before the password", "GRANT ALL ON *.* TO a@'%' x IDENTIFIED BY 'secret'",
       syntax + "x IDENTIFIED BY 'secret'' at line 1",
       syntax + "x IDENTIFIED BY <password hidden>' at line 1"},
      {"quotation after the password", "CREATE USER a IDENTIFIED BY 'secret' WITH x",
       syntax + "x' at line 1", syntax + "x' at line 1"},
      {"quotation cut short by the server", "CREATE USER a IDENTIFIED BY 'secret' WITH x",
       syntax + "BY 'sec", syntax + "BY <password hidden>"},
      {"quotation that the server cut short", "GRANT SELEKT ON d.* TO a IDENTIFIED BY 'secret'",
       syntax + "ON d.* TO a IDENTIFIED BY 'sec...' at line 1",
       syntax + "ON d.* TO a IDENTIFIED BY <password hidden>...' at line 1"},
      {"quotation not in the statement", "CREATE USER a IDENTIFIED BY 'secret' WITH x",
       syntax + "\xC3\xA9 'secret'' at line 1", syntax + "<password hidden>' at line 1"},
      {"statement without a password", "SELECT 'secret' x", syntax + "x' at line 1",
       syntax + "x' at line 1"},
      {"text without a quotation", "CREATE USER a IDENTIFIED BY 'secret'",
       "Operation CREATE USER failed for 'a'@'%'", "Operation CREATE USER failed for 'a'@'%'"},
  };
  for (const Case& c : cases) {
    // The error text goes first and the statement second; both are strings, so swapping them would
    // still compile.
    EXPECT_EQ(HideQuotedStatement(c.error_text, c.statement), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace kestrin
