#include "tests/support/test_server.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "kestrin/native.hpp"

namespace kestrin::testing {
namespace {

constexpr const char* kServerVariables[] = {"KESTRIN_TEST_HOST", "KESTRIN_TEST_PORT",
                                            "KESTRIN_TEST_USER", "KESTRIN_TEST_PASSWORD"};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

int ParsePort(const std::string& text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() ? port : 0;
}

bool Failed(const Value& status) {
  return status.AsInt() != 0;
}

// Frees a stored result on every path out of the reading loop.
class StoredResult {
 public:
  explicit StoredResult(Value handle) : handle_(std::move(handle)) {}
  ~StoredResult() { MYSQLFREERESULT(handle_); }
  StoredResult(const StoredResult&) = delete;
  StoredResult& operator=(const StoredResult&) = delete;
  const Value& handle() const { return handle_; }

 private:
  Value handle_;
};

}  // namespace

bool ServerConfigured() {
  for (const char* name : kServerVariables) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

TestServer ConfiguredServer() {
  return TestServer{Environment("KESTRIN_TEST_HOST"),
                    ParsePort(Environment("KESTRIN_TEST_PORT")),
                    Environment("KESTRIN_TEST_USER"),
                    Environment("KESTRIN_TEST_PASSWORD"),
                    {}};
}

std::string ServerProblem() {
  for (const char* name : kServerVariables) {
    if (std::getenv(name) == nullptr) return std::string(name) + " is not set";
  }
  const TestServer server = ConfiguredServer();
  if (server.port <= 0) return "KESTRIN_TEST_PORT is not a port number";
  const Connection connection;
  if (connection.ok()) return "";
  std::string problem = "the test server at " + server.host + ":" + std::to_string(server.port) +
                        " does not answer: " + connection.error();
  if (const std::string dir = Environment("KESTRIN_TEST_SERVER_DIR"); !dir.empty()) {
    problem += " (its log: " + dir + "/error.log)";
  }
  return problem;
}

Connection::Connection(std::string_view database) : Connection(ConfiguredServer(), database) {}

Connection::Connection(const TestServer& server, std::string_view database) {
  handle_ = binding::Connect(server.host, server.user, server.password, server.port, Value{},
                             database.empty() ? Value{} : Value(database), server.timeouts);
  connected_ = handle_.AsInt() != 0 && !Failed(MYSQLGETERRNO(handle_));
}

Connection::~Connection() {
  MYSQLCLOSE(handle_);
}

std::string Connection::error() const {
  return "error " + std::to_string(MYSQLGETERRNO(handle_).AsInt()) + ": " +
         MYSQLERROR(handle_).Text();
}

Rows Connection::Run(std::string_view sql) const {
  const auto fail = [&] {
    throw std::runtime_error("statement failed: " + std::string(sql) + "\n" + error());
  };
  if (Failed(MYSQLQUERY(handle_, sql, sql.size()))) fail();
  Rows rows;
  const StoredResult result(MYSQLSTORERESULT(handle_));
  if (result.handle().AsInt() == 0) {
    if (Failed(MYSQLGETERRNO(handle_))) fail();
    return rows;  // a statement without a result set
  }
  const std::int64_t count = MYSQLNUMROWS(result.handle()).AsInt();
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const Value fetched = MYSQLFETCHROW(result.handle());
    Row& row = rows.emplace_back();
    for (const Value& column : fetched.Elements()) row.push_back(column.Text());
  }
  return rows;
}

Rows RunAdmin(std::string_view sql, std::string_view database) {
  const Connection connection(database);
  if (!connection.ok()) {
    throw std::runtime_error("cannot connect to the test server: " + connection.error());
  }
  return connection.Run(sql);
}

ScratchDatabase::ScratchDatabase() {
  static std::atomic<int> created{0};
  name_ = "kt_" + std::to_string(::getpid()) + "_" + std::to_string(++created);
  RunAdmin("CREATE DATABASE " + name_);
}

ScratchDatabase::~ScratchDatabase() {
  try {
    RunAdmin("DROP DATABASE IF EXISTS " + name_);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "scratch database " << name_ << " left behind: " << error.what();
  }
}

}  // namespace kestrin::testing
