// No password in any text the library writes: every form of password literal, in statements the
// server refuses, checked in the statement log, the error callback's texts, the process-wide
// handler's record and message (what the default handler prints), and the thrown SqlError.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/session_modes.hpp"

namespace kestrin {
namespace {

// The password in each form it takes in the statements below.
constexpr std::string_view kSecret = "S3cr3tPw";
constexpr std::string_view kSecretHex = "533363723374507";    // X'5333637233745077' cut short
constexpr std::string_view kSecretBits = "0101001100110011";  // B'...' of its first two bytes

bool Shows(std::string_view text) {
  return text.find(kSecret) != std::string_view::npos ||
         text.find(kSecretHex) != std::string_view::npos ||
         text.find(kSecretBits) != std::string_view::npos;
}

struct Case {
  const char* name;
  std::vector<std::string> statements;  // one: Execute; more: MultiQuery, whose last one fails
};

std::vector<Case> Cases() {
  const std::string user = "CREATE USER 'kt_hide'@'%' IDENTIFIED BY ";
  return {
      {"text", {user + "'S3cr3tPw' BOGUS"}},
      {"introducer", {user + "_utf8mb4'S3cr3tPw' BOGUS"}},
      {"introducer apart", {user + "_latin1 'S3cr3tPw' BOGUS"}},
      {"hex literal", {user + "X'5333637233745077' BOGUS"}},
      {"hex number", {user + "0x5333637233745077 BOGUS"}},
      {"bit literal", {user + "B'0101001100110011' BOGUS"}},
      {"national text", {user + "N'S3cr3tPw' BOGUS"}},
      {"continued text", {user + "'S3' 'cr3tPw' BOGUS"}},
      {"quoted by the server's error text",
       {"CREATE USER 'kt_hide'@'%' BOGUS IDENTIFIED BY 'S3cr3tPw'"}},
      {"misspelt keyword quoted by the server",
       {"CREATE USER 'kt_hide'@'%' IDENTIFIED BYY 'S3cr3tPw'"}},
      {"two passwords, the first with an escaped quote",
       {user + "'ab\\'', 'kt_hide2'@'%' IDENTIFIED BY 'S3cr3tPw' BOGUS"}},
      {"two passwords, the first ending in a backslash",
       {user + "'ab\\\\', 'kt_hide2'@'%' IDENTIFIED BY 'S3cr3tPw' BOGUS"}},
      {"CREATE SERVER",
       {"CREATE SERVER kt_hide FOREIGN DATA WRAPPER mysql OPTIONS (BOGUS 'x', PASSWORD "
        "'S3cr3tPw')"}},
      {"ALTER SERVER", {"ALTER SERVER kt_hide OPTIONS (PASSWORD 'S3cr3tPw', BOGUS 'x')"}},
      {"executable comment", {"/*!50000 " + user + "'S3cr3tPw' BOGUS */"}},
      {"MultiQuery rolled back", {"DO 1", user + "'S3cr3tPw' BOGUS"}},
  };
}

class PasswordHiding : public testing::TableTest {
 protected:
  // Runs the case's statements on `server_` (already in its session mode).
  void Run(const Case& c) {
    if (c.statements.size() == 1) {
      server_->Execute(c.statements[0]);
    } else {
      Value statements = Value::MakeArray();
      for (const std::string& statement : c.statements) statements.Append(statement);
      server_->MultiQuery(statements);
    }
  }
};

TEST_F(PasswordHiding, NoTextTheLibraryWritesShowsThePassword) {
  for (const testing::SessionMode& mode : testing::SessionModes()) {
    if (testing::IsMultiByte(mode) && mode.name != "gbk") continue;
    testing::ErrorCalls calls;
    Connect(calls.Callback());
    ASSERT_TRUE(server_->Execute("SET SESSION sql_log_off = 1").AsBool());
    if (!mode.statement.empty()) {
      ASSERT_TRUE(server_->Execute(mode.statement).AsBool()) << mode.name;
    }
    std::vector<std::string> logged;
    server_->SetStatementLog(
        [&logged](const StatementLogEntry& entry) { logged.push_back(entry.text); });

    for (const Case& c : Cases()) {
      const std::string label = std::string(c.name) + ", " + mode.name;
      // Through the error callback.
      calls.clear();
      logged.clear();
      Run(c);
      ASSERT_FALSE(calls.calls().empty()) << label << ": the statement did not fail";
      for (const testing::ErrorCall& call : calls.calls()) {
        EXPECT_FALSE(Shows(call.cExtra.Text())) << label << ": " << call.cExtra.Text();
        EXPECT_FALSE(Shows(call.error_text)) << label << ": " << call.error_text;
      }
      EXPECT_FALSE(Shows(server_->ErrorTxt().Text())) << label;
      ASSERT_FALSE(logged.empty()) << label;
      for (const std::string& text : logged) EXPECT_FALSE(Shows(text)) << label << ": " << text;

      // Through the process-wide handler: its record and the message the default handler
      // prints.
      server_->bOnError = Value{};
      {
        testing::RecordedErrors recorded;
        Run(c);
        ASSERT_FALSE(recorded.records().empty()) << label;
        for (const ErrorRecord& record : recorded.records()) {
          EXPECT_FALSE(Shows(ErrorMessage(record))) << label << ": " << ErrorMessage(record);
        }
      }
      // Through the thrown exception.
      {
        const ErrorHandler previous = ThrowErrors();
        try {
          Run(c);
          ADD_FAILURE() << label << ": nothing thrown";
        } catch (const SqlError& error) {
          EXPECT_FALSE(Shows(error.what())) << label << ": " << error.what();
          EXPECT_FALSE(Shows(error.statement())) << label << ": " << error.statement();
        }
        SetErrorHandler(previous);
      }
      server_->bOnError = calls.Callback();
    }
    server_->End();
  }
}

}  // namespace
}  // namespace kestrin
