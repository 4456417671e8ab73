// Backup and Restore over several connections: the same database back, one point in time under
// concurrent writes, and every failure stopping all connections and reported once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "tests/server/parallel_dump_support.hpp"
#include "tests/support/dump_fixture.hpp"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using testing::ParallelDumpTest;
using testing::RunAdmin;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Value TableList(const std::vector<std::string>& names) {
  Value tables = Value::MakeArray();
  for (const std::string& name : names) tables.Append(name);
  return tables;
}

// More rows than one connection reads in one part, so that the table is split among several.
constexpr int kBigRows = 400'000;

class ParallelDump : public ParallelDumpTest {
 protected:
  // A table large enough to be split, with texts of several lengths and NULLs, and one without
  // a key, which is read whole.
  void MakeLargeTables() const {
    Run("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(40), note TEXT NULL)");
    Run("INSERT INTO big SELECT seq, CONCAT('näme ', seq), IF(seq % 7 = 0, NULL, "
        "REPEAT('x', seq % 300)) FROM seq_1_to_" +
        std::to_string(kBigRows));
    Run("CREATE TABLE keyless_rows (v INT, t VARCHAR(10))");
    Run("INSERT INTO keyless_rows SELECT seq % 13, 'ü' FROM seq_1_to_3000");
    Run("ANALYZE TABLE big, keyless_rows");
  }
  // A helper connection of the server object that is running a statement.
  std::string BusyHelper() const {
    for (int tries = 0; tries < 250; ++tries) {
      const testing::Rows rows = RunAdmin(
          "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + db() + "' AND ID <> " +
          std::to_string(main_id_) + " AND COMMAND = 'Query' AND INFO NOT LIKE '%PROCESSLIST%'");
      if (!rows.empty()) return rows.at(0).at(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }
  long main_id_ = 0;
};

TEST_F(ParallelDump, RestoresTheSameDatabaseWithEachConnectionCount) {
  testing::CreateDumpFixture(db());
  MakeLargeTables();
  const std::map<std::string, std::string> state = testing::DatabaseState(db());
  const std::string big = Checksum("big", db());
  const std::string keyless_rows = Checksum("keyless_rows", db());
  std::vector<std::string> names = testing::DumpFixtureTables();
  names.insert(names.begin(), {"big", "keyless_rows"});
  server_->lBackupRoutines = true;
  server_->lBackupEvents = true;

  std::size_t dumps = 0;
  struct Case {
    int connections;
    bool portable;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{4, false}, Case{4, true}}) {
    const int connections = c.connections;
    const std::string name =
        std::to_string(connections) + " connections" + (c.portable ? ", portable" : "");
    const fs::path path = directory_ / (name + ".sql");
    server_->nDumpConnections = connections;
    server_->lPortableDump = c.portable;
    const long main_id = testing::ConnectionId(server_->hMysql);
    ASSERT_EQ(server_->Backup(TableList(names), path.string(), true), Value(false)) << name;
    ASSERT_FALSE(server_->lError.AsBool()) << name << Errors();
    EXPECT_TRUE(NoConnectionLeftIn(db(), main_id)) << name;
    EXPECT_EQ(FilesInDirectory().size(), ++dumps) << name << ": no part left beside the dump";
    const std::string dump = ReadFile(path);
    EXPECT_EQ(dump.find("\r\n-- Snapshot: binary log ") != std::string::npos, connections > 1)
        << name;

    RunAdmin("DROP DATABASE `" + db() + "`");
    server_->End();
    server_ = testing::NewServer("", errors_.Callback());
    server_->nDumpConnections = connections;
    server_->lBackupRoutines = true;
    server_->lBackupEvents = true;
    // The portable script names no database: it goes into the one the call names.
    if (c.portable) RunAdmin("CREATE DATABASE `" + db() + "`");
    EXPECT_EQ(server_->Restore(path.string(), nullptr, c.portable ? Value(db()) : Value{}),
              Value(true))
        << name << Errors();
    EXPECT_TRUE(NoConnectionLeftIn(db(), testing::ConnectionId(server_->hMysql))) << name;
    EXPECT_EQ(testing::DatabaseState(db()), state) << name;
    EXPECT_EQ(Checksum("big", db()), big) << name;
    EXPECT_EQ(Checksum("keyless_rows", db()), keyless_rows) << name;
  }
  EXPECT_TRUE(errors_.calls().empty()) << Errors();
}

// Tables split by the first column of a composite primary key, of a composite unique key of NOT
// NULL columns and of a one-column one, two of them skewed (two thirds of the rows on one value,
// the rest on every value up to the highest, so that rows sit on the ranges' bounds), one
// negative; and a unique key that holds NULLs, which cannot split its table: the same rows back
// with any connection count.
TEST_F(ParallelDump, SplitsByACompositeOrAUniqueKeyAndRestoresTheSameRows) {
  const std::string rows = "seq_1_to_300000";
  const std::string skewed = "IF(seq <= 200000, -7, seq DIV 10 - 20000)";
  Run("CREATE TABLE split_pair (a INT NOT NULL, b INT NOT NULL, note VARCHAR(40) NULL, "
      "PRIMARY KEY (a, b))");
  Run("INSERT INTO split_pair SELECT " + skewed +
      ", seq, IF(seq % 9 = 0, NULL, CONCAT('zeile ', seq, ' ü')) FROM " + rows);
  Run("CREATE TABLE split_unique (g INT NOT NULL, h INT NOT NULL, v VARCHAR(20) NULL, "
      "UNIQUE KEY (g, h))");
  Run("INSERT INTO split_unique SELECT " + skewed + ", seq, REPEAT('é', seq % 7) FROM " + rows);
  Run("CREATE TABLE split_single (u BIGINT NOT NULL, n INT NULL, UNIQUE KEY (u))");
  Run("INSERT INTO split_single SELECT CAST(seq AS SIGNED) - 150000, IF(seq % 5 = 0, NULL, seq) "
      "FROM " +
      rows);
  Run("CREATE TABLE split_nullable (u INT NULL, v INT NOT NULL, UNIQUE KEY (u))");
  Run("INSERT INTO split_nullable SELECT IF(seq % 4 = 0, NULL, seq), seq FROM " + rows);
  Run("ANALYZE TABLE split_pair, split_unique, split_single, split_nullable");
  const std::vector<std::string> names = {"split_pair", "split_unique", "split_single",
                                          "split_nullable"};
  std::map<std::string, std::string> checksums;
  for (const std::string& table : names) checksums[table] = Checksum(table, db());

  for (const int connections : {1, 4}) {
    const std::string since = One("SELECT NOW(6)");
    const fs::path path = directory_ / (std::to_string(connections) + ".sql");
    server_->nDumpConnections = connections;
    ASSERT_EQ(server_->Backup(TableList(names), path.string(), true), Value(false)) << Errors();
    ASSERT_FALSE(server_->lError.AsBool()) << connections << Errors();
    const testing::ScratchDatabase target;
    ASSERT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true)) << Errors();
    ASSERT_TRUE(server_->SelectDB(Value(db())).AsBool());
    for (const std::string& table : names) {
      const std::string name = table + ", " + std::to_string(connections) + " connections";
      EXPECT_EQ(Checksum(table, target.name()), checksums[table]) << name;
      // Each part's reading starts with a SELECT of its range alone; the later ones of a part
      // add the key of the last row read.
      const std::string parts =
          One("SELECT COUNT(*) FROM mysql.general_log WHERE event_time >= '" + since +
              "' AND command_type = 'Query' AND argument LIKE 'SELECT * FROM " + table +
              " WHERE (%) ORDER BY %' AND argument NOT LIKE '%) AND (%'");
      EXPECT_EQ(parts, connections > 1 && table != "split_nullable" ? "4" : "0") << name;
    }
  }
  EXPECT_TRUE(errors_.calls().empty()) << Errors();
}

// The own format's rows load in pieces of one size for the whole file, so a table rarely ends on
// a piece's end. A file of about 20 MB with tables of 55 %, 42.5 % and 2.5 % of it: at 4
// connections (pieces of 5 MB) about 2.2 pieces, whose rest is joined to the piece before (less
// than half a piece), 1.7, whose rest is a piece of its own, and a table loaded whole; at 3
// (6.7 MB) 1.65 and 1.3 pieces, the second joined into one and so loaded whole. Any line lost or
// loaded twice at a piece's edge shows in the checksums.
TEST_F(ParallelDump, TablesCutIntoPiecesWithAnyRestRestoreTheSameRows) {
  const std::map<std::string, int> rows = {
      {"two_and_a_bit", 40'300}, {"under_two", 31'100}, {"under_one", 1'800}};
  std::map<std::string, std::string> checksums;
  std::vector<std::string> names;
  for (const auto& [table, count] : rows) {
    Run("CREATE TABLE " + table + " (id INT PRIMARY KEY, note VARCHAR(400) NULL)");
    Run("INSERT INTO " + table + " SELECT seq, IF(seq % 11 = 0, NULL, CONCAT(REPEAT('ä', " +
        "seq % 40), REPEAT('z', 200 + seq % 100))) FROM seq_1_to_" + std::to_string(count));
    checksums[table] = Checksum(table, db());
    names.push_back(table);
  }
  const fs::path path = directory_ / "pieces.sql";
  ASSERT_EQ(server_->Backup(TableList(names), path.string(), true), Value(false)) << Errors();
  for (const int connections : {4, 3}) {
    const std::string name = std::to_string(connections) + " connections";
    const testing::ScratchDatabase target;
    server_->nDumpConnections = connections;
    ASSERT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true))
        << name << Errors();
    for (const std::string& table : names) {
      EXPECT_EQ(Checksum(table, target.name()), checksums[table]) << table << ", " << name;
    }
  }
  EXPECT_TRUE(errors_.calls().empty()) << Errors();
}

// A name the server does not know fails where its rows are read, on the main connection, as it
// does with one connection: the server's own error, reported once, and no dump.
TEST_F(ParallelDump, AMissingTableFailsAsWithOneConnection) {
  MakeLargeTables();
  struct Case {
    const char* name;
    std::vector<std::string> tables;
  };
  // First, before any part is taken, and between tables, while the connections take parts.
  const Case cases[] = {{"first", {"no_such_table", "keyless_rows", "big"}},
                        {"between", {"keyless_rows", "no_such_table", "big"}}};
  for (const Case& c : cases) {
    for (const int connections : {1, 4, 4, 4}) {
      const std::string name = std::string(c.name) + ", " + std::to_string(connections);
      errors_.clear();
      server_->nDumpConnections = connections;
      const fs::path path = directory_ / "missing.sql";
      server_->Backup(TableList(c.tables), path.string(), true);
      EXPECT_TRUE(server_->lError.AsBool()) << name;
      ASSERT_EQ(errors_.calls().size(), 1u) << name << Errors();
      EXPECT_EQ(errors_.calls()[0].nError.AsInt(), 1146) << name << Errors();
      EXPECT_EQ(errors_.calls()[0].lInternal, Value(false)) << name;
      EXPECT_TRUE(FilesInDirectory().empty()) << name;
      EXPECT_TRUE(NoConnectionLeftIn(db(), testing::ConnectionId(server_->hMysql))) << name;
    }
  }
}

// Writers move amounts between the rows of two tables, in transactions, for the whole backup:
// the total is the same at every point in time, and only at one point in time.
TEST_F(ParallelDump, EveryConnectionReadsTheSameMomentUnderConcurrentTransfers) {
  constexpr int kRows = 250'000;
  constexpr long long kAmount = 1000;
  for (const char* table : {"account_a", "account_b"}) {
    Run(std::string("CREATE TABLE ") + table + " (id INT PRIMARY KEY, amount BIGINT NOT NULL)");
    Run(std::string("INSERT INTO ") + table + " SELECT seq, " + std::to_string(kAmount) +
        " FROM seq_1_to_" + std::to_string(kRows));
  }
  Run("ANALYZE TABLE account_a, account_b");
  const std::string total = std::to_string(2 * kRows * kAmount);

  std::atomic<bool> stop = false;
  std::atomic<long> transfers = 0;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      std::mt19937 random(static_cast<unsigned>(writer));
      std::uniform_int_distribution<int> row(1, kRows);
      const testing::Connection connection(db());
      while (!stop.load()) {
        // From one end of a key to the other: rows of different parts of each table.
        const std::string from = std::to_string(row(random));
        const std::string to = std::to_string(kRows + 1 - row(random) / 2);
        connection.Run("START TRANSACTION");
        connection.Run("UPDATE account_a SET amount = amount - 3 WHERE id = " + from);
        connection.Run("UPDATE account_b SET amount = amount + 3 WHERE id = " + to);
        connection.Run("UPDATE account_a SET amount = amount + 1 WHERE id = " + to);
        connection.Run("UPDATE account_b SET amount = amount - 1 WHERE id = " + from);
        connection.Run("COMMIT");
        ++transfers;
      }
    });
  }
  while (transfers.load() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const long before = transfers.load();
  server_->nDumpConnections = 4;
  // Once the backup reads (its snapshot taken), the writers go on for a while before it may end:
  // the dump must hold none of what they write from then on, however fast the backup is.
  bool waited = false;
  server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
    const std::int64_t kind = args[0].AsInt();
    if (waited || (kind != 2 && kind != 4)) return Value{};
    waited = true;
    const long from = transfers.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transfers.load() < from + 20 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Value{};
  });
  const fs::path path = directory_ / "moving.sql";
  const Value result = server_->Backup({"account_a", "account_b"}, path.string(), true);
  server_->bOnBackUp = Value{};
  const long during = transfers.load() - before;
  stop = true;
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(result, Value(false)) << Errors();
  ASSERT_FALSE(server_->lError.AsBool()) << Errors();
  EXPECT_GT(during, 10) << "the writers did not write during the backup";

  const testing::ScratchDatabase target;
  EXPECT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true)) << Errors();
  EXPECT_EQ(RunAdmin("SELECT (SELECT SUM(amount) FROM account_a) + (SELECT SUM(amount) FROM "
                     "account_b)",
                     target.name())
                .at(0)
                .at(0),
            total);
  EXPECT_EQ(One("SELECT (SELECT SUM(amount) FROM account_a) + (SELECT SUM(amount) FROM "
                "account_b)"),
            total);
}

// A helper connection killed in the middle, and a cancel: the old dump stays, no part or
// connection is left, a failure is reported once and a cancel not at all.
TEST_F(ParallelDump, AKilledConnectionOrACancelStopsTheBackupOfEveryConnection) {
  MakeLargeTables();
  const fs::path path = directory_ / "old.sql";
  for (const bool kill : {true, false}) {
    const std::string name = kill ? "killed" : "cancelled";
    std::ofstream(path, std::ios::binary) << "the old dump";
    errors_.clear();
    main_id_ = testing::ConnectionId(server_->hMysql);
    std::atomic<bool> cancel = false;
    bool acted = false;
    server_->nDumpConnections = 4;
    server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
      if (args[0].AsInt() != 4 || acted) return Value{};
      acted = true;
      if (kill) {
        const std::string helper = BusyHelper();
        EXPECT_FALSE(helper.empty()) << "no helper reading";
        if (!helper.empty()) {
          EXPECT_TRUE(testing::KillConnection(std::stol(helper)));
        }
      } else {
        cancel = true;
      }
      return Value{};
    });
    const Value result = server_->Backup({"keyless_rows", "big"}, path.string(), true, true,
                                         Value{}, Value{}, Value{}, &cancel);
    server_->bOnBackUp = Value{};
    EXPECT_TRUE(acted) << name;
    EXPECT_EQ(result, Value(!kill)) << name;
    EXPECT_EQ(server_->lError.AsBool(), kill) << name;
    ASSERT_EQ(errors_.calls().size(), kill ? 1u : 0u) << name << Errors();
    if (kill) {
      EXPECT_EQ(errors_.calls()[0].nError.AsInt(), static_cast<int>(InternalError::kHelperFailed));
      EXPECT_NE(errors_.calls()[0].cExtra.Text().find("error 2013"), std::string::npos) << Errors();
    }
    EXPECT_EQ(ReadFile(path), "the old dump") << name;
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"old.sql"}) << name;
    EXPECT_TRUE(NoConnectionLeftIn(db(), main_id_)) << name;
  }
}

// A progress callback that throws while the connections read and join parts: the exception
// reaches the caller, and no part, dump or connection is left.
TEST_F(ParallelDump, AnExceptionFromTheProgressCallbackStopsEveryConnection) {
  MakeLargeTables();
  main_id_ = testing::ConnectionId(server_->hMysql);
  server_->nDumpConnections = 4;
  int calls = 0;
  server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) -> Value {
    // After a few batches, when parts have been read and joined.
    if (args[0].AsInt() == 4 && ++calls == 20) throw std::runtime_error("stop");
    return Value{};
  });
  const fs::path path = directory_ / "thrown.sql";
  EXPECT_THROW(server_->Backup({"big", "keyless_rows"}, path.string(), true), std::runtime_error);
  server_->bOnBackUp = Value{};
  EXPECT_EQ(calls, 20);
  EXPECT_TRUE(FilesInDirectory().empty());
  EXPECT_TRUE(NoConnectionLeftIn(db(), main_id_));
  EXPECT_EQ(server_->Execute("SELECT 1"), Value(true)) << Errors();
}

// Of the own format and of a script (the portable dump): a helper killed while it loads rows,
// and a cancel, stop every connection; the failure is reported once, a cancel not at all.
TEST_F(ParallelDump, AKilledConnectionOrACancelStopsTheRestoreOfEveryConnection) {
  MakeLargeTables();
  Run("CREATE TABLE big_copy AS SELECT * FROM big");
  Run("ALTER TABLE big_copy ADD PRIMARY KEY (id)");
  for (const bool portable : {false, true}) {
    server_->lPortableDump = portable;
    ASSERT_EQ(
        server_->Backup({"big", "big_copy", "keyless_rows"},
                        (directory_ / (portable ? "portable.sql" : "dump.sql")).string(), true),
        Value(false));
    ASSERT_FALSE(server_->lError.AsBool()) << Errors();
  }
  for (const bool portable : {false, true}) {
    const fs::path path = directory_ / (portable ? "portable.sql" : "dump.sql");
    for (const bool kill : {true, false}) {
      const std::string name =
          std::string(kill ? "killed" : "cancelled") + (portable ? ", portable" : "");
      const testing::ScratchDatabase target;
      errors_.clear();
      server_->End();
      server_ = testing::NewServer(target.name(), errors_.Callback());
      main_id_ = testing::ConnectionId(server_->hMysql);
      std::atomic<bool> cancel = false;
      bool acted = false;
      server_->nDumpConnections = 3;
      // A helper is killed while it runs an INSERT of the rows (looked for at each progress
      // call, which comes every few milliseconds while the loaders work); a cancel comes once
      // rows are loaded.
      server_->bOnRestore = Value::Callback([&](const std::vector<Value>& args) {
        if (args[0].AsInt() != 3 || acted) return Value{};
        if (!kill) {
          acted = server_->nRestoredRows.AsInt() > 0;
          cancel = acted;
          return Value{};
        }
        const testing::Rows loading =
            RunAdmin("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + target.name() +
                     "' AND ID <> " + std::to_string(main_id_) +
                     " AND COMMAND = 'Query' AND INFO LIKE 'INSERT%'");
        if (loading.empty()) return Value{};
        acted = true;
        EXPECT_TRUE(testing::KillConnection(std::stol(loading.at(0).at(0)))) << name;
        return Value{};
      });
      const Value result = server_->Restore(path.string(), &cancel, target.name());
      server_->bOnRestore = Value{};
      EXPECT_TRUE(acted) << name;
      EXPECT_EQ(result, Value(false)) << name;
      EXPECT_EQ(server_->lError.AsBool(), kill) << name;
      ASSERT_EQ(errors_.calls().size(), kill ? 1u : 0u) << name << Errors();
      if (kill) {
        EXPECT_EQ(errors_.calls()[0].nError.AsInt(),
                  static_cast<int>(InternalError::kHelperFailed));
      }
      EXPECT_TRUE(NoConnectionLeftIn(target.name(), main_id_)) << name;
      // The connection works on: no lock or transaction of the restore is left on it.
      EXPECT_EQ(server_->Execute("SELECT 1"), Value(true)) << name << Errors();
    }
  }
}

}  // namespace
}  // namespace kestrin
