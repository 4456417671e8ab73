// A server object connected to a scratch database of its own, for tests of what the library
// sends: every error it reports is recorded instead of ending the test, and the statements its
// connection sends can be read back from the server's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "support/statement_log.hpp"
#include "support/test_server.hpp"

namespace kestrin::testing {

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

// Restores the process-wide identifier case switch when the test ends.
class CaseSwitch {
 public:
  explicit CaseSwitch(bool on) : previous_(K_SETCASESENSITIVE(on)) {}
  ~CaseSwitch() { K_SETCASESENSITIVE(previous_); }
  CaseSwitch(const CaseSwitch&) = delete;
  CaseSwitch& operator=(const CaseSwitch&) = delete;

 private:
  Value previous_;
};

class ConnectedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    const TestServer config = ConfiguredServer();
    const Value on_error = Value::Callback([this](const std::vector<Value>& args) {
      errors_.push_back({args.at(1).AsInt(), args.at(2).AsBool()});
      return Value{};
    });
    server_ =
        std::make_shared<TKestrinSrv>()->New(config.host, config.user, config.password, config.port,
                                             Value{}, database_->name(), on_error);
    ASSERT_FALSE(server_->lError.AsBool()) << "cannot connect: " << server_->ErrorTxt().Text();
    connection_id_ = ConnectionId(server_->hMysql);
  }

  void TearDown() override {
    if (server_) server_->End();
  }

  // The statements that the server object's connection sent while `action` ran, in order.
  std::vector<std::string> Sent(const std::function<void()>& action) {
    const StatementMark mark = MarkStatements(connection_id_);
    action();
    return StatementsOf(connection_id_, mark);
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
  long connection_id_ = 0;
};

// A statement as the server's log holds it: the server drops the blanks and semicolons that end
// a statement before it logs (or runs) it, so no test at the server can see those.
inline std::string AsLogged(std::string statement) {
  while (!statement.empty() && (statement.back() == ' ' || statement.back() == ';')) {
    statement.pop_back();
  }
  return statement;
}

// A column definition for CreateTable.
inline Value Column(std::string_view name, std::string_view letter, int length, int decimals,
                    Value not_null = {}, Value default_value = {}) {
  return Value::MakeArray(
      {Value(name), Value(letter), Value(length), Value(decimals), not_null, default_value});
}

// Texts that each break naively written SQL in another way, by name.
inline const std::vector<std::pair<std::string, std::string>>& AwkwardTexts() {
  static const std::vector<std::pair<std::string, std::string>> texts = {
      {"quote", "it's"},
      {"backslash", "back\\slash"},
      {"zero byte", std::string("zero\0byte", 9)},
      {"4-byte character", "four \xF0\x9F\x98\x80 bytes"},
  };
  return texts;
}

// Upper-case hexadecimal digits of the bytes, as the server's HEX() writes them.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace kestrin::testing
