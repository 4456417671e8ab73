// The statement log: what it reports for each kind of statement, passwords hidden, the paths
// that send without MYSQLQUERY, and a log that is off.
#include "tests/support/statement_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/stream.hpp"
#include "kestrin/transaction.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;

// Adds a recording log to the connected server object of TableTest. The log is set after Connect,
// so it starts with the first statement of the test itself.
class StatementLogTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so this one has
    // to check for it before it connects.
    if (HasFatalFailure() || IsSkipped()) return;
    Connect(calls_.Callback());
    // The lambda holds its own share of the vector. Members of this class are destroyed before
    // those of its base, so a server object still alive by then would otherwise log into a
    // destroyed vector.
    server_->SetStatementLog(
        [log = log_](const StatementLogEntry& entry) { log->push_back(entry); });
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const StatementLogEntry& entry : *log_) texts.push_back(entry.text);
    return texts;
  }

  ErrorCalls calls_;
  std::shared_ptr<std::vector<StatementLogEntry>> log_ =
      std::make_shared<std::vector<StatementLogEntry>>();
};

TEST_F(StatementLogTest, ReportsAffectedRowsResultRowsAndErrors) {
  server_->Execute("INSERT INTO t VALUES (1), (2)");
  server_->Query("SELECT id FROM t");
  server_->Execute("INSERT INTO no_such VALUES (1)");
  server_->Execute("UPDATE t SET id = id WHERE id > 0");
  struct Expected {
    std::string text;
    std::int64_t rows;
    std::int64_t affected_rows;
    unsigned error;
  };
  // In both count columns -1 means that the count does not apply: a SELECT has result rows only, a
  // write has affected rows only, and a failed statement has neither.
  const std::vector<Expected> expected = {
      {"INSERT INTO t VALUES (1), (2)", -1, 2, 0},
      {"SELECT id FROM t", 2, -1, 0},
      {"INSERT INTO no_such VALUES (1)", -1, -1, 1146},
      {"UPDATE t SET id = id WHERE id > 0", -1, 2, 0},  // matched, though none changed
  };
  // The sizes must agree before the loop indexes both lists with k.
  ASSERT_EQ(log_->size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const StatementLogEntry& entry = (*log_)[k];
    EXPECT_EQ(entry.text, expected[k].text);
    EXPECT_EQ(entry.rows, expected[k].rows) << entry.text;
    EXPECT_EQ(entry.affected_rows, expected[k].affected_rows) << entry.text;
    EXPECT_EQ(entry.error, expected[k].error) << entry.text;
    EXPECT_GT(entry.duration.count(), 0) << entry.text;
  }
}

TEST_F(StatementLogTest, HidesPasswordsInEveryStatement) {
  const std::string password = "Log-never-shows";
  // The process id keeps test processes that share the server from creating the same user.
  // Accounts belong to the server and not to the scratch database, so the user is dropped
  // explicitly.
  server_->Execute("CREATE USER 'kt_log_" + std::to_string(::getpid()) + "'@'%' IDENTIFIED BY '" +
                   password + "'");
  server_->Execute("DROP USER 'kt_log_" + std::to_string(::getpid()) + "'@'%'");
  ASSERT_EQ(log_->size(), 2u);
  EXPECT_NE((*log_)[0].text.find("IDENTIFIED BY <password hidden>"), std::string::npos);
  for (const StatementLogEntry& entry : *log_)
    EXPECT_EQ(entry.text.find(password), std::string::npos) << entry.text;
}

TEST_F(StatementLogTest, CoversTransactionsStreamsAndBackup) {
  {
    // The constructor sends BEGIN. After Commit the destructor adds nothing to the log, while the
    // block below leaves without Commit and so logs a ROLLBACK.
    Transaction tx(server_);
    server_->Execute("INSERT INTO t VALUES (1)");
    tx.Commit();
  }
  {
    Transaction tx(server_);  // rolled back on leaving
  }
  {
    const auto stream = server_->Stream("SELECT id FROM t");
    // Reads to the end so that the entry's row count is complete. It must be 1: the first
    // transaction committed one row and the second inserted none.
    while (stream->Next()) {
    }
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{"BEGIN", "INSERT INTO t VALUES (1)", "COMMIT",
                                               "BEGIN", "ROLLBACK", "SELECT id FROM t"}));
  EXPECT_EQ(log_->back().rows, 1);

  // Backup reads its rows with statements sent ahead of their results.
  log_->clear();
  const std::string file = ::testing::TempDir() + "kt_log_backup_" + std::to_string(::getpid());
  server_->Backup({"t"}, file, Value{}, true);
  std::remove(file.c_str());
  // Neither the number nor the order of Backup's statements is fixed here; one SELECT that reports
  // the single row of t shows that rows read this way reach the log.
  bool read_rows = false;
  for (const StatementLogEntry& entry : *log_)
    if (entry.text.starts_with("SELECT") && entry.rows == 1) read_rows = true;
  EXPECT_TRUE(read_rows) << ::testing::PrintToString(Texts());
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(StatementLogTest, ATurnedOffLogHearsNothingAndReconnectsKeepItOn) {
  server_->Execute("DO 1");
  // An empty function turns the log off, so DO 2 leaves no entry.
  server_->SetStatementLog({});
  server_->Execute("DO 2");
  EXPECT_EQ(Texts(), std::vector<std::string>{"DO 1"});

  log_->clear();
  server_->SetStatementLog([log = log_](const StatementLogEntry& entry) { log->push_back(entry); });
  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
  log_->clear();    // the connection id was read with a statement of its own
  server_->Ping();  // finds the connection lost and reconnects
  server_->Execute("DO 3");
  // What Ping and the reconnect log is left open. Only the last entry counts: DO 3 ran on the new
  // connection, so the log was carried over to it.
  ASSERT_FALSE(log_->empty());
  EXPECT_EQ(log_->back().text, "DO 3");
}

}  // namespace
}  // namespace kestrin
