// The bank on the private server: eight writers move money in transactions while a nemesis kills
// their connections from an administrative connection and restarts the server; no money is lost
// or made, and every writer was told the truth about its transfers. The restarts disturb every
// other test, so the executable runs alone. KESTRIN_BANK_SECONDS sets how long the nemesis runs.
#include "tests/support/bank.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/server.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRetries = 20;
constexpr auto kFirstRestart = 3s;
constexpr auto kBetweenRestarts = 8s;

class BankOnTheServer : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<testing::ScratchDatabase>();
  }
  std::unique_ptr<testing::ScratchDatabase> database_;
};

// Sleeps `pause`, in short steps, unless `stop` is set meanwhile.
void SleepUnlessStopped(Clock::duration pause, const std::atomic<bool>& stop) {
  const Clock::time_point until = Clock::now() + pause;
  while (!stop && Clock::now() < until) std::this_thread::sleep_for(20ms);
}

TEST_F(BankOnTheServer, NoMoneyIsLostWhileConnectionsAreKilledAndTheServerRestarts) {
  const std::string database = database_->name();
  testing::Bank bank(
      [database](Value bOnError) {
        const auto server = std::make_shared<TKestrinSrv>();
        server->nReadTimeout = 30;  // the last bound on every wait for an answer
        // Other tests read the server's query log; the bank's many statements stay out of it.
        server->SetSessionInit({"SET SESSION sql_log_off = 1"});
        const testing::TestServer where = testing::ConfiguredServer();
        return server->New(where.host, where.user, where.password, where.port, Value{}, database,
                           std::move(bOnError));
      },
      [database](std::string_view sql) { return testing::RunAdmin(sql, database); });
  bank.Create();

  testing::BankFigures calm = bank.Run(5s, kRetries);

  std::atomic<int> kills{0};
  std::atomic<int> restarts{0};
  std::mutex problems_mutex;
  std::vector<std::string> problems;
  // A connection of the bank's killed every 100 to 400 ms, the server restarted after 3 s and then
  // every 8 s.
  const auto nemesis = [&](const std::atomic<bool>& stop) {
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> pause_ms(100, 400);
    Clock::time_point next_restart = Clock::now() + kFirstRestart;
    while (!stop) {
      SleepUnlessStopped(std::chrono::milliseconds(pause_ms(random)), stop);
      if (stop) break;
      if (Clock::now() >= next_restart) {
        if (std::string problem = testing::ControlServer("restart"); !problem.empty()) {
          const std::lock_guard lock(problems_mutex);
          problems.push_back(std::move(problem));
        }
        ++restarts;
        next_restart = Clock::now() + kBetweenRestarts;
        continue;
      }
      try {
        const testing::Rows victims =
            testing::RunAdmin("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                              database + "' AND ID <> CONNECTION_ID()");
        if (victims.empty()) continue;
        std::uniform_int_distribution<std::size_t> pick(0, victims.size() - 1);
        testing::RunAdmin("KILL CONNECTION " + victims[pick(random)].at(0));
        ++kills;
      } catch (const std::exception&) {
        // The server is restarting, or the victim was gone already.
      }
    }
  };
  testing::BankFigures faults = bank.Run(testing::BankSeconds(30s), kRetries, nemesis);

  ASSERT_EQ(testing::ServerProblem(), "");
  EXPECT_TRUE(problems.empty()) << problems.front();
  bank.Check(faults);
  calm.Print(std::cout, "single server, no faults");
  faults.Print(std::cout, "single server, " + std::to_string(kills) + " connections killed and " +
                              std::to_string(restarts) + " restarts");
  EXPECT_GT(calm.committed, 0);
  EXPECT_GT(faults.committed, 0);
  EXPECT_GT(kills, 0);
  EXPECT_GT(restarts, 0);
}

}  // namespace
}  // namespace kestrin
