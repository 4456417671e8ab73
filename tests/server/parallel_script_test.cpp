// Restore of SQL scripts over several connections: the portable dump, mariadb-dump's files and
// scripts written by hand come back as over one connection, and a script whose statements
// depend on each other across tables runs in its order.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/value.hpp"
#include "server/script_map.hpp"
#include "tests/server/parallel_dump_support.hpp"
#include "tests/support/dump_fixture.hpp"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using testing::RunAdmin;

class ParallelScript : public testing::ParallelDumpTest {
 protected:
  void MakeTables() const {
    Run("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(40), note TEXT NULL)");
    Run("INSERT INTO big SELECT seq, CONCAT('näme ', seq), IF(seq % 7 = 0, NULL, "
        "REPEAT('x', seq % 300)) FROM seq_1_to_60000");
    Run("CREATE TABLE keyless_rows (v INT, t VARCHAR(10))");
    Run("INSERT INTO keyless_rows SELECT seq % 13, 'ü' FROM seq_1_to_3000");
  }
  // A table of about 12 MB of rows (multi-byte texts, NULLs, a unique key besides the primary
  // one), which a script's restore over 2 or more connections cuts into pieces, with a trigger
  // that would change every row it met.
  void MakeLargeTable() const {
    Run("CREATE TABLE large (id INT PRIMARY KEY, code VARCHAR(20) NOT NULL UNIQUE, "
        "note VARCHAR(400) NULL, marked INT NOT NULL DEFAULT 0)");
    Run("INSERT INTO large (id, code, note) SELECT seq, CONCAT('c', seq), IF(seq % 11 = 0, NULL, "
        "CONCAT(REPEAT('ä', seq % 40), REPEAT('z', 200 + seq % 100))) FROM seq_1_to_40000");
    Run("CREATE TRIGGER large_mark BEFORE INSERT ON large FOR EACH ROW SET NEW.marked = 1");
    Run("CREATE TABLE small (id INT PRIMARY KEY, name VARCHAR(20))");
    Run("INSERT INTO small SELECT seq, CONCAT('ñ', seq) FROM seq_1_to_100");
  }
  // The pieces that a restore of `path` over `connections` cuts the script's rows into.
  static std::size_t PiecesIn(const fs::path& path, std::size_t connections) {
    std::size_t pieces = 0;
    for (const backup::ScriptSection& section :
         backup::MapScript(path.string(), {}, connections, nullptr).sections) {
      pieces += section.pieces.size();
    }
    return pieces;
  }
  std::string MariadbDump(const std::vector<std::string>& options) const {
    return testing::MariadbDumpOf(db(), options);
  }
  // Restores `path` into a new database with `connections` connections; its state, and in
  // `main_inserts` the INSERTs the main connection ran.
  std::map<std::string, std::string> RestoredState(const fs::path& path, int connections,
                                                   int& main_inserts) {
    const testing::ScratchDatabase target;
    server_->End();
    server_ = testing::NewServer(target.name(), errors_.Callback());
    server_->nDumpConnections = connections;
    main_inserts = 0;
    server_->SetStatementLog([&](const StatementLogEntry& entry) {
      if (TrimText(entry.text).starts_with("INSERT")) ++main_inserts;
    });
    const Value restored = server_->Restore(path.string(), nullptr, target.name());
    server_->SetStatementLog({});
    EXPECT_EQ(restored, Value(true)) << path << " " << connections << Errors();
    EXPECT_TRUE(NoConnectionLeftIn(target.name(), testing::ConnectionId(server_->hMysql)));
    return testing::DatabaseState(target.name());
  }
};

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each format at 1, 2 and 4 connections: the same tables (CHECKSUM TABLE) and objects as the
// restore over one connection, the tables loaded by the other connections.
TEST_F(ParallelScript, EveryFormatRestoresTheSameWithEachConnectionCount) {
  testing::CreateDumpFixture(db());
  MakeTables();
  std::vector<std::string> names = testing::DumpFixtureTables();
  names.insert(names.begin(), {"big", "keyless_rows"});
  Value tables = Value::MakeArray();
  for (const std::string& name : names) tables.Append(name);
  server_->lBackupRoutines = true;
  server_->lBackupEvents = true;
  struct Format {
    const char* name;
    std::string text;  // empty: Backup writes it
    bool portable = false;
  };
  std::vector<Format> formats = {
      {"own format", "", false},
      {"portable", "", true},
      {"mariadb-dump", MariadbDump({"--routines", "--events"})},
      {"mariadb-dump --skip-extended-insert",
       MariadbDump({"--skip-extended-insert", "--routines", "--events"})},
  };
  for (const Format& format : formats) {
    const fs::path path = directory_ / (std::string(format.name) + ".sql");
    if (format.text.empty()) {
      server_->lPortableDump = format.portable;
      ASSERT_EQ(server_->Backup(tables, path.string(), true), Value(false)) << Errors();
    } else {
      WriteFile(path, format.text);
    }
  }
  for (const Format& format : formats) {
    const fs::path path = directory_ / (std::string(format.name) + ".sql");
    int main_inserts = 0;
    const std::map<std::string, std::string> alone = RestoredState(path, 1, main_inserts);
    EXPECT_GT(main_inserts, 0) << format.name;
    for (const int connections : {2, 4}) {
      const std::map<std::string, std::string> state =
          RestoredState(path, connections, main_inserts);
      EXPECT_EQ(state, alone) << format.name << ", " << connections << " connections";
      if (format.text.empty() && !format.portable) continue;  // the main connection loads too
      EXPECT_EQ(main_inserts, 0) << format.name << ", " << connections
                                 << " connections: the helpers load the tables";
    }
  }
  EXPECT_TRUE(errors_.calls().empty()) << Errors();
}

// Scripts written by hand whose statements depend on each other: session variables set between
// tables, a trigger after its table's rows and one before them, rows read from another table,
// a function a later table's rows call. Each gives what one connection gives.
TEST_F(ParallelScript, HandWrittenScriptsKeepTheirOrderWhereItMatters) {
  struct Case {
    const char* name;
    std::string script;
    std::string a;  // the rows of a and b afterwards
    std::string b;
    bool in_parallel;  // whether the helpers load the tables
  };
  const Case cases[] = {
      {"session variables between tables",
       "SET @rate = 3;\nCREATE TABLE a (id INT PRIMARY KEY, v INT);\n"
       "INSERT INTO a VALUES (1, @rate);\nSET @rate = 4;\n"
       "CREATE TABLE b (id INT PRIMARY KEY, v INT);\nINSERT INTO b VALUES (1, @rate);\n",
       "1:3", "1:4", true},
      {"a trigger after its table's rows",
       "CREATE TABLE a (id INT PRIMARY KEY, v INT);\nINSERT INTO a VALUES (1, 1);\n"
       "DELIMITER ;;\nCREATE TRIGGER a_up BEFORE INSERT ON a FOR EACH ROW\n"
       "BEGIN SET NEW.v = NEW.v + 10; END;;\nDELIMITER ;\n"
       "CREATE TABLE b (id INT PRIMARY KEY, v INT);\nINSERT INTO b VALUES (1, 2);\n",
       "1:1", "1:2", true},
      {"a trigger before its table's rows",
       "CREATE TABLE a (id INT PRIMARY KEY, v INT);\n"
       "CREATE TRIGGER a_up BEFORE INSERT ON a FOR EACH ROW SET NEW.v = NEW.v + 10;\n"
       "INSERT INTO a VALUES (1, 1);\n"
       "CREATE TABLE b (id INT PRIMARY KEY, v INT);\nINSERT INTO b VALUES (1, 2);\n",
       "1:11", "1:2", false},
      {"rows read from another table",
       "CREATE TABLE a (id INT PRIMARY KEY, v INT);\nINSERT INTO a VALUES (1, 5);\n"
       "CREATE TABLE b (id INT PRIMARY KEY, v INT);\nINSERT INTO b SELECT id, v + 1 FROM a;\n",
       "1:5", "1:6", false},
      {"a function that a later table's rows call",
       "CREATE TABLE a (id INT PRIMARY KEY, v INT);\nINSERT INTO a VALUES (1, 5);\n"
       "CREATE FUNCTION seven() RETURNS INT DETERMINISTIC RETURN 7;\n"
       "CREATE TABLE b (id INT PRIMARY KEY, v INT);\nINSERT INTO b VALUES (1, seven());\n",
       "1:5", "1:7", false},
  };
  const auto rows = [](const std::string& database, const char* table) {
    std::string text;
    for (const testing::Row& row :
         RunAdmin(std::string("SELECT id, v FROM ") + table + " ORDER BY id", database)) {
      text += (text.empty() ? "" : "|") + row.at(0) + ":" + row.at(1);
    }
    return text;
  };
  for (const Case& c : cases) {
    const fs::path path = directory_ / "handmade.sql";
    WriteFile(path, c.script);
    for (const int connections : {1, 4}) {
      errors_.clear();
      const testing::ScratchDatabase target;
      server_->End();
      server_ = testing::NewServer(target.name(), errors_.Callback());
      server_->nDumpConnections = connections;
      int main_inserts = 0;
      server_->SetStatementLog([&](const StatementLogEntry& entry) {
        if (TrimText(entry.text).starts_with("INSERT")) ++main_inserts;
      });
      EXPECT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true))
          << c.name << Errors();
      server_->SetStatementLog({});
      EXPECT_EQ(rows(target.name(), "a"), c.a) << c.name << ", " << connections;
      EXPECT_EQ(rows(target.name(), "b"), c.b) << c.name << ", " << connections;
      EXPECT_EQ(main_inserts == 0, connections > 1 && c.in_parallel)
          << c.name << ", " << connections;
    }
  }
}

// A script's large table loads in pieces over several connections: mariadb-dump's file (its
// LOCK TABLES, ALTER TABLE ... DISABLE KEYS and ENABLE KEYS around the rows, UNIQUE_CHECKS=0,
// the trigger after the rows) and the portable dump, at 2 and 4 connections. Any statement lost
// or run twice at a piece's edge, or the trigger run before the rows, shows in the checksum.
TEST_F(ParallelScript, ALargeTableLoadsInPiecesWithTheSameRows) {
  MakeLargeTable();
  const std::string checksum = Checksum("large", db());
  const fs::path mariadb_dump = directory_ / "mariadb-dump.sql";
  WriteFile(mariadb_dump, MariadbDump({}));
  const fs::path portable = directory_ / "portable.sql";
  server_->lPortableDump = true;
  ASSERT_EQ(server_->Backup({"large", "small"}, portable.string(), true), Value(false)) << Errors();
  for (const fs::path& path : {mariadb_dump, portable}) {
    for (const int connections : {2, 4}) {
      const std::string name = path.filename().string() + ", " + std::to_string(connections);
      EXPECT_GE(PiecesIn(path, connections), 2u) << name;
      const testing::ScratchDatabase target;
      server_->End();
      server_ = testing::NewServer(target.name(), errors_.Callback());
      server_->nDumpConnections = connections;
      ASSERT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true))
          << name << Errors();
      EXPECT_EQ(Checksum("large", target.name()), checksum) << name;
      EXPECT_EQ(Checksum("small", target.name()), Checksum("small", db())) << name;
      EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE "
                         "TRIGGER_SCHEMA = '" +
                         target.name() + "'")
                    .at(0)
                    .at(0),
                "1")
          << name;
    }
  }
  EXPECT_TRUE(errors_.calls().empty()) << Errors();
}

// Rows that another statement interrupts, or whose order matters, load whole, as one connection
// loads them: a SET among the INSERTs, a REPLACE, an INSERT ... ON DUPLICATE KEY UPDATE, a row
// whose id the AUTO_INCREMENT counter gives; rows of plain INSERTs alone are cut.
TEST_F(ParallelScript, RowsInterruptedOrOrderedLoadWhole) {
  struct Case {
    const char* name;
    std::string among;  // the statement amid the INSERTs
    std::string rows;   // id:v of the small rows afterwards
    bool pieces;        // whether the rows are cut
    const char* id = "id INT PRIMARY KEY";
  };
  const Case cases[] = {
      {"plain INSERTs", "INSERT INTO a VALUES (3, 3, NULL);", "1:1|2:2|3:3|4:4", true},
      {"a SET", "SET @v = 9;\nINSERT INTO a VALUES (3, @v, NULL);", "1:1|2:2|3:9|4:4", false},
      {"a REPLACE", "REPLACE INTO a VALUES (2, 7, NULL);", "1:1|2:7|4:4", false},
      {"ON DUPLICATE KEY UPDATE",
       "INSERT INTO a VALUES (2, 8, NULL) ON DUPLICATE KEY UPDATE v = 8;", "1:1|2:8|4:4", false},
      {"an AUTO_INCREMENT id left to the counter", "INSERT INTO a (v) VALUES (3);",
       "1:1|2:2|4:4|104:3", false, "id INT AUTO_INCREMENT PRIMARY KEY"},
  };
  // INSERTs of 1 MB each, 8 MB in all: pieces at 2 connections.
  const auto large = [](int first) {
    std::string text;
    for (int id = first; id < first + 4; ++id) {
      text += "INSERT INTO a VALUES (" + std::to_string(id) + ", 0, '" +
              std::string(std::size_t{1} << 20, 'f') + "');\n";
    }
    return text;
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    const fs::path path = directory_ / "interrupted.sql";
    WriteFile(path, "CREATE TABLE a (" + std::string(c.id) + ", v INT, pad LONGTEXT);\n" +
                        "LOCK TABLES a WRITE;\nINSERT INTO a VALUES (1, 1, NULL), (2, 2, NULL);\n" +
                        large(100) + c.among + "\n" + large(200) +
                        "INSERT INTO a VALUES (4, 4, NULL);\n" +
                        "UNLOCK TABLES;\nCREATE TABLE b (id INT PRIMARY KEY);\n" +
                        "INSERT INTO b VALUES (1);\n");
    EXPECT_EQ(PiecesIn(path, 2) >= 2, c.pieces) << name;
    const testing::ScratchDatabase target;
    server_->End();
    server_ = testing::NewServer(target.name(), errors_.Callback());
    server_->nDumpConnections = 2;
    EXPECT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true))
        << name << Errors();
    std::string rows;
    for (const testing::Row& row :
         RunAdmin("SELECT id, v FROM a WHERE v > 0 ORDER BY id", target.name())) {
      rows += (rows.empty() ? "" : "|") + row.at(0) + ":" + row.at(1);
    }
    EXPECT_EQ(rows, c.rows) << name;
    EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM a WHERE v = 0", target.name()).at(0).at(0), "8")
        << name;
  }
}

// A helper killed while it loads a piece stops every connection: the failure reported once as
// kHelperFailed, no connection left, the main one working on. The script's one table is loaded
// by the helpers, in pieces.
TEST_F(ParallelScript, AKilledConnectionDuringThePiecesFailsTheRestoreOnce) {
  MakeLargeTable();
  Run("DROP TABLE small");
  const fs::path path = directory_ / "large.sql";
  WriteFile(path, MariadbDump({}));
  ASSERT_GE(PiecesIn(path, 3), 2u);
  const testing::ScratchDatabase target;
  server_->End();
  server_ = testing::NewServer(target.name(), errors_.Callback());
  const long main_id = testing::ConnectionId(server_->hMysql);
  server_->nDumpConnections = 3;
  bool killed = false;
  server_->bOnRestore = Value::Callback([&](const std::vector<Value>& args) {
    if (args[0].AsInt() != 3 || killed) return Value{};
    const testing::Rows loading =
        RunAdmin("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + target.name() +
                 "' AND ID <> " + std::to_string(main_id) +
                 " AND COMMAND = 'Query' AND INFO LIKE 'INSERT INTO `large`%'");
    if (loading.empty()) return Value{};
    killed = true;
    EXPECT_TRUE(testing::KillConnection(std::stol(loading.at(0).at(0))));
    return Value{};
  });
  const Value result = server_->Restore(path.string(), nullptr, target.name());
  server_->bOnRestore = Value{};
  EXPECT_TRUE(killed);
  EXPECT_EQ(result, Value(false));
  EXPECT_TRUE(server_->lError.AsBool());
  ASSERT_EQ(errors_.calls().size(), 1u) << Errors();
  EXPECT_EQ(errors_.calls()[0].nError.AsInt(), static_cast<int>(InternalError::kHelperFailed));
  EXPECT_TRUE(NoConnectionLeftIn(target.name(), main_id));
  EXPECT_EQ(server_->Execute("SELECT 1"), Value(true)) << Errors();
}

}  // namespace
}  // namespace kestrin
