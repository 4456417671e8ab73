// A server object connected to a scratch database of its own, for tests of what the library
// sends: every error it reports is recorded instead of ending the test, and the statements its
// connection sends can be read back from the server's log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/statement_log.hpp"

namespace kestrin::testing {

class ConnectedServer : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection_id_ = ConnectionId(server_->hMysql);
  }

  // The statements that the server object's connection sent while `action` ran, in order.
  std::vector<std::string> Sent(const std::function<void()>& action) {
    const StatementMark mark = MarkStatements(connection_id_);
    action();
    return StatementsOf(connection_id_, mark);
  }

 private:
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
