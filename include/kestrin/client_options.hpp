/// @file
/// kestrin::ClientOptions: the client library's connection settings that a server object passes
/// on: socket, TLS and option files.
///
/// Life: a plain value held by its server object (TKestrinSrv::oClientOptions), which hands it
/// to the client library at each connection attempt.
///
/// Threads: it belongs to its server object and follows that object's thread
/// (kestrin/server.hpp).
#pragma once

#include <string>

namespace kestrin {

/// Connection settings of the client library beyond New's arguments (*new*). Each empty text leaves
/// the client library's default. Read at each connection attempt (New, Connect, a reconnection).
struct ClientOptions {
  /// The Unix socket file, used when the host is "localhost" or undefined.
  std::string socket;
  /// A file of certificate authorities: the connection is then encrypted (TLS) and the server's
  /// certificate must be signed by one of them and name the host, else connecting fails (2026).
  std::string ssl_ca;
  /// The client's certificate, for accounts that require one (REQUIRE X509); with `ssl_key`.
  std::string ssl_cert;
  /// The private key of `ssl_cert`.
  std::string ssl_key;
  /// An option file read as the client library reads it (MYSQL_READ_DEFAULT_FILE): its host, user,
  /// password, port, socket and TLS settings stand where New's arguments are undefined.
  std::string option_file;
  /// The option group read (MYSQL_READ_DEFAULT_GROUP), beside [client]: "client" reads the
  /// [client] group of the usual option files (/etc/mysql/my.cnf, ~/.my.cnf) when `option_file`
  /// is empty. The connection's character set stays utf8mb4 whatever the files say.
  std::string option_group;
};

}  // namespace kestrin
