// The lexer's rules, one row each, in both backslash modes, with and without ANSI quotes and in
// a character set whose characters may end in a backslash byte; and the script splitter fed
// whole and in pieces. No server is needed.
#include "sql/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/session_reading.hpp"

namespace kestrin::sql {
namespace {

// Turns the results of the lexer and the splitter into plain values that a table row can spell
// out. Tokens runs a Lexer to its end and writes each token with its kind, named by KindName; a
// row also carries the LexMode, because the same bytes give other tokens under other settings.
// Split plays a reader: it appends pieces of a script to a buffer, asks one StatementSplitter for
// the next statement and erases what was consumed. The statements must come out the same for each
// piece size tried.
const char* KindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kWhiteSpace:
      return "space";
    case TokenKind::kComment:
      return "comment";
    case TokenKind::kExecutableOpen:
      return "exec";
    case TokenKind::kExecutableClose:
      return "/exec";
    case TokenKind::kWord:
      return "word";
    case TokenKind::kNumber:
      return "number";
    case TokenKind::kText:
      return "text";
    case TokenKind::kQuotedName:
      return "name";
    case TokenKind::kPunctuation:
      return "punct";
  }
  // The switch has no default, so a compiler that checks enum switches can report a kind added
  // without a name here; such a kind would show as "?".
  return "?";
}

// The tokens of `sql` but white space, as "kind[text]" separated by blanks; an open token ends
// in "!".
std::string Tokens(std::string_view sql, const LexMode& mode) {
  std::string shown;
  for (Lexer lexer(sql, mode); !lexer.AtEnd();) {
    const Token token = lexer.Next();
    // White space is left out of the result but still matters, as it parts tokens: _utf8mb4'c' is
    // one text token, while _utf8mb4 'c' is a word and a text.
    if (token.kind == TokenKind::kWhiteSpace) continue;
    if (!shown.empty()) shown += ' ';
    shown += KindName(token.kind);
    shown += '[';
    // The token is resolved against the text it was read from, so this has to be the same `sql`
    // the lexer was given.
    shown += token.Text(sql);
    shown += ']';
    if (token.open) shown += '!';
  }
  return shown;
}

// A mode for gbk text, with backslash escapes unless told otherwise. The length rule lets the
// lexer step over a two-byte character at once, so a trail byte that equals a backslash or a
// backquote is never looked at alone.
LexMode Gbk(bool backslash_escapes = true) {
  LexMode mode;
  mode.backslash_escapes = backslash_escapes;
  mode.character_length = binding::CharacterLengthRuleOf("gbk");
  return mode;
}

TEST(Lexer, ReadsEachTokenAsTheServerDoes) {
  LexMode no_backslash;
  no_backslash.backslash_escapes = false;
  LexMode ansi;
  ansi.ansi_quotes = true;
  LexMode version_10_11;
  version_10_11.server_version = 101106;
  struct Case {
    const char* name;
    // An empty {} in a row stands for the default mode: backslash escapes on, double quotes as
    // text, and no character set.
    LexMode mode;
    std::string sql;
    std::string tokens;
  };
  // The C++ escapes hide what is tested. The bytes 'C:\' '?' are two literals without backslash
  // escapes. With them, \' does not close the first literal, which then runs on to the quote
  // before the question mark; the ? becomes punctuation and the last quote opens a literal that
  // never ends. For numbers, 1e is a word since no digit follows the e, while 12e3x splits into
  // the number 12e3 and the word x.
  const std::vector<Case> cases = {
      {"words and punctuation",
       {},
       "SELECT a,b$1 FROM t",
       "word[SELECT] word[a] punct[,] "
       "word[b$1] word[FROM] word[t]"},
      {"all white space kinds", {}, "a \t\n\v\f\rb", "word[a] word[b]"},
      {"numbers",
       {},
       "1 1.5 .5 1e5 1.5E-3 0x1F 0b01",
       "number[1] number[1.5] number[.5] "
       "number[1e5] number[1.5E-3] number[0x1F] "
       "number[0b01]"},
      {"names that start with digits",
       {},
       "1abc 0x1g 0b12 1e",
       "word[1abc] word[0x1g] "
       "word[0b12] word[1e]"},
      {"exponent then a name", {}, "12e3x", "number[12e3] word[x]"},
      {"multi-byte word", {}, "t\xC3\xA9st", "word[t\xC3\xA9st]"},
      {"single quotes", {}, "'it''s' 'a\\'b'", "text['it''s'] text['a\\'b']"},
      {"backslash ends a literal without escapes", no_backslash, "'C:\\' '?'",
       "text['C:\\'] text['?']"},
      {"backslash escapes the quote", {}, "'C:\\' '?'", "text['C:\\' '] punct[?] text[']!"},
      {"escapes before and after a doubled quote",
       {},
       "'a\\\\'' ''\\'b\\\\' 'c'",
       "text['a\\\\'' ''\\'b\\\\'] text['c']"},
      {"an escaped quote at the end leaves the literal open", {}, "'ab\\'", "text['ab\\']!"},
      {"double quotes are text", {}, "\"a\\\"b\" \"x\"\"y\"", "text[\"a\\\"b\"] text[\"x\"\"y\"]"},
      {"double quotes are names under ANSI_QUOTES", ansi, "\"x\\\" \"a\"\"b\"",
       "name[\"x\\\"] name[\"a\"\"b\"]"},
      {"backquotes never escape", {}, "`a\\` `b``c`", "name[`a\\`] name[`b``c`]"},
      {"prefixes belong to the literal",
       {},
       "N'a' n'b' X'1F' x'2' B'01' b'1' _utf8mb4'c' _binary\"d\"",
       "text[N'a'] text[n'b'] text[X'1F'] text[x'2'] text[B'01'] text[b'1'] "
       "text[_utf8mb4'c'] text[_binary\"d\"]"},
      {"hex literal has no escapes", {}, "X'\\' 'z'", "text[X'\\'] text['z']"},
      {"introducer apart from its literal", {}, "_utf8mb4 'c'", "word[_utf8mb4] text['c']"},
      {"introducer before a name under ANSI_QUOTES", ansi, "_utf8mb4\"c\"",
       "word[_utf8mb4] name[\"c\"]"},
      {"N before a double quote", {}, "N\"a\"", "word[N] text[\"a\"]"},
      {"hash comment", {}, "a # c ? 'x\nb", "word[a] comment[# c ? 'x] word[b]"},
      {"dash comment needs a blank",
       {},
       "a -- c\nb --c",
       "word[a] comment[-- c] word[b] "
       "punct[-] punct[-] word[c]"},
      {"dash comment at the end or before a control byte",
       {},
       "a --\x01x\nb --",
       "word[a] comment[--\x01x] word[b] comment[--]"},
      {"block comment", {}, "a /* x ' ? */ b", "word[a] comment[/* x ' ? */] word[b]"},
      {"block comments do not nest",
       {},
       "/* a /* b */ c */",
       "comment[/* a /* b */] word[c] punct[*] punct[/]"},
      {"open block comment", {}, "a /* x", "word[a] comment[/* x]!"},
      {"executable comment is code",
       {},
       "/*! SELECT '?' , ? */",
       "exec[/*!] word[SELECT] text['?'] punct[,] punct[?] /exec[*/]"},
      {"versioned executable comment",
       {},
       "/*!40101 SET x */ y",
       "exec[/*!40101] word[SET] word[x] /exec[*/] word[y]"},
      {"MariaDB executable comments",
       {},
       "/*M! a */ /*M!100500 b */",
       "exec[/*M!] word[a] /exec[*/] exec[/*M!100500] word[b] /exec[*/]"},
      {"six-digit version then a digit",
       {},
       "/*!1005001 a */",
       "exec[/*!100500] number[1] word[a] /exec[*/]"},
      {"four digits are no version",
       {},
       "/*!4010 a */",
       "exec[/*!] number[4010] word[a] /exec[*/]"},
      {"a plain comment inside an executable one",
       {},
       "/*! a /* b */ c */",
       "exec[/*!] word[a] comment[/* b */] word[c] /exec[*/]"},
      {"a quoted end mark inside an executable comment",
       {},
       "/*! '*/' */",
       "exec[/*!] text['*/'] /exec[*/]"},
      {"end mark outside an executable comment", {}, "a */", "word[a] punct[*] punct[/]"},
      {"later version is a comment", version_10_11, "/*!999999 ' ? */ ?",
       "comment[/*!999999 ' ? */] punct[?]"},
      {"later version nests one level", version_10_11, "/*!999999 a /* b */ c */ d",
       "comment[/*!999999 a /* b */ c */] word[d]"},
      {"earlier version is code", version_10_11, "/*!50001 ? */",
       "exec[/*!50001] punct[?] "
       "/exec[*/]"},
      {"open literal", {}, "'abc", "text['abc]!"},
      {"open name", {}, "`abc", "name[`abc]!"},
      {"placeholder and variables",
       {},
       "@a:=? @@x @'u'",
       "punct[@] word[a] punct[:] punct[=] "
       "punct[?] punct[@] punct[@] word[x] "
       "punct[@] text['u']"},
      // gbk: 0x95 0x5C is one character whose trail byte is a backslash.
      {"gbk trail byte 0x5C is no escape", Gbk(), "'\x95\\' '?'", "text['\x95\\'] text['?']"},
      {"gbk trail byte 0x60 is no quote", Gbk(), "`\x95`` `", "name[`\x95``] name[`]!"},
      {"gbk in a word", Gbk(), "a\x95\\b", "word[a\x95\\b]"},
      {"gbk without escapes", Gbk(false), "'\x95\\' '?'", "text['\x95\\'] text['?']"},
      {"lone high byte in gbk", Gbk(), "'\xFF\\' '", "text['\xFF\\' ']"},
      {"bytes without a character set", {}, "'\x95\\' '?'", "text['\x95\\' '] punct[?] text[']!"},
  };
  // Comparing one string per row catches a wrong kind, a wrong cut and a missing "!" alike. In the
  // gbk row with 0x95 0x60, those two bytes are one character, the next backquote closes the name,
  // and the last one opens a new name that stays open.
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.sql, c.mode), c.tokens) << c.name;
}

TEST(Lexer, NextSignificantPassesOverSpaceCommentsAndExecutableMarks) {
  // Has something to skip in each place: before the first word, between the two, and after the
  // last, where the end mark and a blank remain.
  const std::string sql = " /* x */ a -- y\n/*! b */ ";
  Lexer lexer(sql, LexMode{});
  std::vector<std::string> words;
  // NextSignificant fills `token` and returns false once only skippable tokens are left, so the
  // trailing mark and blank add no entry.
  for (Token token{}; lexer.NextSignificant(token);) words.emplace_back(token.Text(sql));
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
}

TEST(Lexer, OneWordAndTrimming) {
  EXPECT_TRUE(IsOneWord("abc_1$"));
  EXPECT_TRUE(IsOneWord("1abc"));
  // One token is not enough, it has to be a word: "12", "1e5" and "0x1f" are single numbers, "'a'"
  // is a text and "`a`" a quoted name. "12e3x" fails because it is two tokens, and the empty
  // string because it has none.
  for (const char* not_one : {"", "1e5", "0x1f", "12e3x", "a b", "a-b", "`a`", "'a'", "12"}) {
    EXPECT_FALSE(IsOneWord(not_one)) << not_one;
  }
  EXPECT_EQ(TrimWhiteSpace("\v\f a b\r\n\t"), "a b");
}

// What Split records for one statement. The status is compared along with the text, so a row also
// tells a statement closed by a delimiter from one that merely ran to the end of the script.
struct Statement {
  std::string text;
  StatementSplitter::Status status;
  bool operator==(const Statement&) const = default;
};

// Lets a failed comparison print the statements in readable form; the status appears as its
// number.
std::ostream& operator<<(std::ostream& out, const Statement& statement) {
  return out << '{' << statement.text << ", " << static_cast<int>(statement.status) << '}';
}

// The statements of `script` as a reader that gets `piece` bytes at a time splits them (the
// whole script at once for 0).
std::vector<Statement> Split(std::string_view script, std::size_t piece, const LexMode& mode = {}) {
  // One splitter serves the whole script, because a delimiter set by a DELIMITER line must still
  // hold for the statements after it, when that line is long gone from the buffer.
  StatementSplitter splitter(mode);
  std::vector<Statement> statements;
  std::string buffer;
  std::size_t offered = 0;
  while (true) {
    // A piece of 0 has to be replaced by the full size; taken literally it would append nothing
    // and the loop would never get on.
    const std::size_t more = piece == 0 ? script.size() : piece;
    buffer.append(script.substr(offered, more));
    // Capped at the script's size, since substr throws for a start beyond the end. Its count may
    // be too large: the last piece is simply shorter.
    offered = std::min(script.size(), offered + more);
    // Tells the splitter that no more bytes will come. Until then "SELECT 2" without a delimiter
    // could still go on, so only now can it be reported as the last statement, or an open literal
    // as unterminated.
    const bool complete = offered == script.size();
    while (true) {
      const StatementSplitter::Split split = splitter.Next(buffer, complete);
      // Leaves the inner loop to fetch another piece. Once `complete` is true the splitter has to
      // answer with some other status, as there is nothing left to append.
      if (split.status == StatementSplitter::Status::kNeedMore) break;
      // Copied into a string of its own before the erase below, which would pull the bytes from
      // under a view. For "SELECT 1;" body_end is 8, so the delimiter stays out of the body.
      const std::string body(TrimWhiteSpace(std::string_view(buffer).substr(0, split.body_end)));
      // `end` lies past the delimiter, so the next call starts with the following statement at the
      // front of the buffer.
      buffer.erase(0, split.end);
      // The newline after a final delimiter leaves an empty body. It is not recorded, which is why
      // "SELECT 1;\nSELECT 2;\n" gives two statements and not three.
      if (!body.empty()) statements.push_back({body, split.status});
      // These two statuses mean that more may follow. Any other one, such as the last or an
      // unterminated statement, ends the script, and this is the only way out of the loops.
      if (split.status != StatementSplitter::Status::kEnded &&
          split.status != StatementSplitter::Status::kDelimiter) {
        return statements;
      }
    }
  }
}

TEST(StatementSplitter, SplitsScriptsWholeAndInPieces) {
  using Status = StatementSplitter::Status;
  LexMode no_backslash;
  no_backslash.backslash_escapes = false;
  LexMode version_10_11;
  version_10_11.server_version = 101106;
  struct Case {
    const char* name;
    std::string script;
    std::vector<Statement> statements;
    // Stands last and has a default, so only rows that depend on a mode need to give one.
    LexMode mode = {};
  };
  // A custom delimiter cuts where it stands, even inside what the lexer alone would read as one
  // token: with the delimiter $, _utf8$'x'$ gives "SELECT _utf8" and "'x'", though $ may be part
  // of a word. Inside a finished literal it does not count, so '//' survives the delimiter //.
  const std::vector<Case> cases = {
      {"plain statements",
       "SELECT 1;\nSELECT 2;\n",
       {{"SELECT 1", Status::kEnded}, {"SELECT 2", Status::kEnded}}},
      {"a last statement without a delimiter",
       "SELECT 1; SELECT 2",
       {{"SELECT 1", Status::kEnded}, {"SELECT 2", Status::kLast}}},
      {"delimiters in literals, names and comments",
       "SELECT ';', `;`, \"a;\" -- ;\n# ;\n/* ; */;",
       {{"SELECT ';', `;`, \"a;\" -- ;\n# ;\n/* ; */", Status::kEnded}}},
      {"an escaped quote",
       "SELECT 'a\\';b'; SELECT 2;",
       {{"SELECT 'a\\';b'", Status::kEnded}, {"SELECT 2", Status::kEnded}}},
      {"backslash without escapes",
       "SELECT 'C:\\'; SELECT 2;",
       {{"SELECT 'C:\\'", Status::kEnded}, {"SELECT 2", Status::kEnded}},
       no_backslash},
      {"executable comments",
       "/*!40101 SET @a=1 */;\n/*!40101 SET @b=';' */;",
       {{"/*!40101 SET @a=1 */", Status::kEnded}, {"/*!40101 SET @b=';' */", Status::kEnded}}},
      {"DELIMITER",
       "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\ndelimiter ;\nCALL p();",
       {{"DELIMITER $$", Status::kDelimiter},
        {"CREATE PROCEDURE p() BEGIN SELECT 1; END", Status::kEnded},
        {"delimiter ;", Status::kDelimiter},
        {"CALL p()", Status::kEnded}}},
      {"two-character delimiter across tokens",
       "DELIMITER //\nSELECT 1//SELECT '//'//",
       {{"DELIMITER //", Status::kDelimiter},
        {"SELECT 1", Status::kEnded},
        {"SELECT '//'", Status::kEnded}}},
      {"a word that starts like the command", "DELIMITERS;", {{"DELIMITERS", Status::kEnded}}},
      {"DELIMITER as the last line",
       "SELECT 1;\nDELIMITER $$",
       {{"SELECT 1", Status::kEnded}, {"DELIMITER $$", Status::kDelimiter}}},
      {"a delimiter that runs into a quote",
       "DELIMITER ab`c\nSELECT 1ab`c\nSELECT 2",
       {{"DELIMITER ab`c", Status::kDelimiter},
        {"SELECT 1", Status::kEnded},
        {"SELECT 2", Status::kLast}}},
      {"a delimiter in a literal's prefix, as the mysql client reads it",
       "DELIMITER $\nSELECT _utf8$'x'$",
       {{"DELIMITER $", Status::kDelimiter},
        {"SELECT _utf8", Status::kEnded},
        {"'x'", Status::kEnded}}},
      {"a later version's comment cut by a piece's end",
       "SELECT 1 /*!999999 ; */; SELECT 2;",
       {{"SELECT 1 /*!999999 ; */", Status::kEnded}, {"SELECT 2", Status::kEnded}},
       version_10_11},
      {"unterminated literal",
       "SELECT 1; SELECT 'a;",
       {{"SELECT 1", Status::kEnded}, {"SELECT 'a;", Status::kUnterminated}}},
      {"unterminated comment", "SELECT 1 /* x;", {{"SELECT 1 /* x;", Status::kUnterminated}}},
  };
  for (const Case& c : cases) {
    // 0 offers the script whole. Pieces of one byte cut every mark of several characters, so a
    // lone "/" or "-" at the buffer's end must not be judged before its successor is known; the
    // other sizes move the cuts elsewhere.
    for (const std::size_t piece : {0, 1, 2, 3, 7}) {
      EXPECT_EQ(Split(c.script, piece, c.mode), c.statements) << c.name << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kestrin::sql
