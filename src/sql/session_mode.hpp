// How a connection's session reads statements, for the readers that must agree with it.
#pragma once

#include <string_view>

#include "kestrin/value.hpp"
#include "sql/lexer.hpp"

namespace kestrin::sql {

// The mode in which the session behind `hMysql` reads `statement` now: its backslash mode as the
// server last reported it (every answer carries NO_BACKSLASH_ESCAPES in its status), its
// character set and the server's version, all known to the client without asking; and
// ANSI_QUOTES, which only sql_mode tells, read when `statement` holds a double quote (nowhere
// else does it matter) and kept until a statement may have changed it (binding::AnsiQuotes).
LexMode SessionLexMode(const Value& hMysql, std::string_view statement);

}  // namespace kestrin::sql
