// Names written into statements: a plain identifier goes as it is, any other name is backquoted,
// so that no name can end the statement, open a comment or read as a keyword or a number.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kestrin/value.hpp"
#include "sql/lexer.hpp"

namespace kestrin {

// True for a name the server reads as one identifier without quotes: ASCII letters, digits, '_'
// and '$' only, not all digits, not a number literal (1e5, 0x1f, 0b1), not a reserved word.
bool IsPlainIdentifier(std::string_view name);

// `name` as it is written into a statement. Surrounding white space (blanks, tabs, CRs, LFs, VTs,
// FFs) is not part of the name (written bare, they never were): a name that is a plain identifier
// within them is returned unchanged, any other name without them, between backquotes, each inner
// backquote doubled. `character_length` is the rule of the character set the statement is read
// in (SessionCharacterLength): a multi-byte character is copied whole, so a trail byte that
// happens to be a backquote (gbk, sjis, big5) is not doubled. Null reads every byte alone.
std::string SqlName(std::string_view name, sql::CharacterLength character_length = nullptr);

// The name that `written`, a name as SqlName writes it with the same `character_length`, stands
// for: a backquoted name without its quotes and with doubled backquotes single again; anything
// else unchanged.
std::string UnquotedName(std::string_view written, sql::CharacterLength character_length = nullptr);

// SqlName of the name folded by K_LOWERCASE (a name that is not text is a programming error).
std::string FoldedSqlName(const Value& name, sql::CharacterLength character_length = nullptr);

// The character-length rule of the session behind `hMysql`, for SqlName; null for a handle that
// is not live and for a character set of single bytes.
sql::CharacterLength SessionCharacterLength(const Value& hMysql);

// A column or table reference of the caller's: a name qualified by dots (each part written by
// SqlName, a part "*" kept) when it holds only name characters, dots and stars; anything else
// is an expression of the caller's SQL (COUNT(*), a table with an alias) and is kept as given.
std::string SqlReference(std::string_view reference,
                         sql::CharacterLength character_length = nullptr);

// The reserved words of the server (MariaDB 10.11), upper case and sorted bytewise.
std::span<const std::string_view> ReservedWords();

}  // namespace kestrin
