// What the client library knows of how a session reads statements: its quoting mode as the server
// last reported it, the length of a character in its character set, and the server's version.
#pragma once

#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin::binding {

// The length of the multi-byte character at `begin` (at most `end`), 0 when the byte there is a
// character of its own: the rule the client library's escaping applies.
using CharacterLengthRule = unsigned (*)(const char* begin, const char* end);

// The client library's rule for the character set `charset` (a name such as "gbk"); null for an
// unknown set and for one of single bytes. The embedded library exports no rule: there it is
// AsciiTrailRuleOf's.
CharacterLengthRule CharacterLengthRuleOf(std::string_view charset);

// The rule of the multi-byte sets whose characters may hold an ASCII byte after the first (gbk,
// sjis, cp932, big5), written out from their definitions; null for every other set, whose
// multi-byte characters are made of bytes >= 0x80 only and so read right byte by byte.
CharacterLengthRule AsciiTrailRuleOf(std::string_view charset);

struct SessionReading {
  bool backslash_escapes = true;  // the last status the server sent lacks NO_BACKSLASH_ESCAPES
  CharacterLengthRule character_length = nullptr;  // of the connection's character set
  unsigned long server_version = 0;                // 101106 for 10.11.6; 0 when unknown
};

// The reading of the connection behind `hMysql`, from what the client library holds (no
// statement is sent); the defaults for a handle that is not live.
SessionReading SessionReadingOf(const Value& hMysql);

// Whether the session behind `hMysql` has ANSI_QUOTES in its sql_mode. Read from the server
// once (one SELECT, not told to a statement log) and kept until a statement that may change the
// mode is sent (MayChangeSqlMode) or the connection is replaced. False for a handle that is not
// live, while a stream is open on it, and when the read fails.
bool AnsiQuotes(const Value& hMysql);

// Whether `statement` may change the session's sql_mode: it names sql_mode, or it runs a
// prepared statement, whose text does not show (any letter case).
bool MayChangeSqlMode(std::string_view statement);

}  // namespace kestrin::binding
