// Schema administration against the real server: the statements as the server received them,
// then what they did.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "kestrin/kestrin.hpp"
#include "tests/support/connected_server.hpp"

namespace kestrin::testing {
namespace {

using Statements = std::vector<std::string>;

// The helpers look at both ends of a call: ExpectStatements at the text that was sent, ColumnTypes
// at the columns the server made of it.
class SchemaTest : public ConnectedServer {
 protected:
  // Runs each case and checks that it sent exactly its statement and succeeded.
  struct Case {
    std::string name;
    std::function<Value()> call;
    std::string statement;
  };
  // The cases run in the order given against one server, so a later case may build on what an
  // earlier one created or dropped.
  void ExpectStatements(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Value result;
      EXPECT_EQ(Sent([&] { result = c.call(); }), Statements{AsLogged(c.statement)}) << c.name;
      EXPECT_TRUE(result.AsBool()) << c.name;
      EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << c.name;
    }
  }

  // Gives "name type", then " not null" and the extra text where they apply, and a semicolon for
  // each column in table order, such as "id int(10) not null auto_increment;". The schema
  // condition is needed because information_schema covers every database. A missing table gives
  // empty text.
  std::string ColumnTypes(std::string_view table) const {
    std::string types;
    for (const Row& row : Admin("SELECT column_name, column_type, is_nullable, extra FROM "
                                "information_schema.columns WHERE table_schema = '" +
                                database() + "' AND table_name = '" + std::string(table) +
                                "' ORDER BY ordinal_position")) {
      types += row.at(0) + " " + row.at(1) + (row.at(2) == "NO" ? " not null" : "") +
               (row.at(3).empty() ? "" : " " + row.at(3)) + ";";
    }
    return types;
  }
};

Value ExampleStructure() {
  // After name, type letter, width and decimals come the not-null flag and the default. An
  // undefined flag leaves the column nullable, as false does.
  return Value::MakeArray({Column("id", "N", 10, 0, true), Column("name", "C", 40, 0, false, "x"),
                           Column("born", "D", 8, 0), Column("vip", "L", 1, 0, Value{}, false),
                           Column("notes", "M", 10, 0), Column("amount", "N", 12, 2, Value{}, 0)});
}

TEST_F(SchemaTest, CreateTableComposesEachColumnType) {
  ExpectStatements({
      {"the example",
       [&] {
         // N becomes an integer type without decimals and decimal(12,2) with two of them. The
         // logical default false is written as 0, and the table options are folded to lower case.
         return server_->CreateTable("clients", ExampleStructure(), "id", Value{}, "id",
                                     "ENGINE=InnoDB");
       },
       "CREATE TABLE  IF NOT EXISTS clients (id int(10) NOT NULL  auto_increment,name char(40) "
       "DEFAULT 'x',born date ,vip tinyint (1) DEFAULT 0,notes text,amount decimal(12,2) DEFAULT "
       "0, PRIMARY KEY (id))engine=innodb;"},
      {"integer widths",
       [&] {
         // The integer types must hold every number of the given width: mediumint ends at 8388607,
         // enough for five digits, and int at 2147483647, enough for nine. A bigint holds any 18
         // digits but not any 19, so w19 becomes a decimal.
         return server_->CreateTable(
             "widths", Value::MakeArray({Column("w4", "N", 4, 0), Column("w5", "N", 5, 0),
                                         Column("w9", "N", 9, 0), Column("w18", "N", 18, 0),
                                         Column("w19", "N", 19, 0)}));
       },
       "CREATE TABLE  IF NOT EXISTS widths (w4 smallint(4),w5 mediumint(5),w9 int(9),w18 "
       "bigint(18),w19 decimal(19,0));"},
      {"auto-increment column declared nullable",
       [&] {
         // An auto-increment column is always written as NOT NULL, even when its flag is false.
         // The name is matched without regard to case: "Id" finds id.
         return server_->CreateTable(
             "counters", Value::MakeArray({Column("id", "N", 12, 0, false)}), "id", Value{}, "Id");
       },
       "CREATE TABLE  IF NOT EXISTS counters (id int(12) NOT NULL  auto_increment, PRIMARY KEY "
       "(id));"},
      {"an I column named as the auto-increment column",
       [&] {
         return server_->CreateTable("tallies", Value::MakeArray({Column("n", "I", 0, 0)}), Value{},
                                     Value{}, "n");
       },
       "CREATE TABLE  IF NOT EXISTS tallies (n mediumint  NOT NULL );"},
      {"the other letters, defaults and a unique key",
       [&] {
         // The M column's default "never" is left out of the statement, an empty Date becomes
         // DEFAULT NULL and true becomes 1. The type X gives a char column, and the unique key
         // "Code" is folded to the column's name.
         return server_->CreateTable(
             "misc",
             Value::MakeArray(
                 {Column("notes", "M", 10, 0, Value{}, "never"), Column("code", "X", 20, 0, true),
                  Column("data", "B", 0, 0), Column("flag", "L", 1, 0, Value{}, true),
                  Column("day", "D", 8, 0, Value{}, Date{}), Column("stamp", "T", 6, 0),
                  Column("who", "C", 10, 0, Value{}, "O'Brien"), Column("qty", "I", 0, 0),
                  Column("price", "N", 6, 2, Value{}, Number::Parse("12.50"))}),
             Value{}, "Code");
       },
       "CREATE TABLE  IF NOT EXISTS misc (notes text,code char(20) NOT NULL ,data mediumblob ,flag "
       "tinyint (1) DEFAULT 1,day date  DEFAULT NULL,stamp timestamp(6),who char(10) DEFAULT "
       "'O\\'Brien',qty mediumint ,price decimal(6,2) DEFAULT 12.50, UNIQUE code (code));"},
      {"no columns: the options carry the definition",
       [&] {
         // With no columns there are no parentheses either, only the options after the table name.
         // They are folded to lower case, so the source is the clients table made by the first
         // case, which has to run before this one.
         return server_->CreateTable("copy", Value{}, Value{}, Value{}, Value{}, "LIKE Clients");
       },
       "CREATE TABLE  IF NOT EXISTS copy like clients;"},
      {"without IF NOT EXISTS",
       [&] {
         return server_->CreateTable("plain", Value::MakeArray({Column("a", "C", 5, 0)}), Value{},
                                     Value{}, Value{}, Value{}, false);
       },
       "CREATE TABLE plain (a char(5));"},
  });

  EXPECT_EQ(ColumnTypes("clients"),
            "id int(10) not null auto_increment;name char(40);born date;vip tinyint(1);notes "
            "text;amount decimal(12,2);");
  EXPECT_EQ(ColumnTypes("widths"),
            "w4 smallint(4);w5 mediumint(5);w9 int(9);w18 bigint(18);w19 decimal(19,0);");
  EXPECT_EQ(ColumnTypes("counters"), "id int(12) not null auto_increment;");
  // This relies on the check of clients above: if both tables were missing, both texts would be
  // empty and equal.
  EXPECT_EQ(ColumnTypes("copy"), ColumnTypes("clients"));
  // The server reports the default as an SQL literal, with its outer quotes and the inner quote
  // doubled, although the statement escaped it with a backslash.
  EXPECT_EQ(AdminValue("SELECT column_default FROM information_schema.columns WHERE table_schema "
                       "= '" +
                       database() + "' AND table_name = 'misc' AND column_name = 'who'"),
            "'O''Brien'");
}

TEST_F(SchemaTest, CreateTableChecksSendNothing) {
  const Value sound = Value::MakeArray({Column("id", "N", 5, 0), Column("name", "C", 9, 0)});
  // The second definition is written out as a plain array of five elements, because one made by
  // Column passes the length check.
  const Value five_elements =
      Value::MakeArray({Column("id", "N", 5, 0), Value::MakeArray({"name", "C", 9, 0, Value{}})});
  // The flag is the number 1 instead of a logical; it is refused, not taken as true.
  const Value numeric_not_null =
      Value::MakeArray({Column("id", "N", 5, 0), Column("name", "C", 9, 0, 1)});
  struct CheckCase {
    std::string name;
    Value structure, primary_key, unique_key, auto_increment;
    ReportedError error;
  };
  // The definitions are checked first, then the primary key, the unique key and the auto-increment
  // column. Each key case has valid arguments before the one it tests, and the last case gets all
  // four wrong yet reports only 9001. The first two codes are reported as server errors, the
  // others as internal ones.
  const std::vector<CheckCase> cases = {
      {"a definition of five elements", five_elements, Value{}, Value{}, Value{},
       ServerError(9001)},
      {"a not-null flag that is a number", numeric_not_null, Value{}, Value{}, Value{},
       ServerError(9002)},
      {"primary key not a column", sound, "code", Value{}, Value{}, Internal(9003)},
      {"unique key not a column", sound, "id", "code", Value{}, Internal(9004)},
      {"auto-increment not a column", sound, "id", "name", "code", Internal(9005)},
      {"the first failing check ends them", five_elements, "code", "code", "code",
       ServerError(9001)},
  };
  for (const CheckCase& c : cases) {
    Value result;
    EXPECT_EQ(Sent([&] {
                result = server_->CreateTable("checked", c.structure, c.primary_key, c.unique_key,
                                              c.auto_increment);
              }),
              Statements{})
        << c.name;
    EXPECT_FALSE(result.AsBool()) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{c.error}) << c.name;
  }

  // Unchecked, the same faulty call reaches the server, which refuses it.
  const Statements sent = Sent([&] {
    // The last argument turns the checks off; the true before it keeps IF NOT EXISTS. The server
    // then answers with 1072, its error for a key column that does not exist.
    EXPECT_FALSE(
        server_->CreateTable("checked", sound, "code", Value{}, Value{}, Value{}, true, false)
            .AsBool());
  });
  EXPECT_EQ(sent, Statements{AsLogged("CREATE TABLE  IF NOT EXISTS checked (id mediumint(5),name "
                                      "char(9), PRIMARY KEY (code));")});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1072)});
}

TEST_F(SchemaTest, DatabasesAreCreatedAndDropped) {
  const std::string name = database() + "_shop";
  // The test server tells database names apart by case: a name goes as given, trimmed.
  const Value padded = " " + name + " ";
  // This database lies outside the test's own, so it is dropped by a destructor, which runs
  // however the test is left.
  struct DropAtEnd {
    std::string name;
    ~DropAtEnd() { RunAdmin("DROP DATABASE IF EXISTS " + name); }
  } drop_at_end{name};
  // Gives the collation if the database exists and no rows if it does not, so one query serves
  // both checks.
  const auto exists = [&] {
    return Admin(
        "SELECT default_collation_name FROM information_schema.schemata WHERE "
        "schema_name = '" +
        name + "'");
  };

  // Kept apart from the cases below because the collation can only be read between the creation
  // and the drop.
  ExpectStatements({
      {"with character set and collation",
       [&] { return server_->DBCreate(padded, Value{}, "utf8mb4", "utf8mb4_unicode_ci"); },
       "CREATE DATABASE IF NOT EXISTS " + name +
           " CHARACTER SET utf8mb4 COLLATE  utf8mb4_unicode_ci"},
  });
  EXPECT_EQ(exists(), (Rows{{"utf8mb4_unicode_ci"}}));
  // The order matters: a plain CREATE DATABASE fails if the name is taken, so it depends on the
  // drop before it, and the plain drop depends on that creation in turn.
  ExpectStatements({
      {"drop if it exists", [&] { return server_->DeleteDB(padded, true); },
       "DROP DATABASE  IF EXISTS " + name},
      {"create plainly", [&] { return server_->DBCreate(name, false); }, "CREATE DATABASE " + name},
      {"drop plainly", [&] { return server_->DeleteDB(name); }, "DROP DATABASE " + name},
  });
  EXPECT_EQ(exists(), Rows{});
}

TEST_F(SchemaTest, DeleteTablesDropsOneOrMany) {
  for (const char* table : {"a", "b", "t"})
    Admin(std::string("CREATE TABLE ") + table + " (n int)");
  ExpectStatements({
      {"a list, if they exist",
       [&] {
         // Each name in the list is trimmed before they are joined, so " b" arrives as b.
         return server_->DeleteTables(Value::MakeArray({"a", " b"}), true);
       },
       "DROP TABLE  IF EXISTS a, b"},
      {"one name", [&] { return server_->DeleteTables(" t"); }, "DROP TABLE t"},
  });
  EXPECT_EQ(Admin("SHOW TABLES"), Rows{});
}

TEST_F(SchemaTest, IndexesAreAddedAndDropped) {
  Admin("CREATE TABLE clients (id int NOT NULL, name varchar(40), born date, code int)");
  ExpectStatements({
      {"the example",
       [&] {
         // An index column is either a bare name or a pair of name and direction, 1 for ASC and 2
         // for DESC. The 1 after the list asks for UNIQUE and the last 1 for BTREE; the cases
         // below use 2 for FULLTEXT and 4 for a primary key.
         return server_->CreateIndex(
             "ByName", "clients", Value::MakeArray({"name", Value::MakeArray({"born", 2})}), 1, 1);
       },
       "ALTER TABLE clients ADD UNIQUE byname (name,born DESC) USING BTREE"},
      {"a plain index without a method, ascending",
       [&] {
         return server_->CreateIndex("ix_code", "clients",
                                     Value::MakeArray({Value::MakeArray({"code", 1})}));
       },
       "ALTER TABLE clients ADD INDEX ix_code (code ASC) "},
      {"a full-text index",
       [&] { return server_->CreateIndex("ft", "clients", Value::MakeArray({"name"}), 2); },
       "ALTER TABLE clients ADD FULLTEXT ft (name) "},
      {"a primary key",
       [&] { return server_->CreateIndex("pk", "clients", Value::MakeArray({"id"}), 4); },
       "ALTER TABLE clients ADD PRIMARY KEY pk (id) "},
      {"drop by name", [&] { return server_->DeleteIndex("ByName", "clients"); },
       "DROP INDEX ByName ON clients"},
      {"drop the primary key", [&] { return server_->DeleteIndex("pk", "clients", true); },
       "ALTER TABLE clients DROP PRIMARY KEY"},
  });
  // The statistics view has one row for each column of an index, hence DISTINCT. The index byname
  // and the primary key are gone again. The drop wrote ByName and still found byname, since the
  // server ignores case in index names.
  EXPECT_EQ(Admin("SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                  "table_schema = '" +
                  database() + "' AND table_name = 'clients' ORDER BY 1"),
            (Rows{{"ft"}, {"ix_code"}}));

  // Numbers outside their ranges are the caller's mistake; nothing is sent.
  const std::vector<std::function<void()>> wrong_numbers = {
      [&] { server_->CreateIndex("i", "clients", Value::MakeArray({"id"}), 5); },
      [&] { server_->CreateIndex("i", "clients", Value::MakeArray({"id"}), 0, 4); },
      [&] {
        // The direction in a pair may be 1 or 2; 3 is out of range.
        server_->CreateIndex("i", "clients", Value::MakeArray({Value::MakeArray({"id", 3})}));
      },
  };
  for (std::size_t i = 0; i < wrong_numbers.size(); ++i) {
    // These calls throw, unlike the table checks, which report an error and return false. The
    // exception is caught inside the lambda, so Sent finishes normally and can show that nothing
    // went out.
    EXPECT_EQ(Sent([&] { EXPECT_THROW(wrong_numbers[i](), Error) << "case " << i; }), Statements{});
  }
}

TEST_F(SchemaTest, EnginesChangeForOneOrEveryTable) {
  Admin("CREATE TABLE a (n int) ENGINE=InnoDB");
  Admin("CREATE TABLE b (n int) ENGINE=InnoDB");
  const auto engines = [&] {
    return Admin("SELECT table_name, engine FROM information_schema.tables WHERE table_schema = '" +
                 database() + "' ORDER BY 1");
  };
  // The engine name is sent in lower case; the server accepts that and reports its own spelling,
  // MyISAM.
  ExpectStatements({{"one table", [&] { return server_->ChangeEngine("a", "MyISAM"); },
                     "ALTER TABLE a ENGINE = myisam"}});
  EXPECT_EQ(engines(), (Rows{{"a", "MyISAM"}, {"b", "InnoDB"}}));

  Statements altered;
  // Only the ALTER statements are compared, so whatever else the call sends does not matter here.
  // By now a is MyISAM and b is InnoDB, so the change starts from two different engines.
  for (const std::string& statement : Sent([&] { server_->ChangeEngineAll("Aria"); })) {
    if (statement.starts_with("ALTER")) altered.push_back(statement);
  }
  EXPECT_EQ(altered, (Statements{"ALTER TABLE a ENGINE = aria", "ALTER TABLE b ENGINE = aria"}));
  EXPECT_EQ(engines(), (Rows{{"a", "Aria"}, {"b", "Aria"}}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(SchemaTest, CompactOptimizesAndLeavesTheConnectionReady) {
  Admin("CREATE TABLE a (n int)");
  Admin("CREATE TABLE b (n int)");
  const auto optimized = [&](const std::function<void()>& action) {
    Statements statements;
    for (const std::string& statement : Sent(action)) {
      if (statement.starts_with("OPTIMIZE")) statements.push_back(statement);
    }
    return statements;
  };
  EXPECT_EQ(optimized([&] { server_->Compact(); }),
            (Statements{"OPTIMIZE TABLE a", "OPTIMIZE TABLE b"}));
  // OPTIMIZE TABLE answers with a result set. If it were left unread, the next statement on the
  // connection would fail as out of sync, which this harmless one would reveal.
  EXPECT_TRUE(server_->Execute("DO 1").AsBool());
  {
    // One table's name is folded to lower case even with case sensitivity on.
    const CaseSwitch on(true);
    EXPECT_EQ(optimized([&] { server_->Compact("b"); }), Statements{"OPTIMIZE TABLE b"});
  }
  EXPECT_TRUE(server_->Execute("DO 1").AsBool());
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(SchemaTest, CreateInfoIsTheServersDefinitionOnOneLine) {
  Admin("CREATE TABLE clients (id int NOT NULL, name varchar(40) DEFAULT 'x', PRIMARY KEY (id))");
  const std::string info = server_->CreateInfo("clients").Text();
  // The server puts each column on its own line, indented by two blanks. The line breaks are
  // removed and the indentation stays, hence the two blanks after the parenthesis and after the
  // comma.
  EXPECT_TRUE(
      info.starts_with("CREATE TABLE `clients` (  `id` int(11) NOT NULL,  `name` varchar(40)"))
      << info;
  EXPECT_EQ(info.find_first_of("\r\n"), std::string::npos) << info;
  EXPECT_EQ(server_->aQueries.Len(), 0u);

  // Names that read as keywords or hold a blank: the text still creates the table.
  Admin("CREATE TABLE `order` (`select` int, `my col` int)");
  const std::string quoted = server_->CreateInfo("order").Text();
  // The definition is a plain CREATE TABLE, which would fail while the table still exists.
  Admin("DROP TABLE `order`");
  Admin(quoted);
  EXPECT_EQ(server_->CreateInfo("order").Text(), quoted);

  // A table that does not exist gives empty text, and the server's own error 1146 is reported.
  EXPECT_EQ(server_->CreateInfo("missing"), Value(""));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1146)});
}

TEST_F(SchemaTest, TableStructureDescribesTheColumns) {
  Admin("CREATE TABLE clients (id int NOT NULL, name varchar(40) DEFAULT 'x')");
  const Value structure = server_->TableStructure("clients");
  // An assertion rather than an expectation, because the lines below index into both columns.
  ASSERT_EQ(structure.Len(), 2u);
  // Each column is an array in turn: element 0 is its name, 2 its default and 8 its type letter,
  // which is C for a varchar.
  EXPECT_EQ(structure[0][0], Value("id"));
  EXPECT_EQ(structure[1][0], Value("name"));
  EXPECT_EQ(structure[1][2], Value("x"));
  EXPECT_EQ(structure[1][8], Value("C"));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});

  EXPECT_EQ(server_->TableStructure("missing").Len(), 0u);
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1146)});
}

TEST_F(SchemaTest, AutoIncrementColumnsAndTheirNextValue) {
  Admin("CREATE TABLE counters (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, n int)");
  Admin("INSERT INTO counters (n) VALUES (1), (2), (3)");
  // The column name is matched without regard to case and the table name is trimmed. A column the
  // table lacks is simply not auto-increment; no error is reported for it.
  EXPECT_EQ(server_->IsAutoIncrement("ID", " counters"), Value(true));
  EXPECT_EQ(server_->IsAutoIncrement("n", "counters"), Value(false));
  EXPECT_EQ(server_->IsAutoIncrement("missing", "counters"), Value(false));

  Value next;
  // The name tables has no schema in front, so it is found only while information_schema is the
  // current database. The call therefore has to switch there and back, and the check of cDBName
  // below covers the way back.
  EXPECT_EQ(Sent([&] { next = server_->GetAutoIncrement("counters"); }),
            Statements{"SELECT auto_increment FROM tables WHERE table_schema = '" + database() +
                       "' AND table_name = 'counters'"});
  // Three rows were inserted and took the ids 1 to 3, so the next value is 4.
  EXPECT_EQ(next, Value(4));
  EXPECT_EQ(server_->cDBName, Value(database()));
  EXPECT_EQ(server_->aQueries.Len(), 0u);
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});

  EXPECT_EQ(Sent([&] { EXPECT_EQ(server_->GetAutoIncrement(""), Value(0)); }), Statements{});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(SchemaTest, GetAutoIncrementNeedsACurrentDatabase) {
  // Without a database name there is nothing to compare table_schema with, so the call stops with
  // 9018 before sending anything.
  server_->cDBName = "";
  EXPECT_EQ(Sent([&] { EXPECT_EQ(server_->GetAutoIncrement("counters"), Value(0)); }),
            Statements{});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9018)});
}

TEST_F(SchemaTest, GetAutoIncrementRestoresTheDatabaseWhenItsStatementFails) {
  Admin("CREATE TABLE counters (id int NOT NULL AUTO_INCREMENT PRIMARY KEY)");
  // The information_schema read is refused as too big a join.
  ASSERT_TRUE(server_->Execute("SET SESSION sql_big_selects = 0, max_join_size = 1").AsBool());
  // A failed read gives 0, the same value as a missing table name, so only the reported error
  // tells the two apart.
  EXPECT_EQ(server_->GetAutoIncrement("counters"), Value(0));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1104)});
  EXPECT_EQ(server_->cDBName, Value(database()));
  EXPECT_EQ(server_->aQueries.Len(), 0u);
  // Asks the server itself, because cDBName could be right while the connection was still on
  // information_schema. This statement reads no table, so the join limit set above does not stop
  // it.
  const std::shared_ptr<TKestrinQry> current = server_->Query("SELECT DATABASE()");
  EXPECT_EQ(TrimText(current->FieldGet(1).View()), database());
  current->End();
}

TEST_F(SchemaTest, SelectTableReturnsALoadedQuery) {
  Admin("CREATE TABLE clients (name varchar(10), age int)");
  Admin("INSERT INTO clients VALUES ('Ann', 31), ('Bob', 25), ('Cid', 40)");
  std::shared_ptr<TKestrinQry> query;
  // The column and table names go out trimmed and in lower case, and the undefined arguments leave
  // no clause behind.
  EXPECT_EQ(Sent([&] {
              query =
                  server_->SelectTable(Value::MakeArray({"Name"}), Value::MakeArray({" clients"}),
                                       "age > 30", Value{}, Value{}, "name DESC");
            }),
            Statements{"SELECT name FROM clients WHERE age > 30 ORDER BY name DESC"});
  ASSERT_TRUE(query);
  // Ann with 31 and Cid with 40 meet the condition, Bob with 25 does not. Descending order by name
  // puts Cid on the first row.
  EXPECT_EQ(query->RecCount(), Value(2));
  EXPECT_EQ(TrimText(query->FieldGet(1).View()), "Cid");
  // Unlike the temporary queries of GetAutoIncrement and CreateInfo, this one stays in the
  // server's list, and it is left to the caller to end it.
  EXPECT_EQ(server_->aQueries.Len(), 1u);
  query->End();
}

}  // namespace
}  // namespace kestrin::testing
