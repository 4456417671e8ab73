// Values written into statements by the server's and the query's own builders.
#pragma once

#include "kestrin/native.hpp"
#include "kestrin/sql.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

// Character data escaped for the connection `hMysql`, so that the server's quoting mode (a
// session with NO_BACKSLASH_ESCAPES, say) is honoured; any other value unchanged. Without a usable
// handle the escaping is the connection-less one.
inline Value EscapedForSql(const Value& value, const Value& hMysql) {
  return value.IsText() ? MYSQLESCAPE(value, hMysql) : value;
}

// `value` as an SQL literal with quotes on, character data escaped exactly once on the way.
// `cType` is the type letter to render with; undefined takes the value's own.
inline std::string EscapedLiteral(const Value& value, const Value& hMysql,
                                  const Value& cType = {}) {
  return CLIPVALUE2SQL(EscapedForSql(value, hMysql), cType, true).Text();
}

}  // namespace kestrin
