// The throwing error handler: every kind of reported error arrives as a kestrin::SqlError with
// its record and statement, never a password, and the objects stay usable afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrin/error.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

// ThrowErrors() for one test; the handler before it is back afterwards.
class ThrowingHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<testing::ScratchDatabase>();
    previous_ = ThrowErrors();
    server_ = testing::NewServer(database_->name());
  }
  void TearDown() override {
    if (server_) server_->End();
    if (database_) SetErrorHandler(previous_);
  }

  // The SqlError that `action` throws; fails the test when it throws none.
  template <typename Action>
  SqlError Thrown(Action action) {
    try {
      action();
    } catch (const SqlError& error) {
      return error;
    }
    ADD_FAILURE() << "no SqlError thrown";
    return SqlError(ErrorRecord{}, "");
  }

  std::unique_ptr<testing::ScratchDatabase> database_;
  ErrorHandler previous_;
  std::shared_ptr<TKestrinSrv> server_;
};

TEST_F(ThrowingHandler, AServerErrorCarriesItsRecordAndStatement) {
  const SqlError error = Thrown([&] { server_->Execute("SELEC 1"); });
  EXPECT_EQ(error.record().SUBSYSTEM, Value("MYSQL"));
  EXPECT_EQ(error.record().SUBCODE, Value(1064));
  EXPECT_EQ(error.statement(), "SELEC 1");
  EXPECT_NE(std::string(error.what()).find("Error MYSQL/1064"), std::string::npos);
  EXPECT_NE(std::string(error.what()).find("; statement: SELEC 1"), std::string::npos);
  const Error& as_base = error;  // the library's one root type
  EXPECT_STREQ(as_base.what(), error.what());
  // The object goes on working after the exception.
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
}

TEST_F(ThrowingHandler, InternalCodesAndMisspelledFieldsThrowWithoutAStatement) {
  const SqlError empty = Thrown([&] { server_->Execute(""); });
  EXPECT_EQ(empty.record().SUBSYSTEM, Value("TKESTRIN"));
  EXPECT_EQ(empty.record().SUBCODE, Value(9006));
  EXPECT_EQ(empty.statement(), "");

  const auto query = server_->Query("SELECT 1 AS name");
  const SqlError misspelled = Thrown([&] { query->Get("nmae"); });
  EXPECT_EQ(misspelled.record().SUBSYSTEM, Value("BASE"));
  EXPECT_EQ(misspelled.record().DESCRIPTION, Value("Message not found"));
  EXPECT_EQ(misspelled.statement(), "");
  EXPECT_EQ(query->Get("name").AsInt(), 1);
}

TEST_F(ThrowingHandler, APasswordNeverReachesTheException) {
  const std::string password = "Pw-never-shown";
  const SqlError error = Thrown(
      [&] { server_->Execute("CREATE USER 'kt_x'@'%' IDENTIFIED BY '" + password + "' BOGUS"); });
  EXPECT_EQ(error.record().SUBCODE, Value(1064));
  EXPECT_EQ(error.statement(), "CREATE USER 'kt_x'@'%' IDENTIFIED BY <password hidden> BOGUS");
  EXPECT_EQ(std::string(error.what()).find(password), std::string::npos) << error.what();

  const SqlError grant = Thrown([&] {
    // A privilege the server does not know: the GRANT is refused.
    server_->AddUser("%", "kt_x", password, "*", false, "SELEKT");
  });
  EXPECT_EQ(grant.statement().find(password), std::string::npos) << grant.statement();
  EXPECT_EQ(std::string(grant.what()).find(password), std::string::npos) << grant.what();
}

}  // namespace
}  // namespace kestrin
