// Opening a connection with limits on how long the client library waits for the server, asking
// it whether a transaction is open, whether the node behind it takes statements, and closing its
// socket under a transaction the library cannot end otherwise.
#pragma once

#include <string>

#include "kestrin/client_options.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

// Seconds; 0 leaves the client library's own limit (for reads and writes: none).
struct Timeouts {
  unsigned connect = 0;
  unsigned read = 0;
  unsigned write = 0;
};

// MYSQLCONNECT with the given limits and settings applied through the client library's options.
Value Connect(const Value& cHost, const Value& cUser, const Value& cPassword, const Value& nPort,
              const Value& nFlags, const Value& cDBName, const Timeouts& timeouts,
              const ClientOptions& options = {});

// Whether the server still holds a transaction open on the connection, which some errors
// (a deadlock) roll back as a whole and others (most) do not. Asked with a statement that
// changes nothing; false when the connection cannot answer.
bool TransactionOpen(const Value& hMysql);

// Whether the server's answer to the connection's last statement said that a transaction is open
// on it (its status flags), without sending anything. An error answer carries no status, so after
// a failed statement this is what the last answer before it said: after a lost connection, whether
// a transaction was open when it was lost. False when the handle is not live.
bool InTransaction(const Value& hMysql);

// Shuts the connection's socket down and keeps the handle: the server ends the session (and rolls
// back its open transaction) as for any lost client, and later calls on the handle fail as on a
// lost connection. Nothing is sent. Does nothing when the handle is not live.
void Disconnect(const Value& hMysql);

// "" when the server behind the connection takes statements; else why not. A server without
// the Galera provider takes them once it answers; a Galera node only while wsrep_ready is ON and
// its local state is Synced (a joining, donor or desynced node answers but lags or refuses). The
// question is a SHOW that changes nothing; a connection that cannot answer it is not usable either.
std::string NodeUnusable(const Value& hMysql);

// Whether the server of the connection stores and compares table and database names as written
// (lower_case_table_names = 0, the default on Linux), as read when the connection was made; false
// when it could not be read.
bool NamesCaseSensitive(const Value& hMysql);

}  // namespace kestrin::binding
