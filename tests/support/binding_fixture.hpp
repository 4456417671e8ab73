// A native connection to a scratch database of the test's own, and stored results on it, for the
// native layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kestrin/native.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

// A stored result, freed when the test is done with it.
class Result {
 public:
  Result(const Connection& connection, const std::string& sql) {
    EXPECT_EQ(MYSQLQUERY(connection.handle(), sql, sql.size()).AsInt(), 0)
        << sql << ": " << connection.error();
    handle_ = MYSQLSTORERESULT(connection.handle());
    EXPECT_GT(handle_.AsInt(), 0) << sql << ": " << connection.error();
  }
  ~Result() { MYSQLFREERESULT(handle_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  const Value& handle() const { return handle_; }
  std::int64_t number() const { return handle_.AsInt(); }

 private:
  Value handle_;
};

class ScratchConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    connection_ = std::make_unique<Connection>(database_->name());
    ASSERT_TRUE(connection_->ok()) << connection_->error();
  }
  void TearDown() override {
    connection_.reset();
    database_.reset();
  }
  const Connection& connection() const { return *connection_; }

 private:
  std::unique_ptr<ScratchDatabase> database_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kestrin::testing
