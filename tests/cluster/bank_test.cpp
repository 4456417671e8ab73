// The bank through the cluster's proxy: eight writers move money in Transaction::Run while a
// nemesis kills a node with SIGKILL and starts it again, then stops another with SIGSTOP for 20 s
// and lets it go on. Every node ends with the same total, each account matches its ledger, and
// every writer was told the truth. KESTRIN_BANK_SECONDS sets how long the nemesis may run.
#include "tests/support/bank.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cluster_support.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kNodeCount;

constexpr int kRetries = 20;
constexpr auto kStopped = 20s;

// Sleeps `pause`, in short steps, unless `stop` is set meanwhile.
void SleepUnlessStopped(Clock::duration pause, const std::atomic<bool>& stop) {
  const Clock::time_point until = Clock::now() + pause;
  while (!stop && Clock::now() < until) std::this_thread::sleep_for(20ms);
}

class ClusterBank : public testing::ClusterTest {};

TEST_F(ClusterBank, NoMoneyIsLostWhileNodesAreKilledAndStopped) {
  testing::Bank bank(
      [this](Value bOnError) {
        return testing::NewClusterServer(
            cluster().proxy, database(), std::move(bOnError), [](TKestrinSrv& server) {
              // A hung node becomes a lost connection soon.
              server.nReadTimeout = 10;
              server.SetSessionInit({"SET SESSION wsrep_sync_wait = 1"});
            });
      },
      [this](std::string_view sql) { return Run(sql); });
  bank.Create();

  testing::BankFigures calm = bank.Run(5s, kRetries);

  std::mutex problems_mutex;
  std::vector<std::string> problems;
  const auto note = [&](std::string problem) {
    if (problem.empty()) return;
    const std::lock_guard lock(problems_mutex);
    problems.push_back(std::move(problem));
  };
  std::atomic<int> faults_done{0};
  // The nemesis touches no library object: it signals the nodes and runs the control script.
  const auto nemesis = [&](const std::atomic<bool>& stop) {
    std::minstd_rand random(11);
    const int killed = 1 + static_cast<int>(random() % kNodeCount);
    const int hung = killed % kNodeCount + 1;
    SleepUnlessStopped(3s, stop);
    if (stop) return;
    if (!testing::SignalNode(killed, SIGKILL))
      note("node " + std::to_string(killed) + " not running");
    SleepUnlessStopped(8s, stop);
    note(testing::StartNode(killed));
    ++faults_done;
    SleepUnlessStopped(3s, stop);
    if (stop) return;
    if (!testing::SignalNode(hung, SIGSTOP)) note("node " + std::to_string(hung) + " not running");
    SleepUnlessStopped(kStopped, stop);
    testing::SignalNode(hung, SIGCONT);
    note(testing::WaitForWholeCluster());
    ++faults_done;
  };
  testing::BankFigures faults = bank.Run(testing::BankSeconds(50s), kRetries, nemesis);

  ASSERT_EQ(testing::RestoreWholeCluster(), "");
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(faults_done, 2) << "the run ended before the nemesis was through";
  bank.Check(faults);
  for (int node = 1; node <= kNodeCount; ++node) {
    EXPECT_EQ(testing::RunOnNode(node, "SELECT SUM(balance) FROM account", database()),
              (testing::Rows{{std::to_string(testing::Bank::kTotal)}}))
        << "node " << node;
  }
  calm.Print(std::cout, "cluster, no faults");
  faults.Print(std::cout, "cluster, a node killed and one stopped for 20 s");
  EXPECT_GT(calm.committed, 0);
  EXPECT_GT(faults.committed, 0);
}

}  // namespace
}  // namespace kestrin
