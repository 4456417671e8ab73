// The quoting of names: the plain-identifier test and the server's reserved words.
#include "sql/identifier.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "binding/session_reading.hpp"
#include "core/text.hpp"
#include "kestrin/sql.hpp"
#include "sql/lexer.hpp"

namespace kestrin {
namespace {

// Every word the server refuses as a bare table or column name.
constexpr std::array<std::string_view, 242> kReservedWords = {
    "ACCESSIBLE",
    "ADD",
    "ALL",
    "ALTER",
    "ANALYZE",
    "AND",
    "AS",
    "ASC",
    "ASENSITIVE",
    "BEFORE",
    "BETWEEN",
    "BIGINT",
    "BINARY",
    "BLOB",
    "BOTH",
    "BY",
    "CALL",
    "CASCADE",
    "CASE",
    "CHANGE",
    "CHAR",
    "CHARACTER",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "CONDITION",
    "CONSTRAINT",
    "CONTINUE",
    "CONVERT",
    "CREATE",
    "CROSS",
    "CURRENT_DATE",
    "CURRENT_ROLE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATABASES",
    "DAY_HOUR",
    "DAY_MICROSECOND",
    "DAY_MINUTE",
    "DAY_SECOND",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DELAYED",
    "DELETE",
    "DELETE_DOMAIN_ID",
    "DESC",
    "DESCRIBE",
    "DETERMINISTIC",
    "DISTINCT",
    "DISTINCTROW",
    "DIV",
    "DOUBLE",
    "DO_DOMAIN_IDS",
    "DROP",
    "DUAL",
    "EACH",
    "ELSE",
    "ELSEIF",
    "ENCLOSED",
    "ESCAPED",
    "EXCEPT",
    "EXISTS",
    "EXIT",
    "EXPLAIN",
    "FALSE",
    "FETCH",
    "FLOAT",
    "FLOAT4",
    "FLOAT8",
    "FOR",
    "FORCE",
    "FOREIGN",
    "FROM",
    "FULLTEXT",
    "GRANT",
    "GROUP",
    "HAVING",
    "HIGH_PRIORITY",
    "HOUR_MICROSECOND",
    "HOUR_MINUTE",
    "HOUR_SECOND",
    "IF",
    "IGNORE",
    "IGNORE_DOMAIN_IDS",
    "IN",
    "INDEX",
    "INFILE",
    "INNER",
    "INOUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INT1",
    "INT2",
    "INT3",
    "INT4",
    "INT8",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ITERATE",
    "JOIN",
    "KEY",
    "KEYS",
    "KILL",
    "LEADING",
    "LEAVE",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LINEAR",
    "LINES",
    "LOAD",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LOCK",
    "LONG",
    "LONGBLOB",
    "LONGTEXT",
    "LOOP",
    "LOW_PRIORITY",
    "MASTER_SSL_VERIFY_SERVER_CERT",
    "MATCH",
    "MAXVALUE",
    "MEDIUMBLOB",
    "MEDIUMINT",
    "MEDIUMTEXT",
    "MIDDLEINT",
    "MINUTE_MICROSECOND",
    "MINUTE_SECOND",
    "MOD",
    "MODIFIES",
    "NATURAL",
    "NOT",
    "NO_WRITE_TO_BINLOG",
    "NULL",
    "NUMERIC",
    "OFFSET",
    "ON",
    "OPTIMIZE",
    "OPTIONALLY",
    "OR",
    "ORDER",
    "OUT",
    "OUTER",
    "OUTFILE",
    "OVER",
    "PAGE_CHECKSUM",
    "PARSE_VCOL_EXPR",
    "PARTITION",
    "PRECISION",
    "PRIMARY",
    "PROCEDURE",
    "PURGE",
    "RANGE",
    "READ",
    "READS",
    "READ_WRITE",
    "REAL",
    "RECURSIVE",
    "REFERENCES",
    "REF_SYSTEM_ID",
    "REGEXP",
    "RELEASE",
    "RENAME",
    "REPEAT",
    "REPLACE",
    "REQUIRE",
    "RESIGNAL",
    "RESTRICT",
    "RETURN",
    "RETURNING",
    "REVOKE",
    "RIGHT",
    "RLIKE",
    "ROWS",
    "ROW_NUMBER",
    "SCHEMAS",
    "SECOND_MICROSECOND",
    "SELECT",
    "SENSITIVE",
    "SEPARATOR",
    "SET",
    "SHOW",
    "SIGNAL",
    "SMALLINT",
    "SPATIAL",
    "SPECIFIC",
    "SQL",
    "SQLEXCEPTION",
    "SQLSTATE",
    "SQLWARNING",
    "SQL_BIG_RESULT",
    "SQL_CALC_FOUND_ROWS",
    "SQL_SMALL_RESULT",
    "SSL",
    "STARTING",
    "STATS_AUTO_RECALC",
    "STATS_PERSISTENT",
    "STATS_SAMPLE_PAGES",
    "STRAIGHT_JOIN",
    "TABLE",
    "TERMINATED",
    "THEN",
    "TINYBLOB",
    "TINYINT",
    "TINYTEXT",
    "TO",
    "TRAILING",
    "TRIGGER",
    "TRUE",
    "UNDO",
    "UNION",
    "UNIQUE",
    "UNLOCK",
    "UNSIGNED",
    "UPDATE",
    "USAGE",
    "USE",
    "USING",
    "UTC_DATE",
    "UTC_TIME",
    "UTC_TIMESTAMP",
    "VALUES",
    "VARBINARY",
    "VARCHAR",
    "VARCHARACTER",
    "VARYING",
    "WHEN",
    "WHERE",
    "WHILE",
    "WITH",
    "WRITE",
    "XOR",
    "YEAR_MONTH",
    "ZEROFILL",
};

// ASCII letters, digits, '_' and '$': the characters of a name written bare, in any character set.
bool IsNameCharacter(char c) {
  // IsWordByte also accepts each byte from 0x80 up, as the lexer needs for names in other
  // character sets; the ASCII test shuts those out, so a name with an accented letter is not plain
  // and SqlName quotes it.
  return static_cast<unsigned char>(c) < 0x80 && sql::IsWordByte(c);
}

// True for an empty text, since no character fails the test: callers that must refuse an empty
// name check for it themselves.
bool AllOf(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

// The binary search holds only while kReservedWords stays in ascending byte order. '_' sorts after
// the capital letters, so DOUBLE comes before DO_DOMAIN_IDS; a word added out of order could be
// missed and then be written bare.
bool IsReservedWord(std::string_view name) {
  return std::binary_search(kReservedWords.begin(), kReservedWords.end(), AsciiUpper(name));
}

}  // namespace

// The cheap tests come first and the word list last. 1abc passes, because the lexer takes digits
// followed by name characters for a word, while 12 is a number and order is reserved.
bool IsPlainIdentifier(std::string_view name) {
  // One word to the lexer, not a number (1e5, 0x1f, 0b1 and 12e3x read as numbers first).
  return !name.empty() && AllOf(name, IsNameCharacter) && sql::IsOneWord(name) &&
         !IsReservedWord(name);
}

namespace {

// The length of the character at `at` in `text`: a multi-byte one whole, any other byte alone.
std::size_t CharacterAt(std::string_view text, std::size_t at,
                        sql::CharacterLength character_length) {
  // The rule gets the end of the text too, so that it can tell a character cut off there; without
  // a rule the length is 0.
  const unsigned length =
      character_length ? character_length(text.data() + at, text.data() + text.size()) : 0;
  // Both 0 and 1 become 1, so the loops of SqlName and UnquotedName move on by at least one byte.
  return length > 1 ? length : 1;
}

}  // namespace

// An empty or blank name is not plain and comes out as a bare pair of backquotes.
std::string SqlName(std::string_view name, sql::CharacterLength character_length) {
  const std::string_view core = sql::TrimWhiteSpace(name);
  if (IsPlainIdentifier(core)) return std::string(name);
  name = core;
  std::string quoted = "`";
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = CharacterAt(name, i, character_length);
    // Only a backquote that is a character of its own is doubled: for a`b this line adds one at i
    // = 1 and the append below copies the original, giving `a``b`.
    if (length == 1 && name[i] == '`') quoted += '`';
    quoted.append(name.substr(i, length));
    i += length;
  }
  return quoted + '`';
}

std::string UnquotedName(std::string_view written, sql::CharacterLength character_length) {
  // A lone backquote both starts and ends with one, so the length test is what keeps it unchanged.
  if (written.size() < 2 || !written.starts_with('`') || !written.ends_with('`')) {
    return std::string(written);
  }
  const std::string_view inner = written.substr(1, written.size() - 2);
  std::string name;
  for (std::size_t i = 0; i < inner.size();) {
    const std::size_t length = CharacterAt(inner, i, character_length);
    name.append(inner.substr(i, length));
    // Skips the second backquote of a pair: in a``b the first is copied at i = 1, and i goes on to
    // 3, the b. The skipped byte is not looked at, so inner backquotes must be doubled, as SqlName
    // leaves them.
    if (length == 1 && inner[i] == '`') ++i;
    i += length;
  }
  return name;
}

// SqlName copies into a string of its own, so the result does not depend on the folded value.
std::string FoldedSqlName(const Value& name, sql::CharacterLength character_length) {
  return SqlName(K_LOWERCASE(name).View(), character_length);
}

sql::CharacterLength SessionCharacterLength(const Value& hMysql) {
  return binding::SessionReadingOf(hMysql).character_length;
}

// For example, shop.order.* becomes shop.`order`.*, as order is reserved. An empty part, as in
// a..b, becomes an empty pair of backquotes.
std::string SqlReference(std::string_view reference, sql::CharacterLength character_length) {
  // Unlike IsNameCharacter, this lets bytes from 0x80 up pass, so a reference with accented
  // letters still counts as a name and gets its quotes from SqlName. A blank, parenthesis or
  // backquote makes it an expression, so a name already quoted is not quoted twice.
  const bool is_name =
      AllOf(reference, [](char c) { return sql::IsWordByte(c) || c == '.' || c == '*'; });
  if (!is_name) return std::string(reference);
  std::string written;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = reference.find('.', start);
    // Without a further dot the count is far larger than what is left, and substr cuts it to the
    // rest of the text: the last part.
    const std::string_view part = reference.substr(start, dot - start);
    // Only a part that is a star alone stays bare; a star among other characters is quoted with
    // them.
    written += part == "*" ? std::string(part) : SqlName(part, character_length);
    if (dot == std::string_view::npos) return written;
    written += '.';
    start = dot + 1;
  }
}

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const std::string_view> ReservedWords() {
  return kReservedWords;
}

}  // namespace kestrin
