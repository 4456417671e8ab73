// Server objects for tests on the private test server: connected ones, the case switch and the
// error handler set for one test, and a fixture with a scratch database of its own whose error
// check records what it reports instead of ending the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

// Sets the identifier case switch for as long as it lives, then puts the previous setting back.
class CaseSwitch {
 public:
  explicit CaseSwitch(bool on) : previous_(K_SETCASESENSITIVE(on).AsBool()) {}
  ~CaseSwitch() { K_SETCASESENSITIVE(previous_); }
  CaseSwitch(const CaseSwitch&) = delete;
  CaseSwitch& operator=(const CaseSwitch&) = delete;

 private:
  bool previous_;
};

// Replaces the process-wide error handler with one that records each record and returns.
class RecordedErrors {
 public:
  RecordedErrors()
      : previous_(SetErrorHandler([this](ErrorRecord& record) {
          records_.push_back(record);
          return Value{};
        })) {}
  ~RecordedErrors() { SetErrorHandler(std::move(previous_)); }
  RecordedErrors(const RecordedErrors&) = delete;
  RecordedErrors& operator=(const RecordedErrors&) = delete;

  const std::vector<ErrorRecord>& records() const { return records_; }
  // The records so far; later ones are counted afresh.
  std::vector<ErrorRecord> Take() { return std::exchange(records_, {}); }

 private:
  std::vector<ErrorRecord> records_;
  ErrorHandler previous_;
};

// A server object connected to the test server (in `database` when one is given).
inline std::shared_ptr<TKestrinSrv> NewServer(const std::string& database = {},
                                              Value bOnError = {}) {
  const TestServer server = ConfiguredServer();
  return std::make_shared<TKestrinSrv>()->New(
      server.host, server.user, server.password, server.port, Value{},
      database.empty() ? Value{} : Value(database), std::move(bOnError));
}

// What a server object's error check reported to its bOnError callback.
struct ReportedError {
  std::int64_t number = 0;
  bool internal = false;

  friend bool operator==(const ReportedError&, const ReportedError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ReportedError& error) {
    return out << error.number << (error.internal ? " (internal)" : "");
  }
};

inline ReportedError Internal(std::int64_t number) {
  return {number, true};
}
inline ReportedError ServerError(std::int64_t number) {
  return {number, false};
}

// `server_` is connected to a scratch database of the test's own; its error check records each
// report (see TakeErrors) instead of ending the test.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    server_ = NewServer(database_->name(), Value::Callback([this](const std::vector<Value>& args) {
                          errors_.push_back({args.at(1).AsInt(), args.at(2).AsBool()});
                          return Value{};
                        }));
    ASSERT_FALSE(server_->lError.AsBool()) << "cannot connect: " << server_->ErrorTxt().Text();
  }

  void TearDown() override {
    if (server_) server_->End();
  }

  // Statements and reads over a connection of the test's own, in the scratch database.
  Rows Admin(std::string_view sql) const { return RunAdmin(sql, database_->name()); }
  // The single value a statement selects, as text.
  std::string AdminValue(std::string_view sql) const { return Admin(sql).at(0).at(0); }

  // The errors reported since the last call, in order.
  std::vector<ReportedError> TakeErrors() { return std::exchange(errors_, {}); }

  const std::string& database() const { return database_->name(); }

  std::shared_ptr<TKestrinSrv> server_;

 private:
  std::unique_ptr<ScratchDatabase> database_;
  std::vector<ReportedError> errors_;
};

}  // namespace kestrin::testing
