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

#include "kestrin/server.hpp"
#include "kestrin/value.hpp"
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

}  // namespace
}  // namespace kestrin
