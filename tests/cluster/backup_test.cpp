// Backup through the proxy while another client writes, Restore into a database made anew: every
// node holds the same restored tables.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/cluster_support.hpp"

namespace kestrin {
namespace {

using testing::kNodeCount;
namespace fs = std::filesystem;

// Backs up a table that stays as it is and one that a separate client keeps filling, drops the
// database, restores it from the file and compares the tables between the nodes. Checksum asks one
// chosen node, so equal answers show that the restored rows reached the others too. The row counts
// taken before and after the backup bound what the file may hold, so they must be read in that
// order around it.
class ClusterBackup : public testing::ClusterTest {
 protected:
  std::string Checksum(int node, const std::string& table) {
    return testing::RunOnNode(node, "CHECKSUM TABLE " + table, database()).at(0).at(1);
  }
  int Count(const std::string& table) {
    return std::stoi(Run("SELECT COUNT(*) FROM " + table).at(0).at(0));
  }
};

TEST_F(ClusterBackup, RestoredTablesAreEqualOnEveryNode) {
  Run("CREATE TABLE fixed (id INT PRIMARY KEY, label VARCHAR(40), amount DECIMAL(12,2), day DATE, "
      "raw BLOB) ENGINE = InnoDB");
  // The label has a quote and a backslash and raw holds binary bytes, so the backup's escaping is
  // put to work.
  Run("INSERT INTO fixed SELECT seq, CONCAT('it''s \\\\ row ', seq), seq / 7, "
      "'2024-01-01' + INTERVAL seq DAY, UNHEX(MD5(seq)) FROM seq_1_to_5000");
  Run("CREATE TABLE moving (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(20)) ENGINE = InnoDB");
  Run("CREATE PROCEDURE write_rows(n INT) BEGIN DECLARE i INT DEFAULT 0; WHILE i < n DO "
      "INSERT INTO moving (note) VALUES (CONCAT('row ', i)); SET i = i + 1; END WHILE; END");
  const std::string fixed_checksum = Checksum(1, "fixed");

  // The writer is a client of its own, through the proxy, one transaction per row.
  const testing::TestServer& proxy = cluster().proxy;
  testing::ChildResult writer_result;
  std::atomic<bool> writer_ended{false};  // the writer's time limit bounds the wait for it
  std::thread writer([&] {
    writer_result = testing::RunProgram(
        {"/usr/bin/mariadb", "--no-defaults", "--protocol=tcp", "--host=" + proxy.host,
         "--port=" + std::to_string(proxy.port), "--user=" + proxy.user,
         "--password=" + proxy.password, database(), "-e", "CALL write_rows(4000)"},
        {.timeout = std::chrono::seconds(120)});
    writer_ended = true;
  });
  // Waits for a first row, so that the backup meets a writer already at work; a writer that failed
  // ends the wait too.
  while (Count("moving") == 0 && !writer_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int rows_before = Count("moving");

  const fs::path file = fs::temp_directory_path() / (database() + ".sql");
  const auto server = Connect(proxy);
  // False is the expected answer of Backup, while Restore below is expected to give true.
  EXPECT_EQ(server->Backup({"fixed", "moving"}, file.string(), true, true, 500), Value(false));
  const int rows_after = Count("moving");
  // The thread is joined before the ASSERT: an early return with it still joinable would end the
  // whole test program.
  writer.join();
  ASSERT_TRUE(writer_result.ExitedWith(0)) << writer_result.Describe();
  EXPECT_LT(rows_before, rows_after) << "the writer did not run during the backup";

  Run("DROP DATABASE " + database());
  EXPECT_EQ(server->Restore(file.string()), Value(true));
  fs::remove(file);
  EXPECT_EQ(TakeErrors(), std::vector<std::int64_t>{});

  const int restored = Count("moving");
  EXPECT_GE(restored, rows_before);
  EXPECT_LE(restored, rows_after);
  EXPECT_EQ(Count("fixed"), 5000);
  for (const std::string table : {"fixed", "moving"}) {
    const std::string first = Checksum(1, table);
    for (int node = 2; node <= kNodeCount; ++node) EXPECT_EQ(Checksum(node, table), first) << table;
  }
  // fixed can be held against its checksum from before the backup; moving was still growing, so
  // its row count is bounded instead.
  EXPECT_EQ(Checksum(2, "fixed"), fixed_checksum);
}

}  // namespace
}  // namespace kestrin
