/*
 * Finds the test server through environment variables and runs SQL on it through the native layer.
 * Connection owns one native handle and turns a failed statement into an exception; RunAdmin opens
 * a fresh Connection for each call, and KillConnection and ScratchDatabase work through RunAdmin.
 * ServerProblem belongs before all of these, since it returns missing settings or a refused
 * connection as text instead of throwing.
 */
#include "tests/support/test_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "kestrin/native.hpp"
#include "tests/support/child_process.hpp"

namespace kestrin::testing {
namespace {

constexpr const char* kServerVariables[] = {"KESTRIN_TEST_HOST", "KESTRIN_TEST_PORT",
                                            "KESTRIN_TEST_USER", "KESTRIN_TEST_PASSWORD"};

bool Failed(const Value& status) {
  return status.AsInt() != 0;
}

// Frees a stored result on every path out of the reading loop.
class StoredResult {
 public:
  explicit StoredResult(Value handle) : handle_(std::move(handle)) {}
  ~StoredResult() { MYSQLFREERESULT(handle_); }
  // A copy would free the same result a second time.
  StoredResult(const StoredResult&) = delete;
  StoredResult& operator=(const StoredResult&) = delete;
  const Value& handle() const { return handle_; }

 private:
  Value handle_;
};

}  // namespace

std::string Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

int ParseNumber(std::string_view text) {
  int number = 0;
  // The whole text must be used up, and from_chars skips no blanks: "3306" gives 3306, while
  // "3306x", " 3306", "" and a number too large for int give 0. A minus sign is accepted, so "-1"
  // gives -1 and callers that need a positive number test for it.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

pid_t PidFromFile(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!std::getline(file, text)) return 0;
  const pid_t pid = ParseNumber(text);
  // Signal 0 delivers nothing and only asks whether the process exists and may be signalled. The
  // sign is tested first because kill takes 0 and negative numbers as process groups.
  return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

pid_t ServerPid() {
  const std::string directory = Environment("KESTRIN_TEST_SERVER_DIR");
  return directory.empty() ? 0 : PidFromFile(directory + "/pid");
}

bool ServerConfigured() {
  for (const char* name : kServerVariables) {
    // A variable set to the empty string counts as set here.
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

TestServer ConfiguredServer() {
  return TestServer{Environment("KESTRIN_TEST_HOST"),
                    ParseNumber(Environment("KESTRIN_TEST_PORT")),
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
  // The constructor does not throw on a failed connection, so the reason can be read from the
  // object afterwards.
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
  // A non-zero handle alone does not prove a connection; the error number on it must be zero as
  // well.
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
  // Call this straight after the failed call: error() reads the connection's latest error, which a
  // further native call could replace.
  const auto fail = [&] {
    throw std::runtime_error("statement failed: " + std::string(sql) + "\n" + error());
  };
  if (Failed(MYSQLQUERY(handle_, sql, sql.size()))) fail();
  Rows rows;
  const StoredResult result(MYSQLSTORERESULT(handle_));
  // A zero result has two meanings, a statement that returns no rows, such as CREATE TABLE, or a
  // result that could not be stored. The error number tells them apart.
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
  // Connection only records a failure to connect; it becomes an exception here, so callers of
  // RunAdmin have one kind of failure to handle.
  if (!connection.ok()) {
    throw std::runtime_error("cannot connect to the test server: " + connection.error());
  }
  return connection.Run(sql);
}

std::string ControlServer(const std::string& command) {
  const std::string control = Environment("KESTRIN_TEST_SERVER_CTL");
  const std::string directory = Environment("KESTRIN_TEST_SERVER_DIR");
  if (control.empty() || directory.empty())
    return "KESTRIN_TEST_SERVER_CTL and KESTRIN_TEST_SERVER_DIR name the server's control script";
  // Runs as "<control> <command> <directory>"; any ending other than exit status 0 is returned as
  // a description.
  const ChildResult result =
      RunProgram({control, command, directory}, {.timeout = std::chrono::seconds(120)});
  return result.ExitedWith(0) ? "" : control + " " + command + ": " + result.Describe();
}

::testing::AssertionResult KillConnection(long connection_id) {
  const std::string id = std::to_string(connection_id);
  // Each look uses a new connection, and the count arrives as text, hence the comparison with "0".
  const auto open = [&] {
    return RunAdmin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id)
               .at(0)
               .at(0) != "0";
  };
  RunAdmin("KILL CONNECTION " + id);
  // The server may need a moment to end the connection after KILL returns. 100 waits of 50 ms make
  // the 5 s limit, not counting the time the queries take; the look after the loop decides the
  // outcome.
  for (int tries = 0; tries < 100 && open(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (open()) return ::testing::AssertionFailure() << "connection " << id << " survived its KILL";
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Texts(const Value& array) {
  std::vector<std::string> texts;
  for (const Value& element : array.Elements()) texts.push_back(element.Text());
  return texts;
}

ScratchDatabase::ScratchDatabase() {
  // Shared by all objects in the process and atomic, so threads cannot draw the same number:
  // process 812 makes kt_812_1, then kt_812_2. The process id keeps test programs running side by
  // side apart.
  static std::atomic<int> created{0};
  name_ = "kt_" + std::to_string(::getpid()) + "_" + std::to_string(++created);
  RunAdmin("CREATE DATABASE " + name_);
}

ScratchDatabase::~ScratchDatabase() {
  // An exception leaving a destructor would terminate the program, so a failed drop is recorded as
  // a test failure and the remaining tests still run.
  try {
    RunAdmin("DROP DATABASE IF EXISTS " + name_);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "scratch database " << name_ << " left behind: " << error.what();
  }
}

}  // namespace kestrin::testing
