// The bank on the cluster, through its proxy and through a pool over the three nodes: eight
// writers move money in Transaction::Run while a nemesis kills a node with SIGKILL and starts it
// again, then stops another with SIGSTOP for 20 s and lets it go on. Every node ends with the same
// total, each account matches its ledger, and every writer was told the truth.
// KESTRIN_BANK_SECONDS sets how long the nemesis may run.
#include "tests/support/bank.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/pool.hpp"
#include "tests/support/cluster_support.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kNodeCount;

constexpr int kRetries = 20;
constexpr auto kStopped = 20s;
// A hung node becomes a lost connection soon.
constexpr unsigned kReadTimeout = 10;

// Sleeps `pause`, in short steps, unless `stop` is set meanwhile.
void SleepUnlessStopped(Clock::duration pause, const std::atomic<bool>& stop) {
  const Clock::time_point until = Clock::now() + pause;
  while (!stop && Clock::now() < until) std::this_thread::sleep_for(20ms);
}

// The nodes the nemesis kills and stops, the same in every run.
struct Victims {
  int killed;
  int hung;
};
Victims NemesisVictims() {
  std::minstd_rand random(11);
  const int killed = 1 + static_cast<int>(random() % kNodeCount);
  return {killed, killed % kNodeCount + 1};
}

class ClusterBank : public testing::ClusterTest {
 protected:
  // Runs `bank` calm for 5 s, then under the nemesis, checks it and every node's total, and prints
  // both runs' figures, their phases named after `where`.
  void RunUnderNemesis(testing::Bank& bank, const std::string& where) {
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
      const auto [killed, hung] = NemesisVictims();
      SleepUnlessStopped(3s, stop);
      if (stop) return;
      if (!testing::SignalNode(killed, SIGKILL))
        note("node " + std::to_string(killed) + " not running");
      SleepUnlessStopped(8s, stop);
      note(testing::StartNode(killed));
      ++faults_done;
      SleepUnlessStopped(3s, stop);
      if (stop) return;
      if (!testing::SignalNode(hung, SIGSTOP))
        note("node " + std::to_string(hung) + " not running");
      SleepUnlessStopped(kStopped, stop);
      testing::SignalNode(hung, SIGCONT);
      note(testing::WaitForWholeCluster());
      ++faults_done;
    };
    testing::BankFigures faults = bank.Run(testing::BankSeconds(50s), kRetries, nemesis, 60s);

    ASSERT_EQ(testing::RestoreWholeCluster(), "");
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(faults_done, 2) << "the run ended before the nemesis was through";
    bank.Check(faults);
    for (int node = 1; node <= kNodeCount; ++node) {
      EXPECT_EQ(testing::RunOnNode(node, "SELECT SUM(balance) FROM account", database()),
                (testing::Rows{{std::to_string(testing::Bank::kTotal)}}))
          << "node " << node;
    }
    calm.Print(std::cout, where + ", no faults");
    faults.Print(std::cout, where + ", a node killed and one stopped for 20 s");
    EXPECT_GT(calm.committed, 0);
    EXPECT_GT(faults.committed, 0);
  }
};

TEST_F(ClusterBank, NoMoneyIsLostWhileNodesAreKilledAndStopped) {
  testing::Bank bank(
      [this](Value bOnError) {
        return testing::NewClusterServer(
            cluster().proxy, database(), std::move(bOnError), [](TKestrinSrv& server) {
              server.nReadTimeout = kReadTimeout;
              server.SetSessionInit({"SET SESSION wsrep_sync_wait = 1"});
            });
      },
      [this](std::string_view sql) { return Run(sql); });
  RunUnderNemesis(bank, "cluster");
}

// No proxy: every transfer and every read leases from one pool over the three nodes. The hosts
// are listed in the order the nemesis strikes, so the leases' connections start on the node that
// is killed, move on to the one that hangs, and from there to the third.
TEST_F(ClusterBank, NoMoneyIsLostThroughAPoolOverTheNodesWhileNodesAreKilledAndStopped) {
  PoolSettings settings;
  const auto [killed, hung] = NemesisVictims();
  std::vector<int> order = {killed, hung};
  for (int node = 1; node <= kNodeCount; ++node)
    if (node != killed && node != hung) order.push_back(node);
  for (const int node : order) {
    const testing::TestServer& server = cluster().nodes.at(node - 1);
    settings.hosts.push_back({server.host, static_cast<unsigned>(server.port)});
  }
  settings.user = cluster().proxy.user;
  settings.password = cluster().proxy.password;
  settings.database = database();
  settings.connect_timeout = 3;  // a hung node is passed over soon when a new object connects
  settings.read_timeout = kReadTimeout;
  settings.write_timeout = kReadTimeout;
  settings.session_init = {"SET SESSION wsrep_sync_wait = 1"};
  settings.on_error = testing::Bank::IgnoreErrors();
  settings.max_size = testing::Bank::kWriters + testing::Bank::kReaders;
  Pool pool(settings);
  std::mutex hosts_mutex;
  std::map<std::string, int> work_by_host;  // the host each lease's work ended on
  testing::Bank bank(
      [&](const std::function<void(const std::shared_ptr<TKestrinSrv>&)>& work) {
        const PoolLease lease = pool.Lease();
        if (!lease) return false;
        work(lease.server());
        const std::string host = lease->CurrentHost().Text();
        const std::lock_guard lock(hosts_mutex);
        ++work_by_host[host];
        return true;
      },
      [this](std::string_view sql) { return Run(sql); });
  RunUnderNemesis(bank, "cluster hosts, a lease per transfer");

  const PoolCounters counters = pool.Counters();
  std::cout << "pool: " << counters.leases << " leases, " << counters.waits << " waited, "
            << counters.timeouts << " timed out, " << counters.replaced << " objects replaced;";
  for (const auto& [host, count] : work_by_host)
    std::cout << " " << count << " on '" << host << "'";
  std::cout << "\n";
  EXPECT_EQ(work_by_host.size(), 3u) << "the leases did not move on to every node";
}

}  // namespace
}  // namespace kestrin
