// The node under a writer dies (SIGKILL) and comes back, or hangs (SIGSTOP) and goes on: the
// writer goes on through the proxy, and what it was told about each write is what the nodes hold.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/query.hpp"
#include "tests/support/cluster_support.hpp"
#include "tests/support/hung_process.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using testing::kNodeCount;

constexpr long kLostDuringQuery = 2013;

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
    if (!testing::WaitFor([&] { return done >= kWritesPerPhase; }, 30s)) return;
    const int before = done;
    if (!testing::SignalNode(victim, SIGKILL)) return;
    done_when_killed = before;
    if (!testing::WaitFor([&] { return done >= before + kWritesPerPhase; }, 60s)) return;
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

  EXPECT_LE(testing::ExpectWritesAsReported(reported_done, database()), 1)
      << "only the write in flight at the kill may be in doubt";
  EXPECT_GT(reported_done.size(), static_cast<std::size_t>(done.load()))
      << "no write failed: the kill did not reach the writer";
}

// A hung node still takes the writer's request and never answers. With a read timeout the writer
// hears of the loss within that time (and one connection attempt, which may meet the hung node
// too while the proxy still counts it in), and goes on through the proxy on another node while
// this one is still stopped: the proxy's health check has taken it out of the pool.
TEST_F(Failover, AWriterOnAHungNodeFailsWithinItsReadTimeoutAndGoesOnOnAnotherNode) {
  constexpr int kReadTimeout = 2;  // seconds
  constexpr int kConnectTimeout = 2;
  constexpr int kWritesAfter = 10;
  Run("CREATE TABLE t (id INT PRIMARY KEY) ENGINE = InnoDB");
  const auto server = Connect(cluster().proxy, [](TKestrinSrv& writer) {
    writer.nReadTimeout = kReadTimeout;
    writer.nConnectTimeout = kConnectTimeout;
  });
  ASSERT_FALSE(server->lError.AsBool()) << server->ErrorTxt().Text();
  const int victim = testing::NodeOf(*server);
  ASSERT_GE(victim, 1);

  std::map<int, bool> reported_done;  // by id
  int id = 0;
  const auto write = [&] {
    ++id;
    const bool ok = server->Execute("INSERT INTO t VALUES (" + std::to_string(id) + ")").AsBool();
    reported_done[id] = ok;
    return ok;
  };
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(write());
  ASSERT_TRUE(TakeErrors().empty());

  {
    // The watchdog frees a writer without a working timeout, so the case fails instead of hanging.
    testing::HungProcess hung(testing::NodePid(victim), 60s);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_FALSE(write()) << "the hung node answered";
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(hung.stopped()) << "the write waited until the node was woken";
    EXPECT_GE(waited, std::chrono::seconds(kReadTimeout) - 100ms) << "it did not wait to the limit";
    EXPECT_LT(waited, std::chrono::seconds(kReadTimeout + kConnectTimeout + 3));
    const std::vector<std::int64_t> errors = TakeErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), kLostDuringQuery);

    // Writes that meet the hung node again or the cluster's pause until it is declared gone fail
    // like the first; the writer goes on until it has written on another node.
    int done_after = 0;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (done_after < kWritesAfter && std::chrono::steady_clock::now() < deadline) {
      if (write()) {
        ++done_after;
      } else {
        std::this_thread::sleep_for(200ms);  // no busy loop while no node takes the connection
      }
    }
    EXPECT_EQ(done_after, kWritesAfter) << "the writer did not go on while the node hung";
    EXPECT_NE(testing::NodeOf(*server), victim);
    EXPECT_TRUE(hung.stopped()) << "the writer went on only once the node was woken";
  }

  ASSERT_EQ(testing::WaitForWholeCluster(), "") << "node " << victim << " did not come back";
  testing::ExpectWritesAsReported(reported_done, database());
}

}  // namespace
}  // namespace kestrin
