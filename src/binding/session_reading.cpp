/*
 * Finds out how a session reads SQL text, so that quoting and escaping can match it.
 * SessionReadingOf uses only what the client library already holds, while AnsiQuotes may have to
 * ask the server and keeps the answer on the connection. That answer lasts until
 * LiveConnection::Send meets a text for which MayChangeSqlMode is true.
 */
#include "binding/session_reading.hpp"

#include <algorithm>
#include <string>

#include "binding/client.hpp"
#include "binding/handles.hpp"

namespace kestrin::binding {

namespace {

bool Within(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Two-byte characters: a lead byte, then a trail byte that may be ASCII.
template <bool (*kLead)(unsigned char), bool (*kTrail)(unsigned char)>
unsigned TwoByteLength(const char* begin, const char* end) {
  // A lead byte cut off at the end of the text counts as a character of its own.
  if (end - begin < 2) return 0;
  const auto lead = static_cast<unsigned char>(begin[0]);
  const auto trail = static_cast<unsigned char>(begin[1]);
  // In gbk, 0xBF followed by 0x5C gives 2: the second byte looks like a backslash but belongs to
  // the character and must not be treated as an escape.
  return kLead(lead) && kTrail(trail) ? 2 : 0;
}

bool GbkLead(unsigned char b) {
  return Within(b, 0x81, 0xFE);
}
bool GbkTrail(unsigned char b) {
  // 0x7F lies between the two ranges and is no trail byte.
  return Within(b, 0x40, 0x7E) || Within(b, 0x80, 0xFE);
}
bool SjisLead(unsigned char b) {
  // The gap from 0xA0 to 0xDF holds the single-byte katakana, which must not swallow the byte
  // after them.
  return Within(b, 0x81, 0x9F) || Within(b, 0xE0, 0xFC);
}
bool SjisTrail(unsigned char b) {
  return Within(b, 0x40, 0x7E) || Within(b, 0x80, 0xFC);
}
bool Big5Lead(unsigned char b) {
  return Within(b, 0xA1, 0xF9);
}
bool Big5Trail(unsigned char b) {
  return Within(b, 0x40, 0x7E) || Within(b, 0xA1, 0xFE);
}

}  // namespace

CharacterLengthRule AsciiTrailRuleOf(std::string_view charset) {
  if (charset == "gbk") return TwoByteLength<GbkLead, GbkTrail>;
  if (charset == "sjis" || charset == "cp932") return TwoByteLength<SjisLead, SjisTrail>;
  if (charset == "big5") return TwoByteLength<Big5Lead, Big5Trail>;
  return nullptr;
}

CharacterLengthRule CharacterLengthRuleOf(std::string_view charset) {
#if KESTRIN_EMBEDDED
  // The embedded library keeps the server's own character set tables, which it does not export.
  return AsciiTrailRuleOf(charset);
#else
  // The copy supplies the terminating zero that the C function needs and a string_view does not
  // promise.
  const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_name(std::string(charset).c_str());
  return info && info->char_maxlen > 1 ? info->mb_valid : nullptr;
#endif
}

SessionReading SessionReadingOf(const Value& hMysql) {
  SessionReading reading;
  MYSQL* mysql = FindLocalMysql(hMysql);
  if (!mysql) return reading;
  // The server sets this flag when backslashes are ordinary characters, hence the inverted test.
  reading.backslash_escapes = (mysql->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
  reading.character_length = CharacterLengthRuleOf(mysql_character_set_name(mysql));
  reading.server_version = mysql_get_server_version(mysql);
  return reading;
}

bool AnsiQuotes(const Value& hMysql) {
  LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  // While unbuffered rows are still unread, the client library refuses another statement, so the
  // mode cannot be asked for.
  if (!connection || connection->stream) return false;
  if (connection->ansi_quotes) return *connection->ansi_quotes;
  MYSQL* mysql = connection->mysql.get();
  constexpr std::string_view kRead = "SELECT @@SESSION.sql_mode";
  // Sent directly instead of through Send, which keeps it away from the observer and from the
  // pending statement.
  if (mysql_real_query(mysql, kRead.data(), kRead.size()) != 0) return false;
  const ResultOwner result(mysql_store_result(mysql));
  const MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
  // A failed read is not stored, so the next call asks again.
  if (!row) return false;
  const std::string_view mode = row[0] ? std::string_view(row[0]) : std::string_view();
  connection->ansi_quotes = mode.find("ANSI_QUOTES") != std::string_view::npos;
  return *connection->ansi_quotes;
}

// Errs towards true: a table called executed_jobs also matches, which costs one extra SELECT,
// whereas a missed change would leave a stale mode in use. Only the statement's letters are
// folded, so the words searched for must be lower case.
bool MayChangeSqlMode(std::string_view statement) {
  const auto contains = [statement](std::string_view lower_word) {
    const auto found = std::search(
        statement.begin(), statement.end(), lower_word.begin(), lower_word.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
    return found != statement.end();
  };
  return contains("sql_mode") || contains("execute");
}

}  // namespace kestrin::binding
