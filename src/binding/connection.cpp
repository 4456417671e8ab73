#include "binding/connection.hpp"

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "binding/handles.hpp"
#include "binding/library.hpp"
#include "core/arguments.hpp"
#include "kestrin/native.hpp"

namespace kestrin {

using namespace binding;

namespace {

constexpr unsigned kDefaultPort = 3306;

// Sets a text option of the client library unless it is empty.
void SetText(MYSQL* mysql, mysql_option option, const std::string& text) {
  if (!text.empty()) mysql_options(mysql, option, text.c_str());
}

// 0 on success, 1 on failure; handle 0 fails without reaching the client library.
template <typename Call>
Value StatusOf(const Value& hMysql, Call call) {
  MYSQL* mysql = FindMysql(hMysql);
  return Value(mysql && call(mysql) == 0 ? 0 : 1);
}

}  // namespace

namespace binding {

bool ReadNamesCaseSensitive(MYSQL* mysql) {
  constexpr std::string_view kQuery = "SELECT @@lower_case_table_names";
  if (mysql_real_query(mysql, kQuery.data(), kQuery.size()) != 0) return false;
  MYSQL_RES* result = mysql_store_result(mysql);
  if (!result) return false;
  const MYSQL_ROW row = mysql_fetch_row(result);
  const bool case_sensitive = row && row[0] && std::string_view(row[0]) == "0";
  mysql_free_result(result);
  return case_sensitive;
}

Value Connect(const Value& cHost, const Value& cUser, const Value& cPassword, const Value& nPort,
              const Value& nFlags, const Value& cDBName, const Timeouts& timeouts,
              const ClientOptions& options) {
  if (!EnsureLibrary()) return Value(0);
  ConnectionOwner mysql(mysql_init(nullptr));
  if (!mysql) {
    SetDetachedError("the client library could not make a connection object");
    return Value(0);
  }
  // The client library's default, the 3-byte utf8mb3, would turn 4-byte characters into "?".
  mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
#if KESTRIN_EMBEDDED
  // Without this the embedded library would take "localhost" for its in-process server.
  mysql_options(mysql.get(), MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
#endif
  if (timeouts.connect > 0)
    mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeouts.connect);
  if (timeouts.read > 0) mysql_options(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &timeouts.read);
  if (timeouts.write > 0) mysql_options(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &timeouts.write);
  SetText(mysql.get(), MYSQL_READ_DEFAULT_FILE, options.option_file);
  SetText(mysql.get(), MYSQL_READ_DEFAULT_GROUP, options.option_group);
  SetText(mysql.get(), MYSQL_OPT_SSL_CA, options.ssl_ca);
  SetText(mysql.get(), MYSQL_OPT_SSL_CERT, options.ssl_cert);
  SetText(mysql.get(), MYSQL_OPT_SSL_KEY, options.ssl_key);
  if (!options.ssl_ca.empty()) {
    const my_bool verify = 1;
    mysql_options(mysql.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  const bool reads_files = !options.option_file.empty() || !options.option_group.empty();
  const arguments::TextOrNull host(cHost), user(cUser), password(cPassword), database(cDBName);
  // Where option files are read, an undefined port leaves theirs (0 asks the client library).
  const unsigned port = nPort.IsNumber() ? static_cast<unsigned>(nPort.AsInt())
                        : reads_files    ? 0
                                         : kDefaultPort;
  const unsigned long flags = nFlags.IsNumber() ? static_cast<unsigned long>(nFlags.AsInt()) : 0;
  // A failed attempt still gives a handle: it carries the error until it is closed.
  const bool connected =
      mysql_real_connect(mysql.get(), host.get(), user.get(), password.get(), database.get(), port,
                         options.socket.empty() ? nullptr : options.socket.c_str(),
                         flags) != nullptr;
  // An option file may name another character set; the library's texts are utf8mb4.
  if (connected && reads_files) mysql_set_character_set(mysql.get(), "utf8mb4");
  SetDetachedError("");
  LiveConnection connection;
  connection.names_case_sensitive = connected && ReadNamesCaseSensitive(mysql.get());
  connection.mysql = std::move(mysql);
  return AddConnection(std::move(connection));
}

bool TransactionOpen(const Value& hMysql) {
  MYSQL* mysql = FindMysql(hMysql);
  // Every answer without rows carries the session's status flags; an error answer carries none.
  constexpr std::string_view kNothing = "DO 0";
  if (!mysql || mysql_real_query(mysql, kNothing.data(), kNothing.size()) != 0) return false;
  return (mysql->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

bool InTransaction(const Value& hMysql) {
  // Also while a stream is open: asking sends nothing.
  const MYSQL* mysql = FindLocalMysql(hMysql);
  return mysql && (mysql->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

void Disconnect(const Value& hMysql) {
  MYSQL* mysql = FindLocalMysql(hMysql);
  if (!mysql) return;
  const my_socket socket = mysql_get_socket(mysql);
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

std::string NodeUnusable(const Value& hMysql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  if (!connection) return "no connection";
  MYSQL* mysql = connection->mysql.get();
  constexpr std::string_view kState =
      "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', 'wsrep_local_state_comment')";
  const auto no_answer = [mysql] {
    return "no answer (" + std::to_string(mysql_errno(mysql)) + " " + mysql_error(mysql) + ")";
  };
  if (connection->Send(kState) != 0) return no_answer();
  const ResultOwner result(mysql_store_result(mysql));
  connection->ResultRead(result ? static_cast<std::int64_t>(mysql_num_rows(result.get())) : -1);
  if (!result) return no_answer();
  // The local state comes from the Galera provider: a server without one (wsrep_ready is
  // OFF there) takes statements once it answers.
  std::string ready;
  std::string state;
  bool galera = false;
  while (const MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const std::string_view name = row[0] ? row[0] : "";
    std::string value = row[1] ? row[1] : "";
    if (name == "wsrep_ready") {
      ready = std::move(value);
    } else {
      galera = true;
      state = std::move(value);
    }
  }
  if (!galera) return "";
  if (ready != "ON") return "wsrep_ready is " + ready;
  if (state != "Synced") return "the node is " + state + ", not Synced";
  return "";
}

bool NamesCaseSensitive(const Value& hMysql) {
  const LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  return connection && connection->names_case_sensitive;
}

// The embedded library's mysql_select_db fails without an error number or text, so an embedded
// connection sends the statement instead, with the name quoted.
int LiveConnection::SelectDatabase(std::string_view database) const {
  if (!embedded) return mysql_select_db(mysql.get(), std::string(database).c_str());
  std::string statement = "USE `";
  for (const char c : database) {
    if (c == '`') statement += '`';  // a backtick inside a quoted name is doubled
    statement += c;
  }
  statement += '`';
  return mysql_real_query(mysql.get(), statement.data(), statement.size());
}

}  // namespace binding

Value MYSQLCONNECT(Value cHost, Value cUser, Value cPassword, Value nPort, Value nFlags,
                   Value cDBName) {
  return binding::Connect(cHost, cUser, cPassword, nPort, nFlags, cDBName, {});
}

void MYSQLCLOSE(Value hMysql) {
  ReleaseConnection(HandleNumber(hMysql));
}

Value MYSQLPING(Value hMysql) {
  return StatusOf(hMysql, [](MYSQL* mysql) { return mysql_ping(mysql); });
}

Value MYSQLSELECTDB(Value hMysql, Value cDBName) {
  const LiveConnection* connection = FindIdleConnection(hMysql);
  return Value(connection && connection->SelectDatabase(cDBName.View()) == 0 ? 0 : 1);
}

Value MYSQLCOMMIT(Value hMysql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  return Value(connection && connection->RunNamed("COMMIT", mysql_commit) ? 0 : 1);
}

Value MYSQLROLLBACK(Value hMysql) {
  LiveConnection* connection = FindIdleConnection(hMysql);
  return Value(connection && connection->RunNamed("ROLLBACK", mysql_rollback) ? 0 : 1);
}

Value MYSQLGETERRNO(Value hMysql) {
  const LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  if (!connection) return Value(static_cast<long long>(DetachedErrorNumber()));
  if (connection->refused) return Value(static_cast<long long>(kStreamOpenError));
  return Value(static_cast<long long>(connection->ErrorNumber()));
}

Value MYSQLERROR(Value hMysql) {
  const LiveConnection* connection = FindConnection(HandleNumber(hMysql));
  if (!connection) return Value(DetachedErrorText());
  if (connection->refused) return Value(kStreamOpenText);
  return Value(connection->ErrorText());
}

}  // namespace kestrin
