// Accounts and privileges: GRANT, REVOKE, RENAME USER, DROP USER and the server's privilege list.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/statement_in_flight.hpp"
#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/operation_scope.hpp"
#include "server/temporary_query.hpp"
#include "sql/identifier.hpp"

namespace kestrin {
namespace {

std::string_view TextOf(const Value& value) {
  return value.IsText() ? value.View() : std::string_view();
}

Value TextOr(const Value& value, std::string_view fallback) {
  return value.IsUndefined() ? Value(fallback) : value;
}

// A user or host name as an SQL literal: escaped for the connection, between single quotes.
std::string Literal(std::string_view text, const Value& hMysql) {
  std::string literal(1, '\'');
  literal += MYSQLESCAPE(Value(text), hMysql).Text();
  literal += '\'';
  return literal;
}

std::string Account(std::string_view user, std::string_view host, const Value& hMysql) {
  return Literal(user, hMysql) + "@" + Literal(host, hMysql);
}

// The database part of GRANT and REVOKE: "*" for every database, otherwise a database name.
std::string DatabasePart(std::string_view database) {
  return database == "*" ? std::string(database) : SqlName(database);
}

bool IsBareAccountCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// The length of the account part at the start of `text` (a user or host name, quoted or a bare
// run of name characters), 0 when there is none. A quote inside a quoted part must be doubled;
// a backslash is refused, since what it escapes depends on the session's quoting mode.
std::size_t AccountPartLength(std::string_view text) {
  if (text.empty()) return 0;
  const char quote = text[0];
  if (quote != '\'' && quote != '"' && quote != '`') {
    std::size_t length = 0;
    while (length < text.size() && IsBareAccountCharacter(text[length])) ++length;
    return length;
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') return 0;
    if (text[i] != quote) continue;
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;
    } else {
      return i + 1;
    }
  }
  return 0;
}

std::string_view SkipBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// An account part as DROP USER carries it: a quoted part as written, a bare name quoted, so
// that the server takes it for a name (CURRENT_USER is a bare word the server would take for the
// caller's own account).
std::string WrittenAccountPart(std::string_view part) {
  if (IsBareAccountCharacter(part[0])) return "'" + std::string(part) + "'";
  return std::string(part);
}

// `text` after a leading IF EXISTS (any letter case, blanks between), or nullopt without one.
std::optional<std::string_view> AfterIfExists(std::string_view text) {
  text = SkipBlanks(text);
  for (const std::string_view word : {std::string_view("IF"), std::string_view("EXISTS")}) {
    if (text.size() <= word.size() || AsciiUpper(text.substr(0, word.size())) != word ||
        text.find_first_of(" \t\r\n", word.size()) != word.size()) {
      return std::nullopt;
    }
    text = SkipBlanks(text.substr(word.size()));
  }
  return text;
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
  while (true) {
    text = SkipBlanks(text);
    std::size_t length = AccountPartLength(text);
    if (length == 0) return std::nullopt;
    list += WrittenAccountPart(text.substr(0, length));
    text.remove_prefix(length);
    if (text.starts_with('@')) {
      text.remove_prefix(1);
      length = AccountPartLength(text);
      if (length == 0) return std::nullopt;
      list += '@';
      list += WrittenAccountPart(text.substr(0, length));
      text.remove_prefix(length);
    }
    text = SkipBlanks(text);
    if (text.empty()) return list;
    if (text[0] != ',') return std::nullopt;
    list += ", ";
    text.remove_prefix(1);
  }
}

// A privilege list given as names is joined (and folded like every identifier); a text is the
// caller's SQL.
std::string PrivilegeText(const Value& uPrivileges) {
  if (uPrivileges.IsUndefined()) return "ALL PRIVILEGES";
  return uPrivileges.IsArray() ? SQLSTRINGFROMARRAY(uPrivileges).Text() : uPrivileges.Text();
}

// Where the server's text of a rejected GRANT starts to quote the statement from the password
// on, or npos. A syntax error quotes the statement from the failing word for a limited length,
// so the quote may end anywhere inside the password: everything from IDENTIFIED BY on is cut,
// and so is anything from the password's literal on, should a quote start there.
std::size_t PasswordQuoteStart(std::string_view error_text, std::string_view escaped_password) {
  const std::size_t keyword = error_text.find("IDENTIFIED BY");
  const std::size_t literal = error_text.find(std::string(1, '\'').append(escaped_password));
  return std::min(keyword, literal);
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
  const Value host_value = cAccountHost.IsUndefined() ? cHost : cAccountHost;
  const std::string_view host = TextOf(host_value);
  const std::string_view user = TextOf(cAccountUser);
  const Value database_value = TextOr(cDatabase, "*");
  const std::string_view database = TextOf(database_value);
  if (IsBlankText(host) || IsBlankText(user) || IsBlankText(database)) return false;
  // The password is the caller's secret exactly as given: only one of blanks alone counts as none.
  const std::string_view password =
      IsBlankText(TextOf(cAccountPassword)) ? std::string_view() : TextOf(cAccountPassword);

  const std::string database_name(TrimText(database));
  if (lCreateDb.AsBool() && !DBExist(database_name).AsBool()) DBCreate(database_name);

  std::string statement = "GRANT " + PrivilegeText(uPrivileges) + " ON " +
                          DatabasePart(database_name) + ".* TO " +
                          Account(TrimText(user), TrimText(host), hMysql);
  std::string escaped_password;
  if (!password.empty()) {
    escaped_password = MYSQLESCAPE(Value(password), hMysql).Text();
    statement += " IDENTIFIED BY '" + escaped_password + "'";
  }
  if (!IsBlankText(TextOf(cWithOption))) statement += " WITH " + cWithOption.Text();
  if (password.empty()) return Execute(statement);

  // The statement carries the password, and the server's text for a rejected statement may
  // quote it: run it here so that what reaches the error check is the text without the quote.
  const StatementInFlight in_flight(statement);
  const OperationScope write(*this, OperationScope::kWrite);
  if (MYSQLQUERY(hMysql, statement, statement.size()).AsInt() == 0) return true;
  const Value error_number = MYSQLGETERRNO(hMysql);
  const std::string error_text = MYSQLERROR(hMysql).Text();
  const std::size_t quote = PasswordQuoteStart(error_text, escaped_password);
  if (quote == std::string::npos) {
    CheckError();
    return false;
  }
  // A successful ping clears the connection's error text, so ErrorTxt no longer quotes the
  // password either; the error is reported with its number and the shortened text.
  MYSQLPING(hMysql);
  CheckError(error_number, error_text.substr(0, quote) + "IDENTIFIED BY <password hidden>");
  return false;
}

Value TKestrinSrv::RevokePrivileges(Value cAccountHost, Value cAccountUser, Value cDatabase,
                                    Value uPrivileges) {
  const Value host_value = cAccountHost.IsUndefined() ? cHost : cAccountHost;
  const std::string_view host = TextOf(host_value);
  const std::string_view user = TextOf(cAccountUser);
  if (IsBlankText(host) || IsBlankText(user)) return false;
  const Value database = TextOr(cDatabase, "*");
  return SqlQuery("REVOKE " + PrivilegeText(uPrivileges) + " ON " + DatabasePart(database.View()) +
                  ".* FROM " + Account(TrimText(user), TrimText(host), hMysql));
}

Value TKestrinSrv::RenameUser(Value cOldUser, Value cAccountHost, Value cNewUser) {
  // Account names are case-sensitive: sent as given, only trimmed.
  const auto name = [this](const Value& value) {
    return Literal(TrimText(TextOf(TextOr(value, ""))), hMysql);
  };
  const std::string host = name(cAccountHost);
  return Execute("RENAME USER " + name(cOldUser) + "@" + host + " TO " + name(cNewUser) + "@" +
                 host);
}

Value TKestrinSrv::DropUser(Value cAccount) {
  const std::optional<std::string> accounts = AccountList(TextOf(cAccount));
  if (!accounts) return FailInternal(InternalError::kNotAnAccountList, false);
  return Execute("DROP USER " + *accounts);
}

Value TKestrinSrv::GetPrivileges(Value nContext) {
  const std::int64_t context = nContext.IsUndefined() ? 2
                               : nContext.IsNumber()  ? nContext.AsInt()
                                                      : 0;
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
