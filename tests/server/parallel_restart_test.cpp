// A server restart in the middle of a Backup or Restore over several connections: every
// connection stops, the old dump stays, and the failure is reported once. These cases restart the
// shared test server, so they run alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrin/server.hpp"
#include "tests/server/parallel_dump_support.hpp"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using testing::RunAdmin;

// Both tests restart the server from inside the progress callback, so the restart falls while
// Backup or Restore is still running and has its connections open.
class ParallelRestart : public testing::ParallelDumpTest {
 protected:
  // Texts of varied length: row 299 gets 299 characters, row 300 an empty string, and row 301, a
  // multiple of 7, NULL.
  void MakeTable() const {
    Run("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(40), note TEXT NULL)");
    Run("INSERT INTO big SELECT seq, CONCAT('näme ', seq), IF(seq % 7 = 0, NULL, REPEAT('x', "
        "seq % 300)) FROM seq_1_to_400000");
    // LIKE copies the primary key too, which CREATE TABLE ... AS SELECT would leave out.
    Run("CREATE TABLE big_copy LIKE big");
    Run("INSERT INTO big_copy SELECT * FROM big");
    Run("ANALYZE TABLE big, big_copy");
  }
};

TEST_F(ParallelRestart, ARestartFailsTheBackupOnceAndLeavesTheOldDump) {
  MakeTable();
  const fs::path path = directory_ / "old.sql";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // Backup starts.
  std::ofstream(path, std::ios::binary) << "the old dump";
  bool restarted = false;
  server_->nDumpConnections = 4;
  server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
    // The flag limits this to one restart, however many calls of this kind follow.
    if (args[0].AsInt() == 4 && !restarted) {
      restarted = true;
      EXPECT_EQ(testing::ControlServer("restart"), "");
    }
    return Value{};
  });
  const Value result = server_->Backup({"big", "big_copy"}, path.string(), true, true);
  // The callback holds references to this test's locals, so it is removed before they go out of
  // scope.
  server_->bOnBackUp = Value{};
  ASSERT_TRUE(restarted);
  // Backup returns false after a success as well, and true after a cancel; only lError tells this
  // failure from a finished dump.
  EXPECT_EQ(result, Value(false));
  EXPECT_TRUE(server_->lError.AsBool());
  EXPECT_EQ(errors_.calls().size(), 1u) << Errors();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old dump");
  EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"old.sql"});
  EXPECT_TRUE(NoConnectionLeftIn(db(), testing::ConnectionId(server_->hMysql)));
}

// Of the own format and of a script (the portable dump).
TEST_F(ParallelRestart, ARestartFailsTheRestoreOnce) {
  MakeTable();
  // Both dumps are written before the first restart, while server_ still works in the source
  // database.
  for (const bool portable : {false, true}) {
    server_->lPortableDump = portable;
    const fs::path path = directory_ / (portable ? "portable.sql" : "dump.sql");
    ASSERT_EQ(server_->Backup({"big", "big_copy"}, path.string(), true), Value(false)) << Errors();
  }
  for (const bool portable : {false, true}) {
    const std::string name = portable ? "portable" : "own format";
    const fs::path path = directory_ / (portable ? "portable.sql" : "dump.sql");
    // A new database for each format, so the second restore meets no tables left by the first,
    // failed one.
    const testing::ScratchDatabase target;
    // Without this the second pass would count the first pass's error too.
    errors_.clear();
    server_->End();
    server_ = testing::NewServer(target.name(), errors_.Callback());
    bool restarted = false;
    server_->nDumpConnections = 3;
    server_->bOnRestore = Value::Callback([&](const std::vector<Value>& args) {
      // Once rows are being loaded.
      if (args[0].AsInt() == 3 && server_->nRestoredRows.AsInt() > 0 && !restarted) {
        restarted = true;
        EXPECT_EQ(testing::ControlServer("restart"), "");
      }
      return Value{};
    });
    const Value result = server_->Restore(path.string(), nullptr, target.name());
    server_->bOnRestore = Value{};
    ASSERT_TRUE(restarted) << name;
    // For Restore, false means failed or cancelled, and lError below rules out the cancel.
    EXPECT_EQ(result, Value(false)) << name;
    EXPECT_TRUE(server_->lError.AsBool()) << name;
    EXPECT_EQ(errors_.calls().size(), 1u) << name << Errors();
    EXPECT_TRUE(NoConnectionLeftIn(target.name(), testing::ConnectionId(server_->hMysql))) << name;
  }
}

}  // namespace
}  // namespace kestrin
