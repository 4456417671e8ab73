// The private test server: where it listens, connections to it, and scratch databases.
//
// The server is named by KESTRIN_TEST_HOST, KESTRIN_TEST_PORT, KESTRIN_TEST_USER and
// KESTRIN_TEST_PASSWORD (scripts/test-server prints them). Everything here talks to it through
// the library's own native layer, never through the client library directly: a test executable
// may link the embedded server library, which defines the same symbols.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "binding/connection.hpp"
#include "kestrin/value.hpp"

namespace kestrin::testing {

struct TestServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  // Limits on the connections of this file; none by default.
  binding::Timeouts timeouts;
};

// The value of the environment variable `name`, "" when it is not set.
std::string Environment(const std::string& name);
// `text` as a whole decimal number, 0 when it is not one.
int ParseNumber(std::string_view text);
// The process id written in the pid file `path`, 0 when the file does not name a running process.
pid_t PidFromFile(const std::string& path);
// The process id of the private test server (its pid file in KESTRIN_TEST_SERVER_DIR), 0 when it
// cannot be told.
pid_t ServerPid();

// Runs the private test server's control script (KESTRIN_TEST_SERVER_CTL, on the server in
// KESTRIN_TEST_SERVER_DIR) with `command`: "restart", "stop" or "start", waiting 120 s at most.
// "" when it succeeded, else what went wrong. Only a test that runs alone may use it.
std::string ControlServer(const std::string& command);

// True when any of the variables is set: from then on a server that does not answer is a failure.
bool ServerConfigured();
// The server named by the environment (empty fields for unset variables).
TestServer ConfiguredServer();
// "" when the configured server accepts the test user, else what went wrong.
std::string ServerProblem();

// Skips the test when no server is configured; fails it when one is configured but does not
// answer. Use it first in a test body or SetUp, before anything that connects.
#define KESTRIN_REQUIRE_SERVER()                                                           \
  do {                                                                                     \
    if (!::kestrin::testing::ServerConfigured())                                           \
      GTEST_SKIP() << "no test server configured (KESTRIN_TEST_HOST etc.; see "            \
                      "scripts/test-server)";                                              \
    if (const std::string problem = ::kestrin::testing::ServerProblem(); !problem.empty()) \
      FAIL() << problem;                                                                   \
  } while (false)

using Row = std::vector<std::string>;  // NULL columns come back as ""
using Rows = std::vector<Row>;

// One native connection to the test server as the test user; closed on destruction.
class Connection {
 public:
  // Connects to `database` when one is given. A failure is not thrown: see ok() and error().
  explicit Connection(std::string_view database = {});
  // The same on another server than the configured one.
  Connection(const TestServer& server, std::string_view database);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the connection was made.
  bool ok() const { return connected_; }
  // "error <number>: <text>" of the last call on the connection.
  std::string error() const;
  // The native connection handle, owned by this object and valid until it is destroyed.
  const Value& handle() const { return handle_; }

  // Runs one statement; returns its rows when it produced a result set. Throws
  // std::runtime_error naming the statement and the server's error when it fails.
  Rows Run(std::string_view sql) const;

 private:
  Value handle_;
  bool connected_ = false;
};

// Runs one statement on a fresh administrative connection (in `database` when one is given),
// so that no session state carries over between calls. Throws like Connection::Run.
Rows RunAdmin(std::string_view sql, std::string_view database = {});

// Kills connection `connection_id` from an administrative connection and waits (5 s at most) until
// the server has let it go. Fails, naming the connection, when it is still there; callers assert
// on the result, or expect it inside a callback.
::testing::AssertionResult KillConnection(long connection_id);

// The texts of the elements of an array value.
std::vector<std::string> Texts(const Value& array);

// A database of its own for one test: created with a name unique to this process and this
// object ("kt_<pid>_<n>"), dropped again on destruction. Make it after KESTRIN_REQUIRE_SERVER().
class ScratchDatabase {
 public:
  ScratchDatabase();  // throws when the database cannot be created
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace kestrin::testing
