// What the tests of Backup and Restore over several connections share: a scratch database with
// a dump directory, and the checks that no extra connection outlives a call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/server.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

class ParallelDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    static int directories = 0;
    directory_ =
        std::filesystem::temp_directory_path() /
        ("kestrin-parallel-" + std::to_string(::getpid()) + "-" + std::to_string(++directories));
    std::filesystem::create_directories(directory_);
    server_ = NewServer(db(), errors_.Callback());
    ASSERT_FALSE(server_->lError.AsBool());
  }
  void TearDown() override {
    if (server_) server_->End();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& db() const { return database_->name(); }
  Rows Run(std::string_view sql) const { return RunAdmin(sql, db()); }
  std::string One(std::string_view sql) const { return Run(sql).at(0).at(0); }
  std::string Checksum(const std::string& table, const std::string& database) const {
    return RunAdmin("CHECKSUM TABLE `" + database + "`.`" + table + "`").at(0).at(1);
  }
  // The ids of the connections that work in `database`, but for `except`.
  static std::vector<std::string> ConnectionsIn(const std::string& database, long except) {
    std::vector<std::string> ids;
    for (const Row& row : RunAdmin("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                   database + "' AND ID <> " + std::to_string(except))) {
      ids.push_back(row.at(0));
    }
    return ids;
  }
  // Whether every connection in `database` but `except` is gone within five seconds: the server
  // lets a closed connection go a moment after the client closed it.
  static ::testing::AssertionResult NoConnectionLeftIn(const std::string& database, long except) {
    std::vector<std::string> left;
    for (int tries = 0; tries < 250; ++tries) {
      left = ConnectionsIn(database, except);
      if (left.empty()) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << left.size() << " connections left in " << database;
  }
  std::vector<std::string> FilesInDirectory() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::string Errors() const {
    std::string text;
    for (const ErrorCall& call : errors_.calls()) {
      text += " [" + std::to_string(call.nError.AsInt()) + " " + call.cExtra.Text() + " " +
              call.error_text + "]";
    }
    return text;
  }

  std::unique_ptr<ScratchDatabase> database_;
  std::filesystem::path directory_;
  ErrorCalls errors_;
  std::shared_ptr<TKestrinSrv> server_;
};

}  // namespace kestrin::testing
