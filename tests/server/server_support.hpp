// Helpers shared by the server object's tests: the case switch and the error handler set for one
// test, a recording error callback, and server objects connected to the private test server.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "support/test_server.hpp"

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

 private:
  std::vector<ErrorRecord> records_;
  ErrorHandler previous_;
};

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

// A server object connected to the test server (in `database` when one is given).
inline std::shared_ptr<TKestrinSrv> NewServer(const std::string& database = {},
                                              Value bOnError = {}) {
  const TestServer server = ConfiguredServer();
  return std::make_shared<TKestrinSrv>()->New(
      server.host, server.user, server.password, server.port, Value{},
      database.empty() ? Value{} : Value(database), std::move(bOnError));
}

}  // namespace kestrin::testing
