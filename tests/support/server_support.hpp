// Helpers shared by the server object's tests: a bOnError callback that records every call, a
// scratch database with one table, and (from support/server_fixture.hpp) the case switch, the error
// handler and connected server objects.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/server.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

// One call of a bOnError callback. The server is kept by address only: the callback lives in
// the server object, so holding the object would keep it alive forever.
struct ErrorCall {
  const Object* server = nullptr;
  Value nError;
  Value lInternal;
  Value cExtra;
  int argument_count = 0;
  std::string error_text;  // the server's ErrorTxt at the time of the call
};

// A bOnError callback that records its calls.
class ErrorCalls {
 public:
  Value Callback() const {
    return Value::Callback([calls = calls_](const std::vector<Value>& args) {
      ErrorCall& call = calls->emplace_back();
      call.argument_count = static_cast<int>(args.size());
      if (args.size() > 0) {
        call.server = args[0].Obj().get();
        if (const auto server = args[0].As<TKestrinSrv>())
          call.error_text = server->ErrorTxt().Text();
      }
      if (args.size() > 1) call.nError = args[1];
      if (args.size() > 2) call.lInternal = args[2];
      if (args.size() > 3) call.cExtra = args[3];
      return Value{};
    });
  }
  const std::vector<ErrorCall>& calls() const { return *calls_; }
  void clear() { calls_->clear(); }

 private:
  std::shared_ptr<std::vector<ErrorCall>> calls_ = std::make_shared<std::vector<ErrorCall>>();
};

// A scratch database holding one empty InnoDB table t (id INT PRIMARY KEY). The test connects
// the server object itself, with the error callback it needs.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    RunAdmin("CREATE TABLE t (id INT PRIMARY KEY) ENGINE = InnoDB", name());
  }
  void TearDown() override {
    if (server_) server_->End();
  }

  const std::shared_ptr<TKestrinSrv>& Connect(Value bOnError = {}) {
    server_ = NewServer(name(), std::move(bOnError));
    return server_;
  }
  // The ids in table t, read over a connection of the test's own.
  std::vector<std::string> IdsInT() const {
    std::vector<std::string> ids;
    for (const Row& row : RunAdmin("SELECT id FROM t ORDER BY id", name()))
      ids.push_back(row.at(0));
    return ids;
  }
  const std::string& name() const { return database_->name(); }

  std::shared_ptr<TKestrinSrv> server_;

 private:
  std::unique_ptr<ScratchDatabase> database_;
};

}  // namespace kestrin::testing
