// Statements with `?` placeholders filled from a list of values, each written as the SQL literal
// of its own type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrin/value.hpp"
#include "sql/lexer.hpp"

namespace kestrin {

// `sql` with each placeholder replaced by the literal of the argument at its position, texts
// escaped for the connection `hMysql`. The statement is read as the session reads it
// (sql::SessionLexMode: its backslash mode, ANSI quotes, character set): a `?` inside a quoted
// literal, a quoted name or a comment is not a placeholder, one inside an executable comment
// (/*! ... */, which the server runs) is. Empty when the placeholders and the arguments differ in
// number; a value that has no SQL literal (array, hash, callback, object) is a programming error
// (kestrin::Error).
std::optional<std::string> FillPlaceholders(std::string_view sql, const Value::Array& arguments,
                                            const Value& hMysql);

// The placeholders in `sql` read in `mode`, counted by the rules of FillPlaceholders.
std::size_t CountPlaceholders(std::string_view sql, const sql::LexMode& mode);

}  // namespace kestrin
