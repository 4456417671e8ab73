#include "binding/session_reading.hpp"

#include <string>

#include "binding/client.hpp"
#include "binding/handles.hpp"

namespace kestrin::binding {

CharacterLengthRule CharacterLengthRuleOf(std::string_view charset) {
#if KESTRIN_EMBEDDED
  // The embedded library keeps the server's own character set tables, which it does not export.
  static_cast<void>(charset);
  return nullptr;
#else
  const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_name(std::string(charset).c_str());
  return info && info->char_maxlen > 1 ? info->mb_valid : nullptr;
#endif
}

SessionReading SessionReadingOf(const Value& hMysql) {
  SessionReading reading;
  MYSQL* mysql = FindLocalMysql(hMysql);
  if (!mysql) return reading;
  reading.backslash_escapes = (mysql->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
  reading.character_length = CharacterLengthRuleOf(mysql_character_set_name(mysql));
  reading.server_version = mysql_get_server_version(mysql);
  return reading;
}

}  // namespace kestrin::binding
