// The node under a writer dies (SIGKILL) and comes back: the writer goes on through the proxy,
// and what it was told about each write is what the nodes hold.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "kestrin/query.hpp"
#include "tests/support/cluster_support.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using testing::kNodeCount;

// Until `condition` holds or `limit` has passed; whether it holds.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Failover : public testing::ClusterTest {};

TEST_F(Failover, EveryWriteReportedDoneSurvivesTheWritersNode) {
  Run("CREATE TABLE t (id INT PRIMARY KEY, note VARCHAR(20)) ENGINE = InnoDB");
  const auto server = Connect(cluster().proxy);
  ASSERT_FALSE(server->lError.AsBool()) << server->ErrorTxt().Text();
  const int victim = testing::NodeOf(*server);
  ASSERT_GE(victim, 1);
  const auto query = server->Query("SELECT id, note FROM t WHERE id = 0");

  // The killer thread touches no library object: it only signals and runs the control script.
  constexpr int kWritesPerPhase = 20;
  std::atomic<int> done{0};
  std::atomic<int> done_when_killed{-1};
  std::atomic<bool> back{false};
  std::string restart_problem;
  std::thread killer([&] {
    if (!WaitFor([&] { return done >= kWritesPerPhase; }, 30s)) return;
    const int before = done;
    if (!testing::SignalNode(victim, SIGKILL)) return;
    done_when_killed = before;
    if (!WaitFor([&] { return done >= before + kWritesPerPhase; }, 60s)) return;
    restart_problem = testing::StartNode(victim);
    back = true;
  });

  std::map<int, bool> reported_done;  // by id
  int done_after_back = 0;
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  for (int id = 1; done_after_back < kWritesPerPhase && std::chrono::steady_clock::now() < deadline;
       ++id) {
    const bool was_back = back;
    server->lError = false;
    const auto blank = query->GetBlankRow();
    ASSERT_TRUE(blank);
    blank->Set("id", id);
    blank->Set("note", "row " + std::to_string(id));
    blank->Save();
    const bool ok = !server->lError.AsBool();
    reported_done[id] = ok;
    if (ok) {
      ++done;
      if (was_back) ++done_after_back;
    } else {
      std::this_thread::sleep_for(100ms);  // no busy loop while no node takes the connection
    }
  }
  killer.join();
  ASSERT_GE(done_when_killed.load(), kWritesPerPhase) << "the node was not killed";
  ASSERT_TRUE(back) << "the writer did not go on while its node was down";
  ASSERT_EQ(restart_problem, "");
  ASSERT_EQ(done_after_back, kWritesPerPhase) << "the writer did not go on after the restart";

  std::array<std::set<int>, kNodeCount> held;
  for (int node = 1; node <= kNodeCount; ++node) {
    for (const auto& row : testing::RunOnNode(node, "SELECT id FROM t", database()))
      held.at(node - 1).insert(std::stoi(row.at(0)));
  }
  int failed_but_held = 0;
  for (const auto& [id, ok] : reported_done) {
    int holders = 0;
    for (const auto& ids : held) holders += static_cast<int>(ids.count(id));
    if (ok) {
      EXPECT_EQ(holders, kNodeCount) << "write " << id << " was reported done";
    } else {
      // A write whose reply died with the node may have committed; then it must be everywhere.
      EXPECT_TRUE(holders == 0 || holders == kNodeCount) << "write " << id << " on some nodes";
      failed_but_held += holders == kNodeCount;
    }
  }
  EXPECT_LE(failed_but_held, 1) << "only the write in flight at the kill may be in doubt";
  EXPECT_GT(reported_done.size(), static_cast<std::size_t>(done.load()))
      << "no write failed: the kill did not reach the writer";
}

}  // namespace
}  // namespace kestrin
