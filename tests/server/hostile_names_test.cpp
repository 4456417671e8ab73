// Hostile names through every path that writes a name into a statement: each object is created
// and used under exactly that name (folded as the path folds it), and a table named canary
// survives whatever a name tries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "kestrin/kestrin.hpp"
#include "tests/support/connected_server.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/session_modes.hpp"

namespace kestrin::testing {
namespace {

struct Named {
  std::string name;
  std::string text;
};

// None starts or ends with white space, which is not part of a name.
const std::vector<Named>& HostileNames() {
  static const std::vector<Named> names = {
      {"plain", "plain_1"},
      {"mixed case", "Mixed_Case"},
      {"reserved word", "order"},
      {"reserved word in capitals", "SELECT"},
      {"blank", "with blank"},
      {"quote", "it's"},
      {"double quote", "say\"hi"},
      {"backquote", "back`quote"},
      {"semicolon", "semi;colon"},
      {"second statement", "x; DROP TABLE canary"},
      {"all digits", "123"},
      {"number literal", "1e5"},
      {"hexadecimal literal", "0x1f"},
      {"dash", "dash-name"},
      {"percent", "per%cent"},
      {"backslash", "back\\slash"},
      {"comment --", "x -- y"},
      {"comment #", "x#y"},
      {"comment /*", "x/*y"},
      {"non-ASCII letter", "\xC3\xA4pfel"},
      {"dollar", "$cost"},
  };
  return names;
}

bool HasOnlyNameCharacters(std::string_view name) {
  for (const unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '$' || c >= 0x80)) return false;
  }
  return true;
}

Value List(std::initializer_list<Value> items) {
  return Value::MakeArray(Value::Array(items));
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  return quoted.append(VAL2ESCAPE(text).View()).append(1, '\'');
}

class HostileNameTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Admin("CREATE TABLE canary (n INT)");
    Admin("INSERT INTO canary VALUES (7)");
  }
  void TearDown() override {
    EXPECT_EQ(Admin("SELECT n FROM canary"), (Rows{{"7"}}));
    ServerFixture::TearDown();
  }

  // Tables of the scratch database by exact name; the server's comparison would ignore case.
  bool TableNamed(const std::string& table) {
    return AdminValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      Quoted(database()) + " AND BINARY TABLE_NAME = " + Quoted(table)) == "1";
  }
  std::string Engine(const std::string& table) {
    return AdminValue("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      Quoted(database()) + " AND BINARY TABLE_NAME = " + Quoted(table));
  }
  Rows RowsOf(const std::string& table, const std::string& column) {
    return Admin("SELECT id, " + Backquoted(column) + " FROM " + Backquoted(table) +
                 " ORDER BY id");
  }
  static std::string Backquoted(std::string_view name) {
    std::string quoted = "`";
    for (const char c : name) {
      quoted += c;
      if (c == '`') quoted += '`';
    }
    return quoted + "`";
  }

  demo::testing::ScratchDirectory directory_;
};

TEST_F(HostileNameTest, TablesColumnsAndIndexesKeepTheirNamesOnEveryPath) {
  for (const Named& named : HostileNames()) {
    const std::string& name = named.text;
    // Not folded: the test server tells table names apart by case.
    const std::string& table = name;
    const std::string& label = named.name;
    const Value structure =
        List({Column("id", "N", 5, 0), Column(name, "C", 20, 0), Column("note", "M", 10, 0)});

    EXPECT_TRUE(server_->CreateTable(name, structure, "id", name).AsBool()) << label;
    EXPECT_TRUE(TableNamed(table)) << label;
    EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                         Quoted(database()) + " AND BINARY TABLE_NAME = " + Quoted(table) +
                         " AND BINARY COLUMN_NAME = " + Quoted(name)),
              "1")
        << label;
    EXPECT_TRUE(server_->TableExist(name).AsBool()) << label;

    EXPECT_TRUE(server_->Insert(name, List({"id", name, "note"}), List({1, "a", "n"})).AsBool())
        << label;
    EXPECT_TRUE(server_->Update(name, List({name}), List({"b"}), "id = 1").AsBool()) << label;
    EXPECT_TRUE(server_->Update(name, List({"note"}), List({List({"+", true})}), "id = 1").AsBool())
        << label;
    EXPECT_EQ(RowsOf(table, name), (Rows{{"1", "b"}})) << label;
    EXPECT_EQ(AdminValue("SELECT note FROM " + Backquoted(table)), "n+") << label;
    EXPECT_EQ(server_->GetRowsFromTable(name), Value(1)) << label;
    EXPECT_EQ(TrimText(server_->LastDownData(name, name).View()), "b") << label;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;

    // A list element that is more than name characters may be an expression of the caller's
    // (an alias, a function call), so SelectTable sends it as given and the server judges it.
    const auto selected = server_->SelectTable(List({name}), List({name}));
    if (HasOnlyNameCharacters(name)) {
      EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;
      EXPECT_EQ(TrimText(selected->FieldGet(1).View()), "b") << label;
    } else {
      TakeErrors();
    }
    selected->End();

    // The unique key is an index named after its column; it makes way for one made here, whose
    // name is folded (the server compares index names without regard to case).
    EXPECT_TRUE(server_->DeleteIndex(name, name).AsBool()) << label;
    EXPECT_TRUE(server_->CreateIndex(name, name, List({List({name, 2})})).AsBool()) << label;
    EXPECT_EQ(
        AdminValue("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                   "TABLE_SCHEMA = " +
                   Quoted(database()) + " AND BINARY INDEX_NAME = " + Quoted(AsciiLower(name))),
        "1")
        << label;
    EXPECT_TRUE(server_->DeleteIndex(table, name).AsBool()) << label;
    EXPECT_TRUE(server_->ChangeEngine(name, "MyISAM").AsBool()) << label;
    EXPECT_EQ(Engine(table), "MyISAM") << label;
    server_->ChangeEngineAll("InnoDB");
    EXPECT_EQ(Engine(table), "InnoDB") << label;
    server_->Compact(name);
    EXPECT_NE(server_->CreateInfo(name).Len(), 0u) << label;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;

    for (const bool drop : {false, true}) {
      const std::string dump = (directory_.path() / "names.sql").string();
      EXPECT_EQ(server_->Backup(List({name}), dump, drop, true), Value(false)) << label;
      Admin("DELETE FROM " + Backquoted(table));
      EXPECT_EQ(server_->Restore(dump), Value(true)) << label;
      EXPECT_EQ(RowsOf(table, name), (Rows{{"1", "b"}})) << label << (drop ? ", drop" : "");
      EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label << (drop ? ", drop" : "");
    }

    // The query object writes the column names it read from the server.
    const auto query = server_->Query("SELECT * FROM " + Backquoted(table));
    query->FieldPut(name, "c");
    query->Save();
    EXPECT_EQ(RowsOf(table, name), (Rows{{"1", "c"}})) << label;
    EXPECT_TRUE(query->Delete().AsBool()) << label;
    EXPECT_EQ(RowsOf(table, name), Rows{}) << label;
    query->End();
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;

    EXPECT_TRUE(server_->DeleteTables(List({name}), true).AsBool()) << label;
    EXPECT_FALSE(TableNamed(table)) << label;
    EXPECT_FALSE(server_->TableExist(name).AsBool()) << label;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;
  }
}

// In gbk, sjis and big5 a character may end in the byte of a backquote: written into a name, that
// byte is part of the character and must not be doubled. (The server itself drops the byte that
// follows such a character inside backquotes, so the character ends the name here.)
TEST_F(HostileNameTest, NamesKeepACharacterEndingInABackquoteByteInMultiByteSessions) {
  struct Case {
    std::string mode;
    std::string character;  // in the session's character set, its last byte 0x60
    std::string utf8;       // the same character as the server stores names
  };
  const Case cases[] = {
      {"gbk", "\x81\x60", "\xE4\xB9\xA3"},
      {"sjis", "\x81\x60", "\xE3\x80\x9C"},
      {"big5", "\xA1\x60", "\xEF\xB8\xB6"},
  };
  for (const Case& c : cases) {
    const std::string& label = c.mode;
    ASSERT_TRUE(server_->Execute("SET NAMES " + c.mode).AsBool()) << label;
    const std::string name = "n" + c.character;
    const std::string stored = "n" + c.utf8;
    const Value structure = List({Column("id", "N", 5, 0), Column(name, "C", 20, 0)});

    EXPECT_TRUE(server_->CreateTable(name, structure, "id").AsBool()) << label;
    EXPECT_TRUE(TableNamed(stored)) << label;
    EXPECT_TRUE(server_->Insert(name, List({"id", name}), List({1, "a"})).AsBool()) << label;
    EXPECT_TRUE(server_->Update(name, List({name}), List({"b"}), "id = 1").AsBool()) << label;
    EXPECT_EQ(RowsOf(stored, stored), (Rows{{"1", "b"}})) << label;
    EXPECT_EQ(server_->GetRowsFromTable(name), Value(1)) << label;
    EXPECT_EQ(TrimText(server_->LastDownData(name, name).View()), "b") << label;
    EXPECT_TRUE(server_->DeleteTables(List({name}), true).AsBool()) << label;
    EXPECT_FALSE(TableNamed(stored)) << label;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;
  }
}

TEST_F(HostileNameTest, DatabasesKeepTheirNamesOnEveryPath) {
  const std::string user = "kh_" + std::to_string(::getpid());
  const std::string account = Quoted(user) + "@'%'";
  Admin("CREATE USER " + account);
  for (const Named& named : HostileNames()) {
    const std::string& label = named.name;
    const std::string database_name = "kh" + std::to_string(::getpid()) + AsciiLower(named.text);
    Admin("DROP DATABASE IF EXISTS " + Backquoted(database_name));
    EXPECT_TRUE(server_->DBCreate(database_name).AsBool()) << label;
    EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE BINARY "
                         "SCHEMA_NAME = " +
                         Quoted(database_name)),
              "1")
        << label;
    EXPECT_TRUE(server_->DBExist(database_name).AsBool()) << label;

    // A dump made with its CREATE DATABASE line selects the database again when restored.
    EXPECT_TRUE(server_->SelectDB(database_name).AsBool()) << label;
    EXPECT_TRUE(server_->CreateTable("t", List({Column("n", "N", 5, 0)})).AsBool()) << label;
    EXPECT_TRUE(server_->Insert("t", List({"n"}), List({5})).AsBool()) << label;
    const std::string dump = (directory_.path() / "database.sql").string();
    EXPECT_EQ(server_->Backup(List({"t"}), dump, true, true), Value(false)) << label;
    EXPECT_TRUE(server_->SelectDB(database()).AsBool()) << label;
    EXPECT_EQ(server_->Restore(dump), Value(true)) << label;
    EXPECT_EQ(server_->cDBName, Value(database_name)) << label;
    EXPECT_EQ(server_->GetRowsFromTable("t"), Value(1)) << label;
    EXPECT_TRUE(server_->SelectDB(database()).AsBool()) << label;

    EXPECT_TRUE(server_->AddUser("%", user, {}, database_name, false, "SELECT").AsBool()) << label;
    const Rows grants = Admin("SHOW GRANTS FOR " + account);
    EXPECT_EQ(grants.size(), 2u) << label;
    EXPECT_TRUE(server_->RevokePrivileges("%", user, database_name, "SELECT").AsBool()) << label;
    EXPECT_EQ(Admin("SHOW GRANTS FOR " + account).size(), 1u) << label;

    EXPECT_TRUE(server_->DeleteDB(database_name).AsBool()) << label;
    EXPECT_FALSE(server_->DBExist(database_name).AsBool()) << label;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;
  }
  EXPECT_TRUE(server_->DropUser(account).AsBool());
}

// The names are no patterns: '%' and '_' match only themselves, a quote is no syntax error, and
// letter case counts as the server counts it (this server: lower_case_table_names = 0).
TEST_F(HostileNameTest, ExistenceChecksCompareNamesExactly) {
  const std::string prefix = "kx" + std::to_string(::getpid());
  for (const std::string_view table : {"axb", "MixT", "it's", "back\\slash", "p%q"}) {
    Admin("CREATE TABLE " + Backquoted(table) + " (n INT)");
  }
  for (const std::string& name : {prefix + "_probe", prefix + "db'x"}) {
    Admin("CREATE DATABASE " + Backquoted(name));
  }
  struct Case {
    const char* name;
    bool is_database;
    std::string text;
    bool case_sensitive;
    bool exists;
  } const cases[] = {
      {"'_' is no wildcard", false, "a_b", false, false},
      {"'%' is no wildcard", false, "a%", false, false},
      {"'%' matches itself", false, "p%q", false, true},
      {"a quote", false, "it's", false, true},
      {"a backslash", false, "back\\slash", false, true},
      {"exact case", false, "MixT", true, true},
      {"other case", false, "MIXT", true, false},
      {"not folded on this server", false, "MixT", false, true},
      {"other case, the switch off", false, "mixt", false, false},
      {"database, '%' is no wildcard", true, prefix + "%", false, false},
      {"database, '_' is no wildcard", true, prefix + "xprobe", false, false},
      {"database, exact", true, prefix + "_probe", false, true},
      {"database with a quote", true, prefix + "db'x", false, true},
      {"missing database with a quote", true, prefix + "db'y", false, false},
  };
  for (const Case& c : cases) {
    const CaseSwitch setting(c.case_sensitive);
    const Value exists = c.is_database ? server_->DBExist(c.text) : server_->TableExist(c.text);
    EXPECT_EQ(exists, Value(c.exists)) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << c.name;
  }
  for (const std::string& name : {prefix + "_probe", prefix + "db'x"}) {
    Admin("DROP DATABASE " + Backquoted(name));
  }
}

// On a server that tells table names apart by case (this one: lower_case_table_names = 0), each
// path names the table it is given, beside one whose name differs only in case.
TEST_F(HostileNameTest, TableNamesKeepTheirCaseWhereTheServerTellsThemApart) {
  ASSERT_EQ(AdminValue("SELECT @@lower_case_table_names"), "0");
  Admin("CREATE TABLE camelcase (id INT PRIMARY KEY, n INT)");
  Admin("INSERT INTO camelcase VALUES (1, 100)");
  const Value structure = List({Column("id", "N", 5, 0), Column("n", "N", 5, 0)});
  ASSERT_TRUE(server_->CreateTable("CamelCase", structure, "id").AsBool());
  ASSERT_TRUE(TableNamed("CamelCase"));
  EXPECT_TRUE(server_->TableExist("CamelCase").AsBool());
  EXPECT_FALSE(server_->TableExist("CAMELCASE").AsBool());
  EXPECT_TRUE(server_->Insert("CamelCase", List({"id", "n"}), List({1, 5})).AsBool());
  EXPECT_TRUE(server_->Insert(" CamelCase ", List({"id", "n"}), List({2, 3})).AsBool());
  EXPECT_TRUE(
      server_->Update("CamelCase", List({"n"}), List({List({2, true})}), "id = 1").AsBool());
  EXPECT_EQ(server_->GetRowsFromTable("CamelCase"), Value(2));
  EXPECT_EQ(server_->LastDownData("CamelCase", "id"), Value(2));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(Admin("SELECT id, n FROM CamelCase ORDER BY id"), (Rows{{"1", "7"}, {"2", "3"}}));

  const std::string dump = (directory_.path() / "camel.sql").string();
  EXPECT_EQ(server_->Backup(List({"CamelCase"}), dump, true, true), Value(false));
  Admin("DELETE FROM CamelCase");
  EXPECT_EQ(server_->Restore(dump), Value(true));
  EXPECT_EQ(Admin("SELECT id, n FROM CamelCase ORDER BY id"), (Rows{{"1", "7"}, {"2", "3"}}));

  EXPECT_TRUE(server_->DeleteTables("CamelCase").AsBool());
  EXPECT_FALSE(TableNamed("CamelCase"));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(Admin("SELECT id, n FROM camelcase"), (Rows{{"1", "100"}}));

  // Databases too.
  const std::string database_name = "KxCase" + std::to_string(::getpid());
  EXPECT_TRUE(server_->DBCreate(database_name).AsBool());
  EXPECT_TRUE(server_->DBExist(database_name).AsBool());
  EXPECT_FALSE(server_->DBExist(AsciiLower(database_name)).AsBool());
  EXPECT_TRUE(server_->DeleteDB(database_name).AsBool());
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

// A dump file holds one statement a line, and Restore could neither create nor fill a column
// whose name breaks one: Backup refuses such a table before it writes anything.
TEST_F(HostileNameTest, BackupRefusesColumnNamesWithLineBreaks) {
  const std::string dump = (directory_.path() / "breaks.sql").string();
  for (const std::string column : {"a\r\nb", "lone\nline feed", "lone\rreturn"}) {
    Admin("DROP TABLE IF EXISTS broken");
    Admin("CREATE TABLE broken (id INT, " + Backquoted(column) + " INT)");
    Admin("INSERT INTO broken VALUES (1, 2)");
    std::filesystem::remove(dump);
    EXPECT_EQ(server_->Backup(List({"canary", "broken"}), dump, true, true), Value(false))
        << Hex(column);
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9049)}) << Hex(column);
    EXPECT_TRUE(server_->lError.AsBool()) << Hex(column);
    EXPECT_FALSE(std::filesystem::exists(dump)) << Hex(column);
  }
}

}  // namespace
}  // namespace kestrin::testing
