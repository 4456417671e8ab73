// kestrin-pool-bench: what kestrin::Pool costs. Eight threads each lease a server object, run a
// point SELECT through it, use the row and give the object back, over and over; the same work
// runs through a hand-written pool of plain server objects (a mutex, a condition variable and a
// list), which is the least any pool costs. Rounds alternate between the two so that the
// machine's load falls on both alike; the pool's cost is its time beyond the hand-written one's,
// as a share of that time. A third variant asks every idle object whether it is usable before
// it is lent (check_idle_after 0), which costs one more round trip per lease. Last, lease and
// return alone, without a statement, show the pool's own work apart from the round trip's noise.
//
//   kestrin-pool-bench [--ops N] [--rounds R]   (default 4000 leases per thread, 5 rounds)
//
// The rows (10,000: an INT key, a multi-byte VARCHAR NULL in one row of twenty, a TEXT of 0 to
// 380 bytes with 2-, 3- and 4-byte characters) are made once in kestrin_bench.pool_rows of the
// server named by the KESTRIN_TEST_* variables.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "kestrin/kestrin.hpp"

namespace {

using kestrin::bench::ServerSettings;
using kestrin::bench::SettingsFromEnvironment;

using Clock = std::chrono::steady_clock;
using kestrin::TKestrinSrv;
using kestrin::Value;

constexpr int kThreads = 8;
constexpr int kRows = 10'000;
constexpr const char* kPointSelect =
    "SELECT id, name, note FROM kestrin_bench.pool_rows WHERE id = ?";

std::shared_ptr<TKestrinSrv> Connect(const ServerSettings& server) {
  return std::make_shared<TKestrinSrv>()->New(server.host, server.user, server.password,
                                              server.port);
}

void PrepareRows(const ServerSettings& server) {
  const auto admin = Connect(server);
  admin->Execute("CREATE DATABASE IF NOT EXISTS kestrin_bench");
  if (!admin->SelectDB("kestrin_bench").AsBool() || admin->TableExist("pool_rows").AsBool()) {
    admin->End();
    return;
  }
  admin->Execute(
      "CREATE TABLE pool_rows (id INT PRIMARY KEY, name VARCHAR(40), note TEXT) "
      "ENGINE = InnoDB DEFAULT CHARSET = utf8mb4");
  admin->Execute(
      "INSERT INTO pool_rows SELECT seq, IF(seq % 20 = 0, NULL, "
      "CONCAT('Zürich-Straße ', seq)), REPEAT('€ 😀 ß ', seq % 20) FROM seq_1_to_" +
      std::to_string(kRows));
  admin->End();
}

// One lease's work as a program does it: the row's values used, the query ended.
std::uint64_t PointSelect(TKestrinSrv& server, int id) {
  const auto query = server.Query(kPointSelect, {id});
  std::uint64_t used = 0;
  if (query && query->RecCount().AsInt() == 1) {
    used += static_cast<std::uint64_t>(query->FieldRaw(1).AsInt());
    for (const int field : {2, 3}) {
      if (!query->FieldIsNull(field).AsBool()) used += query->FieldRaw(field).View().size();
    }
  }
  if (query) query->End();
  return used;
}

// The least a pool of server objects can be: take one from the list, put it back.
class HandPool {
 public:
  HandPool(const ServerSettings& server, int size) {
    for (int k = 0; k < size; ++k) idle_.push_back(Connect(server));
  }
  std::shared_ptr<TKestrinSrv> Take() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty(); });
    std::shared_ptr<TKestrinSrv> server = std::move(idle_.back());
    idle_.pop_back();
    return server;
  }
  void Give(std::shared_ptr<TKestrinSrv> server) {
    {
      const std::lock_guard lock(mutex_);
      idle_.push_back(std::move(server));
    }
    returned_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::shared_ptr<TKestrinSrv>> idle_;
};

struct Run {
  double microseconds_per_lease = 0;
  std::uint64_t used = 0;
};

// `ops` leases in each of kThreads threads; `lease_and_select(thread, k)` does one.
Run Time(int ops, const std::function<std::uint64_t(int, int)>& lease_and_select) {
  std::atomic<std::uint64_t> used{0};
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now();
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      std::uint64_t mine = 0;
      for (int k = 0; k < ops; ++k) mine += lease_and_select(thread, k);
      used += mine;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return {elapsed / (static_cast<double>(ops) * kThreads), used};
}

int RowOf(int thread, int k) {
  return 1 + (thread * 7919 + k * 104729) % kRows;
}

kestrin::PoolSettings Settings(const ServerSettings& server,
                               std::chrono::milliseconds check_idle_after) {
  kestrin::PoolSettings settings;
  settings.hosts = {{server.host, server.port}};
  settings.user = server.user;
  settings.password = server.password;
  settings.max_size = kThreads;
  settings.check_idle_after = check_idle_after;
  return settings;
}

struct Figures {
  std::vector<double> runs;
  double Best() const { return *std::min_element(runs.begin(), runs.end()); }
  double Mean() const {
    double sum = 0;
    for (const double run : runs) sum += run;
    return sum / static_cast<double>(runs.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int ops = 4000;
  int rounds = 5;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--ops") == 0 && k + 1 < argc) {
      ops = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++k]));
    } else {
      std::fprintf(stderr, "usage: %s [--ops N] [--rounds R]\n", argv[0]);
      return 1;
    }
  }
  const ServerSettings server = SettingsFromEnvironment();
  PrepareRows(server);

  HandPool hand(server, kThreads);
  kestrin::Pool pool(Settings(server, std::chrono::milliseconds(500)));
  kestrin::Pool checking(Settings(server, std::chrono::milliseconds(0)));
  const auto by_hand = [&](int thread, int k) {
    std::shared_ptr<TKestrinSrv> server_object = hand.Take();
    const std::uint64_t used = PointSelect(*server_object, RowOf(thread, k));
    hand.Give(std::move(server_object));
    return used;
  };
  const auto through = [](kestrin::Pool& lender) {
    return [&lender](int thread, int k) {
      const kestrin::PoolLease lease = lender.Lease();
      return lease ? PointSelect(*lease.server(), RowOf(thread, k)) : 0;
    };
  };
  // Every object connected and warm before anything is timed.
  Time(ops / 10 + 1, by_hand);
  Time(ops / 10 + 1, through(pool));
  Time(ops / 10 + 1, through(checking));

  // The pools' own work alone, no statement: lease and return in a tight loop (the idle objects
  // are fresh, so the pool asks none of them). An upper bound: the threads meet on the lock far
  // more often than between round trips.
  const auto hand_only = [&](int, int) {
    hand.Give(hand.Take());
    return std::uint64_t{0};
  };
  const auto pool_only = [&pool](int, int) {
    const kestrin::PoolLease lease = pool.Lease();
    return std::uint64_t{lease ? 0u : 1u};
  };
  const double hand_alone = Time(ops * 10, hand_only).microseconds_per_lease;
  const double pool_alone = Time(ops * 10, pool_only).microseconds_per_lease;

  Figures hand_figures, pool_figures, checking_figures;
  std::uint64_t expected = 0;
  for (int round = 0; round < rounds; ++round) {
    const Run hand_run = Time(ops, by_hand);
    const Run pool_run = Time(ops, through(pool));
    const Run checking_run = Time(ops, through(checking));
    if (round == 0) expected = hand_run.used;
    if (hand_run.used != expected || pool_run.used != expected || checking_run.used != expected) {
      std::fprintf(stderr, "the variants read different values\n");
      return 2;
    }
    hand_figures.runs.push_back(hand_run.microseconds_per_lease);
    pool_figures.runs.push_back(pool_run.microseconds_per_lease);
    checking_figures.runs.push_back(checking_run.microseconds_per_lease);
  }
  const kestrin::PoolCounters counters = pool.Counters();
  std::printf("%d threads, %d leases each, %d rounds; us per lease + point SELECT + return\n",
              kThreads, ops, rounds);
  std::printf("%-50s %10s %10s\n", "", "mean", "best");
  const auto line = [&](const char* name, const Figures& figures) {
    std::printf("%-50s %10.1f %10.1f   pool cost %+5.1f %% (mean), %+5.1f %% (best)\n", name,
                figures.Mean(), figures.Best(),
                100.0 * (figures.Mean() - hand_figures.Mean()) / hand_figures.Mean(),
                100.0 * (figures.Best() - hand_figures.Best()) / hand_figures.Best());
  };
  std::printf("%-50s %10.1f %10.1f\n", "hand-written pool of server objects", hand_figures.Mean(),
              hand_figures.Best());
  line("kestrin::Pool (check_idle_after 500 ms)", pool_figures);
  line("kestrin::Pool (check_idle_after 0: every lease)", checking_figures);
  std::printf(
      "lease + return alone, no statement: hand-written %.2f us, kestrin::Pool %.2f us; "
      "the difference is %.1f %% of the hand-written round trip\n",
      hand_alone, pool_alone, 100.0 * (pool_alone - hand_alone) / hand_figures.Mean());
  std::printf("pool counters: size %zu, leases %llu, waits %llu, replaced %llu\n", counters.size,
              static_cast<unsigned long long>(counters.leases),
              static_cast<unsigned long long>(counters.waits),
              static_cast<unsigned long long>(counters.replaced));
  return 0;
}
