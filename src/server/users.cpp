// Accounts and privileges: GRANT, REVOKE, RENAME USER, DROP USER and the server's privilege list.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/arguments.hpp"
#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"
#include "sql/lexer.hpp"

namespace kestrin {
namespace {

// A user or host name as an SQL literal: escaped for the connection, between single quotes.
std::string AccountPartLiteral(std::string_view text, const Value& hMysql) {
  std::string literal(1, '\'');
  literal += MYSQLESCAPE(Value(text), hMysql).Text();
  literal += '\'';
  return literal;
}

// A whole account, user@host, as SQL: both parts quoted.
std::string AccountLiteral(std::string_view user, std::string_view host, const Value& hMysql) {
  return AccountPartLiteral(user, hMysql) + "@" + AccountPartLiteral(host, hMysql);
}

// The database part of GRANT and REVOKE: "*" for every database, otherwise a database name.
std::string DatabasePart(std::string_view database, const Value& hMysql) {
  return database == "*" ? std::string(database)
                         : SqlName(database, SessionCharacterLength(hMysql));
}

// A user or host name as DROP USER may carry it: a quoted text or name without prefix and closed
// (a quote inside doubled; a backslash is refused, since what it escapes depends on the session's
// quoting mode), or a bare run of ASCII name characters.
bool IsAccountPart(const sql::Token& token, std::string_view text) {
  const std::string_view part = token.Text(text);
  switch (token.kind) {
    case sql::TokenKind::kText:
    case sql::TokenKind::kQuotedName:
      return token.quote == token.begin && !token.open && part.find('\\') == std::string_view::npos;
    case sql::TokenKind::kWord:
    case sql::TokenKind::kNumber:
      return std::all_of(part.begin(), part.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    default:
      return false;
  }
}

// An account part as DROP USER carries it: a quoted part as written, a bare name quoted, so
// that the server takes it for a name (CURRENT_USER is a bare word the server would take for the
// caller's own account).
std::string WrittenAccountPart(const sql::Token& token, std::string_view text) {
  const std::string_view part = token.Text(text);
  if (token.kind == sql::TokenKind::kWord || token.kind == sql::TokenKind::kNumber)
    return std::string("'").append(part).append("'");  // not "'" + ...: GCC 12 warns falsely
  return std::string(part);
}

// `text` after a leading IF EXISTS (any letter case, white space after each word), or nullopt
// without one.
std::optional<std::string_view> AfterIfExists(std::string_view text) {
  sql::Lexer lexer(text, sql::LexMode{});
  // The next token that is not white space; false when only white space is left.
  const auto next_solid = [&](sql::Token& token) {
    while (!lexer.AtEnd()) {
      token = lexer.Next();
      if (token.kind != sql::TokenKind::kWhiteSpace) return true;
    }
    return false;
  };
  for (const std::string_view keyword : {std::string_view("IF"), std::string_view("EXISTS")}) {
    sql::Token word{};
    if (!next_solid(word) || word.kind != sql::TokenKind::kWord ||
        AsciiUpper(word.Text(text)) != keyword || lexer.AtEnd() ||
        lexer.Next().kind != sql::TokenKind::kWhiteSpace) {
      return std::nullopt;
    }
  }
  return text.substr(lexer.position());
}

// The account list of DROP USER as sent, "IF EXISTS " first where the text starts with it; none
// unless `text` is one account (user, or user@host) or a comma list of them, and nothing else:
// the one shape of caller's text that DROP USER may carry.
std::optional<std::string> AccountList(std::string_view text) {
  std::string list;
  if (const std::optional<std::string_view> rest = AfterIfExists(text)) {
    list = "IF EXISTS ";
    text = *rest;
  }
  enum class Expect { kUser, kAtOrNext, kHost, kNext } expect = Expect::kUser;
  for (sql::Lexer lexer(text, sql::LexMode{}); !lexer.AtEnd();) {
    const sql::Token token = lexer.Next();
    const char c = text[token.begin];
    if (token.kind == sql::TokenKind::kWhiteSpace) {
      if (expect == Expect::kHost) return std::nullopt;
      if (expect == Expect::kAtOrNext) expect = Expect::kNext;
    } else if (IsAccountPart(token, text) && (expect == Expect::kUser || expect == Expect::kHost)) {
      list += WrittenAccountPart(token, text);
      expect = expect == Expect::kUser ? Expect::kAtOrNext : Expect::kNext;
    } else if (token.kind == sql::TokenKind::kPunctuation && c == '@' &&
               expect == Expect::kAtOrNext) {
      list += '@';
      expect = Expect::kHost;
    } else if (token.kind == sql::TokenKind::kPunctuation && c == ',' &&
               (expect == Expect::kAtOrNext || expect == Expect::kNext)) {
      list += ", ";
      expect = Expect::kUser;
    } else {
      return std::nullopt;
    }
  }
  if (expect != Expect::kAtOrNext && expect != Expect::kNext) return std::nullopt;
  return list;
}

// A privilege list given as names is joined (and folded like every identifier); a text is the
// caller's SQL.
std::string PrivilegeText(const Value& uPrivileges) {
  if (uPrivileges.IsUndefined()) return "ALL PRIVILEGES";
  return uPrivileges.IsArray() ? SQLSTRINGFROMARRAY(uPrivileges).Text() : uPrivileges.Text();
}

bool PrivilegeTaken(std::int64_t nContext, std::string_view context) {
  const auto contains = [context](std::string_view word) {
    return context.find(word) != std::string_view::npos;
  };
  switch (nContext) {
    case 1:
      return contains("ADMIN");
    case 2:
      return !contains("SERVER");
    case 3:
      return contains("TABLE");
    case 4:
      return true;
    default:
      return false;
  }
}

}  // namespace

Value TKestrinSrv::AddUser(Value cAccountHost, Value cAccountUser, Value cAccountPassword,
                           Value cDatabase, Value lCreateDb, Value uPrivileges, Value cWithOption) {
  const Value host_value = arguments::OmittedOr(cAccountHost, cHost);
  const std::string_view host = arguments::TextOrEmpty(host_value);
  const std::string_view user = arguments::TextOrEmpty(cAccountUser);
  const Value database_value = arguments::OmittedOr(cDatabase, "*");
  const std::string_view database = arguments::TextOrEmpty(database_value);
  if (IsBlankText(host) || IsBlankText(user) || IsBlankText(database)) return false;
  // The password is the caller's secret exactly as given: only one of blanks alone counts as none.
  const std::string_view password = IsBlankText(arguments::TextOrEmpty(cAccountPassword))
                                        ? std::string_view()
                                        : arguments::TextOrEmpty(cAccountPassword);

  const std::string database_name(TrimText(database));
  if (lCreateDb.AsBool() && !DBExist(database_name).AsBool()) DBCreate(database_name);

  std::string statement = "GRANT " + PrivilegeText(uPrivileges) + " ON " +
                          DatabasePart(database_name, hMysql) + ".* TO " +
                          AccountLiteral(TrimText(user), TrimText(host), hMysql);
  if (!password.empty()) {
    statement += " IDENTIFIED BY '" + MYSQLESCAPE(Value(password), hMysql).Text() + "'";
  }
  if (!IsBlankText(arguments::TextOrEmpty(cWithOption))) statement += " WITH " + cWithOption.Text();
  // The error check shows the server's text for a rejected statement without the password it
  // may quote (ErrorTxt).
  return Execute(statement);
}

Value TKestrinSrv::RevokePrivileges(Value cAccountHost, Value cAccountUser, Value cDatabase,
                                    Value uPrivileges) {
  const Value host_value = arguments::OmittedOr(cAccountHost, cHost);
  const std::string_view host = arguments::TextOrEmpty(host_value);
  const std::string_view user = arguments::TextOrEmpty(cAccountUser);
  if (IsBlankText(host) || IsBlankText(user)) return false;
  const Value database = arguments::OmittedOr(cDatabase, "*");
  return SqlQuery("REVOKE " + PrivilegeText(uPrivileges) + " ON " +
                  DatabasePart(database.View(), hMysql) + ".* FROM " +
                  AccountLiteral(TrimText(user), TrimText(host), hMysql));
}

Value TKestrinSrv::RenameUser(Value cOldUser, Value cAccountHost, Value cNewUser) {
  // Account names are case-sensitive: sent as given, only trimmed.
  const auto name = [this](const Value& value) {
    return AccountPartLiteral(TrimText(arguments::TextOrEmpty(value)), hMysql);
  };
  const std::string host = name(cAccountHost);
  return Execute("RENAME USER " + name(cOldUser) + "@" + host + " TO " + name(cNewUser) + "@" +
                 host);
}

Value TKestrinSrv::DropUser(Value cAccount) {
  const std::optional<std::string> accounts = AccountList(arguments::TextOrEmpty(cAccount));
  if (!accounts) return FailInternal(InternalError::kNotAnAccountList, false);
  return Execute("DROP USER " + *accounts);
}

Value TKestrinSrv::GetPrivileges(Value nContext) {
  const std::int64_t context = arguments::NumberOr(arguments::OmittedOr(nContext, 2));
  Value privileges = Value::MakeArray();
  const TemporaryQuery query(*this, "SHOW PRIVILEGES");
  if (!query) return privileges;
  const std::int64_t rows = query->RecCount().AsInt();
  for (std::int64_t row = 1; row <= rows; ++row) {
    query->GoTo(row);
    if (PrivilegeTaken(context, AsciiUpper(query->FieldGet(2).View()))) {
      privileges.Append(AsciiUpper(query->FieldGet(1).View()));
    }
  }
  return privileges;
}

}  // namespace kestrin
