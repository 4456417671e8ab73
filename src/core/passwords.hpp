// Statement texts made safe to show: the passwords they carry are replaced.
#pragma once

#include <string>
#include <string_view>

#include "sql/lexer.hpp"

namespace kestrin {

// `sql` with each password replaced by "<password hidden>": the literal after IDENTIFIED BY
// (or IDENTIFIED and any other word, BY misspelt), after IDENTIFIED BY PASSWORD, after PASSWORD
// (the option of CREATE and ALTER SERVER), after USING, after AS in IDENTIFIED WITH|VIA plugin AS,
// inside PASSWORD(...) or OLD_PASSWORD(...), after "=" following PASSWORD or MASTER_PASSWORD, and
// the new password of SET PASSWORD. A literal is any form (text with or without an introducer,
// N'..', X'..', B'..', 0x.., a quoted name) with the literals that continue it. Keywords match in
// any letter case, also inside executable comments; literals, quoted names and comments are read by
// the SQL lexer in each quoting mode a session may have (with and without ANSI quotes and backslash
// escapes), with `character_length` (the connection's character set, when known) and without:
// whatever any reading takes for a password is hidden.
std::string HidePasswords(std::string_view sql, sql::CharacterLength character_length = nullptr);

// A server error text that quotes part of `statement` ("... near 'BY 'x'' at line 1") with the
// quotation cut where it reaches a password of the statement (as HidePasswords finds them);
// unchanged when it quotes none. A quotation not found in the statement is hidden whole.
std::string HideQuotedStatement(std::string_view error_text, std::string_view statement,
                                sql::CharacterLength character_length = nullptr);

}  // namespace kestrin
