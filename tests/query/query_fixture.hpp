// A server object on a scratch database of its own, for the query object's tests. What its error
// check reports is recorded instead of ending the test, and so is every record that reaches the
// process-wide error handler ("Message not found", a server object that is gone).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "support/test_server.hpp"

namespace kestrin::testing {

struct Report {
  std::int64_t number = 0;
  bool internal = false;

  friend bool operator==(const Report&, const Report&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << report.number << (report.internal ? " (internal)" : "");
  }
};

inline Report Internal(std::int64_t number) {
  return {number, true};
}

// Sets the process-wide identifier case switch for one test and puts it back afterwards.
class CaseSwitch {
 public:
  explicit CaseSwitch(bool on) : previous_(K_SETCASESENSITIVE(on)) {}
  ~CaseSwitch() { K_SETCASESENSITIVE(previous_); }
  CaseSwitch(const CaseSwitch&) = delete;
  CaseSwitch& operator=(const CaseSwitch&) = delete;

 private:
  Value previous_;
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    previous_handler_ = SetErrorHandler([this](ErrorRecord& record) {
      raised_.push_back(record);
      return Value();
    });
    handler_installed_ = true;
    database_ = std::make_unique<ScratchDatabase>();
    server_ = Connect();
    ASSERT_FALSE(server_->lError.AsBool()) << "cannot connect: " << server_->ErrorTxt().Text();
  }

  void TearDown() override {
    if (server_) server_->End();
    if (handler_installed_) SetErrorHandler(previous_handler_);
  }

  // Another server object on the scratch database, reporting into the same record.
  std::shared_ptr<TKestrinSrv> Connect() {
    const TestServer config = ConfiguredServer();
    const Value on_error = Value::Callback([this](const std::vector<Value>& args) {
      reports_.push_back({args.at(1).AsInt(), args.at(2).AsBool()});
      return Value();
    });
    return std::make_shared<TKestrinSrv>()->New(config.host, config.user, config.password,
                                                config.port, Value(), database_->name(), on_error);
  }

  // Statements over a connection of the test's own, in the scratch database.
  void Admin(std::string_view sql) const { RunAdmin(sql, database_->name()); }

  // What the error check reported, and what reached the error handler, since the last call.
  std::vector<Report> TakeReports() { return std::exchange(reports_, {}); }
  std::vector<ErrorRecord> TakeRaised() { return std::exchange(raised_, {}); }

  std::shared_ptr<TKestrinSrv> server_;

 private:
  std::unique_ptr<ScratchDatabase> database_;
  std::vector<Report> reports_;
  std::vector<ErrorRecord> raised_;
  ErrorHandler previous_handler_;
  bool handler_installed_ = false;
};

// A text of `count` blanks after `text`.
inline std::string Padded(std::string_view text, std::size_t count) {
  return std::string(text) + std::string(count, ' ');
}

}  // namespace kestrin::testing
