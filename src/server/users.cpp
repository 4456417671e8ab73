// Accounts and privileges: GRANT, REVOKE, RENAME USER, DROP USER and the server's privilege list.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/statement_in_flight.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/operation_scope.hpp"
#include "server/temporary_query.hpp"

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
  const std::string_view password = TrimText(TextOf(cAccountPassword));

  const std::string database_name(TrimText(database));
  if (lCreateDb.AsBool() && !DBExist(database_name).AsBool()) DBCreate(database_name);

  std::string statement = "GRANT " + PrivilegeText(uPrivileges) + " ON " + database_name +
                          ".* TO " + Account(TrimText(user), TrimText(host), hMysql);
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
  return SqlQuery("REVOKE " + PrivilegeText(uPrivileges) + " ON " + database.Text() + ".* FROM " +
                  Account(TrimText(user), TrimText(host), hMysql));
}

Value TKestrinSrv::RenameUser(Value cOldUser, Value cAccountHost, Value cNewUser) {
  // Folded before escaping: folding an escaped text would turn the escape \Z into \z.
  const auto name = [this](const Value& value) {
    return Literal(K_LOWERCASE(TextOr(value, "")).View(), hMysql);
  };
  const std::string host = name(cAccountHost);
  return Execute("RENAME USER " + name(cOldUser) + "@" + host + " TO " + name(cNewUser) + "@" +
                 host);
}

Value TKestrinSrv::DropUser(Value cAccount) {
  return Execute("DROP USER " + cAccount.Text());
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
