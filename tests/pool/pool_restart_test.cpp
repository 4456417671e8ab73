// The server restarted or stopped under a pool: the objects whose connections went with it are
// found and replaced, leases after it work. These cases restart the shared test server, so the
// executable runs alone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/pool.hpp"
#include "kestrin/server.hpp"
#include "tests/pool/pool_support.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

class PoolRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<testing::ScratchDatabase>();
    testing::RunAdmin("CREATE TABLE t (id INT PRIMARY KEY) ENGINE = InnoDB", name());
    PoolSettings settings = testing::TestPoolSettings(name(), 3);
    settings.check_idle_after = 0ms;
    settings.connect_timeout = 2;
    settings.on_error = reports_.Callback();
    pool_ = std::make_unique<Pool>(settings);
  }
  // Leases every object of the pool at once and writes one row through each.
  void WriteThroughEveryObject(int first_id) {
    std::vector<PoolLease> leases;
    for (int k = 0; k < 3; ++k) {
      leases.push_back(pool_->Lease());
      ASSERT_TRUE(leases.back()) << "lease " << k;
      EXPECT_EQ(leases.back()->Execute("INSERT INTO t VALUES (?)", {first_id + k}), Value(true));
    }
  }
  std::size_t RowsInT() const { return testing::RunAdmin("SELECT id FROM t", name()).size(); }
  const std::string& name() const { return database_->name(); }

  testing::PoolReports reports_;
  std::unique_ptr<Pool> pool_;

 private:
  std::unique_ptr<testing::ScratchDatabase> database_;
};

TEST_F(PoolRestart, LeasesAfterARestartWork) {
  WriteThroughEveryObject(1);
  {
    PoolLease held = pool_->Lease();  // its object reconnects by itself on its next read
    ASSERT_TRUE(held);
    ASSERT_EQ(testing::ControlServer("restart"), "");
    EXPECT_EQ(held->ListTables().Len(), 1u);
  }
  WriteThroughEveryObject(4);
  EXPECT_EQ(RowsInT(), 6u);
  EXPECT_TRUE(reports_.Take().empty());
  const PoolCounters counters = pool_->Counters();
  EXPECT_EQ(counters.replaced, 2u);  // the two that were idle during the restart
  EXPECT_EQ(counters.size, 3u);
  EXPECT_EQ(counters.idle, 3u);
}

// While the server is down the idle objects are dropped and new ones cannot connect: each lease
// comes back empty and says why. Once it is back, leases work again.
TEST_F(PoolRestart, AStoppedServerGivesEmptyLeasesThatSayWhy) {
  WriteThroughEveryObject(1);
  ASSERT_EQ(testing::ControlServer("stop"), "");
  const PoolLease none = pool_->Lease();
  ASSERT_EQ(testing::ControlServer("start"), "");
  EXPECT_FALSE(none);
  const std::vector<testing::PoolReport> reports = reports_.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, static_cast<int>(InternalError::kNoUsableHost));
  EXPECT_NE(reports[0].extra.find("Can't connect"), std::string::npos) << reports[0].extra;
  PoolCounters counters = pool_->Counters();
  EXPECT_EQ(counters.replaced, 3u);
  EXPECT_EQ(counters.size, 0u);

  WriteThroughEveryObject(4);
  EXPECT_EQ(RowsInT(), 6u);
  EXPECT_TRUE(reports_.Take().empty());
  counters = pool_->Counters();
  EXPECT_EQ(counters.size, 3u);
  EXPECT_EQ(counters.in_use, 0u);
}

}  // namespace
}  // namespace kestrin
