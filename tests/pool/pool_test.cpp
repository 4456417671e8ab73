// The pool on the private test server: threads sharing fewer objects than there are threads, a
// bounded wait that runs out and says so, objects checked before they are lent and cleaned when
// they come back. PoolThreads runs under ThreadSanitizer in the test command as well.
#include "kestrin/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/stream.hpp"
#include "kestrin/transaction.hpp"
#include "tests/pool/pool_support.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using testing::PoolReports;

// The counts asserted at the end follow from these: 16 threads times 40 rounds make 640 leases and
// 640 rows. kThreads has to stay above kPoolSize, or no thread would have to wait and the check on
// waits would fail.
constexpr int kThreads = 16;
constexpr std::size_t kPoolSize = 4;
constexpr int kRounds = 40;

// Each thread leases an object per round, writes one row inside a transaction and reads its own
// rows back; no object is ever held by two threads at once, and at most kPoolSize are out.
TEST(PoolThreads, SixteenThreadsShareFourObjects) {
  KESTRIN_REQUIRE_SERVER();
  const testing::ScratchDatabase database;
  testing::RunAdmin("CREATE TABLE t (thread INT, round INT, PRIMARY KEY (thread, round))",
                    database.name());
  const PoolReports reports;
  PoolSettings settings = testing::TestPoolSettings(database.name(), kPoolSize);
  settings.wait_timeout = 60s;      // the bound of a wait that would only run out on a fault
  settings.check_idle_after = 0ms;  // every lease asks its object first
  settings.on_error = reports.Callback();
  Pool pool(settings);

  std::mutex mutex;
  std::map<const TKestrinSrv*, int> holders;  // object -> threads holding it now
  std::atomic<int> out{0};
  std::atomic<int> most_out{0};
  // Sized before the threads start and indexed by thread number, so each thread appends to its own
  // list and needs no lock. The failures turn into test failures on the main thread after the
  // joins.
  std::vector<std::vector<std::string>> failures(kThreads);
  auto work = [&](int number) {
    auto fail = [&](const std::string& what) { failures[number].push_back(what); };
    for (int round = 1; round <= kRounds; ++round) {
      PoolLease lease = pool.Lease();
      // Returning here ends the thread's whole loop, so an empty lease is never dereferenced
      // below. The other failures are noted and the round goes on.
      if (!lease) return fail("no lease in round " + std::to_string(round));
      {
        const std::lock_guard lock(mutex);
        // A new key starts at 0, so the first holder brings it to 1; a second thread with the same
        // object would see 2.
        if (++holders[lease.server().get()] != 1) fail("an object held twice");
      }
      const int now_out = ++out;
      // Raises the recorded maximum without a lock. A failed exchange reloads seen: with now_out 3
      // and seen 2, another thread storing 4 first makes seen 4, and the loop ends without
      // lowering it.
      for (int seen = most_out; now_out > seen && !most_out.compare_exchange_weak(seen, now_out);) {
      }
      // Declared after the lease, so it is destroyed first, while this thread still holds the
      // object.
      Transaction tx(lease.server());
      if (!lease->Execute("INSERT INTO t VALUES (?, ?)", {number, round}).AsBool() || !tx.Commit())
        fail("write in round " + std::to_string(round));
      // Rounds count from 1 and each adds one row, so after round 7 the thread must find exactly 7
      // rows of its own.
      const auto query = lease->Query("SELECT COUNT(*) FROM t WHERE thread = ?", {number});
      if (!query || query->FieldGet(1) != Value(round))
        fail("count in round " + std::to_string(round));
      // Both the count and the holder entry go down before the lease ends with the loop body. The
      // other way round, the next thread could get the object while this one was still counted,
      // and the test would report a double holder that never was.
      --out;
      {
        const std::lock_guard lock(mutex);
        --holders[lease.server().get()];
      }
    }
  };
  std::vector<std::thread> threads;
  for (int number = 0; number < kThreads; ++number) threads.emplace_back(work, number);
  // The threads use the locals above by reference, and failures is read without a lock below, so
  // every thread must have ended first.
  for (std::thread& thread : threads) thread.join();

  for (int number = 0; number < kThreads; ++number) {
    for (const std::string& failure : failures[number])
      ADD_FAILURE() << "thread " << number << ": " << failure;
  }
  EXPECT_TRUE(reports.Take().empty());
  EXPECT_LE(most_out, static_cast<int>(kPoolSize));
  const PoolCounters counters = pool.Counters();
  EXPECT_EQ(counters.leases, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_EQ(counters.size, kPoolSize);  // made as needed, and sixteen threads need all four
  EXPECT_EQ(counters.idle, counters.size);
  EXPECT_EQ(counters.in_use, 0u);
  EXPECT_GT(counters.waits, 0u);  // sixteen threads on four objects had to wait
  EXPECT_EQ(counters.timeouts, 0u);
  EXPECT_EQ(counters.replaced, 0u);
  const testing::Rows rows =
      testing::RunAdmin("SELECT COUNT(*), COUNT(DISTINCT thread) FROM t", database.name());
  EXPECT_EQ(rows.at(0).at(0), std::to_string(kThreads * kRounds));
  EXPECT_EQ(rows.at(0).at(1), std::to_string(kThreads));
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<testing::ScratchDatabase>();
    // Rolling back an insert needs an engine with transactions, which is why InnoDB is named and
    // not left to the server's default.
    testing::RunAdmin("CREATE TABLE t (id INT PRIMARY KEY) ENGINE = InnoDB", name());
  }
  // A pool of `size` on the case's database, reporting to reports_.
  std::unique_ptr<Pool> MakePool(std::size_t size, std::chrono::milliseconds check_idle_after = 0ms,
                                 std::chrono::milliseconds wait = 10s) {
    // With the default check_idle_after of 0ms an object is checked at every lease, which the
    // killed-connection case depends on. The 10s wait keeps a pool that never gets its object back
    // from hanging the run.
    PoolSettings settings = testing::TestPoolSettings(name(), size);
    settings.on_error = reports_.Callback();
    settings.check_idle_after = check_idle_after;
    settings.wait_timeout = wait;
    return std::make_unique<Pool>(settings);
  }
  std::size_t RowsInT() const { return testing::RunAdmin("SELECT id FROM t", name()).size(); }
  const std::string& name() const { return database_->name(); }

  PoolReports reports_;

 private:
  std::unique_ptr<testing::ScratchDatabase> database_;
};

// The next holder's COMMIT would write the last holder's rows if the transaction were still open.
TEST_F(PoolTest, ALeaseReturnedInsideATransactionIsRolledBack) {
  struct Case {
    const char* name;
    void (*begin)(TKestrinSrv&);
  };
  const Case cases[] = {
      {"BeginTransaction", [](TKestrinSrv& s) { s.BeginTransaction(); }},
      {"START TRANSACTION", [](TKestrinSrv& s) { s.Execute("START TRANSACTION"); }},
      {"guard not ended",
       [](TKestrinSrv& s) {
         s.Execute("SET @x = 1");  // leaves the guard's BEGIN below as the last word
         s.BeginTransaction();
       }},
  };
  // With a single object, the next lease must get the very one that came back with its transaction
  // open.
  const auto pool = MakePool(1);
  for (const Case& c : cases) {
    {
      // The inner block ends the lease while the insert is still uncommitted; that return is what
      // the case is about.
      PoolLease lease = pool->Lease();
      ASSERT_TRUE(lease) << c.name;
      c.begin(*lease.server());
      ASSERT_EQ(lease->Execute("INSERT INTO t VALUES (1)"), Value(true)) << c.name;
    }
    PoolLease next = pool->Lease();
    ASSERT_TRUE(next) << c.name;
    // Had the transaction survived the return, this commit would store the row with id 1 and the
    // count below would be 1.
    EXPECT_EQ(next->CommitTransaction(), Value(0)) << c.name;
    EXPECT_EQ(RowsInT(), 0u) << c.name;
    EXPECT_EQ(next->Execute("INSERT INTO t VALUES (1)"), Value(true)) << c.name;  // lock freed
    EXPECT_EQ(RowsInT(), 1u) << c.name;
    // Each case inserts id 1 again, so a row left here would make the next case fail on the
    // primary key.
    testing::RunAdmin("DELETE FROM t", name());
  }
  // Zero replacements show that the same object was cleaned and lent again, not dropped for a new
  // connection.
  EXPECT_EQ(pool->Counters().replaced, 0u);
  EXPECT_TRUE(reports_.Take().empty());
}

TEST_F(PoolTest, ALeaseReturnedWithAnOpenStreamHasItClosed) {
  const auto pool = MakePool(1);
  PoolLease lease = pool->Lease();
  ASSERT_TRUE(lease);
  std::unique_ptr<TKestrinStream> stream = lease->Stream("SELECT seq FROM seq_1_to_100000");
  ASSERT_TRUE(stream);
  // One row of 100000 is read, so the rest of the result is still pending on the connection when
  // the lease is returned. A connection in that state cannot take another statement until the
  // result is finished with.
  ASSERT_TRUE(stream->Next());
  lease.Return();
  EXPECT_FALSE(stream->IsOpen());
  stream.reset();

  PoolLease next = pool->Lease();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Execute("INSERT INTO t VALUES (1)"), Value(true));
  EXPECT_EQ(RowsInT(), 1u);
  EXPECT_TRUE(reports_.Take().empty());
}

// What the last holder set on the object does not reach the next one.
TEST_F(PoolTest, AReturnedObjectIsLentAgainAsThePoolMadeIt) {
  const auto pool = MakePool(1);
  const testing::ScratchDatabase other;
  const PoolReports holders_reports;
  const auto logged = std::make_shared<int>(0);
  {
    PoolLease lease = pool->Lease();
    ASSERT_TRUE(lease);
    lease->bOnError = holders_reports.Callback();
    lease->SetStatementLog([logged](const StatementLogEntry&) { ++*logged; });
    ASSERT_TRUE(lease->Query("SELECT id FROM t"));
    ASSERT_EQ(lease->SelectDB(other.name()), Value(true));
  }
  // Read after the return, so anything logged up to then is included. Only a statement of the next
  // holder could still move the counter.
  const int logged_by_holder = *logged;
  PoolLease next = pool->Lease();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->aQueries.Len(), 0u);
  // The database is checked twice: cDBName is what the object says, SELECT DATABASE() what the
  // server session really uses. Restoring one without the other would leave them at odds.
  EXPECT_EQ(next->cDBName, Value(name()));
  const auto query = next->Query("SELECT DATABASE()");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->FieldRaw(1), Value(name()));
  // A syntax error, number 1064, made on purpose: it must reach the pool's own callback and not
  // the one the last holder set.
  EXPECT_EQ(next->Execute("NOT SQL"), Value(false));
  EXPECT_TRUE(holders_reports.Take().empty());
  EXPECT_EQ(*logged, logged_by_holder);
  const auto reported = reports_.Take();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].number, 1064);
}

TEST_F(PoolTest, AWaitThatRunsOutIsReported) {
  const auto pool = MakePool(1, 0ms, 200ms);
  PoolLease held = pool->Lease();
  ASSERT_TRUE(held);
  const auto started = std::chrono::steady_clock::now();
  // The only object is held by this same thread, so nothing can return it and the wait has to run
  // its full 200ms. The upper limit of 5s is loose to allow for a slow machine.
  const PoolLease none = pool->Lease();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(none);
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  const auto reported = reports_.Take();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].number, static_cast<int>(InternalError::kPoolExhausted));
  EXPECT_TRUE(reported[0].internal);
  EXPECT_FALSE(reported[0].with_server);
  const PoolCounters counters = pool->Counters();
  EXPECT_EQ(counters.timeouts, 1u);
  EXPECT_EQ(counters.waits, 1u);
  EXPECT_EQ(counters.in_use, 1u);
}

TEST_F(PoolTest, AWaitRunsOutThroughTheProcessWideHandlerWithoutACallback) {
  PoolSettings settings = testing::TestPoolSettings(name(), 1);
  settings.wait_timeout = 50ms;
  Pool pool(settings);
  const testing::RecordedErrors errors;
  PoolLease held = pool.Lease();
  ASSERT_TRUE(held);
  EXPECT_FALSE(pool.Lease());
  ASSERT_EQ(errors.records().size(), 1u);
  EXPECT_EQ(errors.records()[0].SUBSYSTEM, Value("TKESTRIN"));
  EXPECT_EQ(errors.records()[0].SUBCODE, Value(static_cast<int>(InternalError::kPoolExhausted)));
}

TEST_F(PoolTest, AWaitingLeaseGetsTheObjectReturnedMeanwhile) {
  const auto pool = MakePool(1);
  PoolLease held = pool->Lease();
  ASSERT_TRUE(held);
  const TKestrinSrv* object = held.server().get();
  // The pause gives the main thread time to start waiting in Lease, which the expected count of
  // one wait needs. Until the join, only this thread touches held.
  std::thread returner([&] {
    std::this_thread::sleep_for(100ms);
    held.Return();
  });
  const PoolLease next = pool->Lease();
  returner.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(next.server().get(), object);
  EXPECT_EQ(pool->Counters().waits, 1u);
  EXPECT_TRUE(reports_.Take().empty());
}

// A connection killed while idle is found before it is lent, and another takes its place.
TEST_F(PoolTest, ALostConnectionIsReplacedNotLent) {
  const auto pool = MakePool(1);
  long killed = 0;
  {
    const PoolLease lease = pool->Lease();
    ASSERT_TRUE(lease);
    killed = testing::ConnectionId(lease->hMysql);
  }
  ASSERT_TRUE(testing::KillConnection(killed));
  const PoolLease lease = pool->Lease();
  ASSERT_TRUE(lease);
  EXPECT_NE(testing::ConnectionId(lease->hMysql), killed);
  EXPECT_EQ(lease->Execute("INSERT INTO t VALUES (1)"), Value(true));
  const PoolCounters counters = pool->Counters();
  EXPECT_EQ(counters.replaced, 1u);
  // The size stays at 1 because the new connection takes the lost one's place instead of being
  // added beside it.
  EXPECT_EQ(counters.size, 1u);
  EXPECT_TRUE(reports_.Take().empty());
}

TEST(PoolSettingsCheck, APoolWithoutHostsOrSizeIsRefused) {
  PoolSettings no_hosts;
  EXPECT_THROW(Pool{no_hosts}, Error);
  PoolSettings no_size;
  // A host is given here, so the missing host of the case above cannot be what refuses these
  // settings.
  no_size.hosts = {{"127.0.0.1", 3306}};
  no_size.max_size = 0;
  EXPECT_THROW(Pool{no_size}, Error);
}

}  // namespace
}  // namespace kestrin
