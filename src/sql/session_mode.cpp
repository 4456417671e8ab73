/*
 * Turns what the client knows of a connection's session into the LexMode that one statement is
 * lexed with.
 */
#include "sql/session_mode.hpp"

#include "binding/session_reading.hpp"

namespace kestrin::sql {

LexMode SessionLexMode(const Value& hMysql, std::string_view statement) {
  const binding::SessionReading reading = binding::SessionReadingOf(hMysql);
  LexMode mode;
  mode.backslash_escapes = reading.backslash_escapes;
  mode.character_length = reading.character_length;
  mode.server_version = reading.server_version;
  // Without a double quote AnsiQuotes is not called and the flag stays false, so this mode must
  // not be reused for another statement.
  mode.ansi_quotes = statement.find('"') != std::string_view::npos && binding::AnsiQuotes(hMysql);
  return mode;
}

}  // namespace kestrin::sql
