// Writing a query object's current record back, against the real server: the statements as the
// server received them, then the rows they changed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/connected_server.hpp"

namespace kestrin::testing {
namespace {

using Statements = std::vector<std::string>;

class EditingTest : public ConnectedServer {
 protected:
  void SetUp() override {
    ConnectedServer::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Admin(
        "CREATE TABLE people (id int PRIMARY KEY, name varchar(20), age int, city varchar(20), "
        "born date)");
    Admin(
        "INSERT INTO people VALUES (1, 'Ann', 30, 'Rome', '1990-05-01'), "
        "(2, 'Bob', 40, '', '1980-01-02'), (3, 'Cid', 50, 'Oslo', '1970-03-04')");
  }

  std::shared_ptr<TKestrinQry> Open(const std::string& statement) {
    queries_.push_back(server_->Query(statement));
    return queries_.back();
  }

  // The statements sent by a write that succeeded: the write and the reload of the query.
  Statements WriteAndReload(const std::shared_ptr<TKestrinQry>& query,
                            const std::function<void()>& write) {
    const std::string reload = query->cQuery.Text();
    Statements sent = Sent(write);
    EXPECT_EQ(sent.size(), 2u);
    if (sent.size() == 2) {
      EXPECT_EQ(sent[1], reload);
      sent.pop_back();
    }
    return sent;
  }

  Rows People() const { return Admin("SELECT id, name, age, city, born FROM people ORDER BY id"); }

 private:
  std::vector<std::shared_ptr<TKestrinQry>> queries_;
};

TEST_F(EditingTest, SaveWritesOnlyTheChangedFields) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  query->GoTo(2);
  query->FieldPut("name", "Bea");
  query->FieldPut("city", "Paris");  // loaded empty
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE people SET name='Bea',city='Paris' WHERE id=2"});
  EXPECT_EQ(query->RecNo(), Value(1));
  EXPECT_EQ(query->lAppend, Value(false));
  EXPECT_EQ(People()[1], (Row{"2", "Bea", "40", "Paris", "1980-01-02"}));

  query->FieldPut("name", "O'Brien");
  query->FieldPut("age", 31);
  query->FieldPut("born", Date::FromYmd(1991, 6, 7));
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE people SET name='O\\'Brien',age=31,born='1991-06-07' WHERE id=1"});
  EXPECT_EQ(People()[0], (Row{"1", "O'Brien", "31", "Rome", "1991-06-07"}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, SaveWithNothingChangedSendsNothing) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  query->FieldPut("name", "Zed");
  query->FieldPut("name", "Ann");  // back to the loaded value
  EXPECT_EQ(Sent([&] { query->Save(); }), Statements{});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9017)});

  // Without a current record there is no row to write to.
  const auto none = Open("SELECT * FROM people WHERE id < 0");
  none->FieldPut("name", "Zed");
  EXPECT_EQ(Sent([&] { none->Save(); }), Statements{});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9017)});
  EXPECT_EQ(People().size(), 3u);
}

TEST_F(EditingTest, SaveInAppendModeInsertsEveryField) {
  Admin(
      "CREATE TABLE student (student_id int AUTO_INCREMENT PRIMARY KEY, name varchar(20), "
      "sex char(1))");
  const auto query = Open("SELECT * FROM student");
  ASSERT_TRUE(query->GetBlankRow());
  query->FieldPut("name", "Ann");
  query->FieldPut("sex", "F");
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"INSERT INTO student SET student_id=0,name='Ann',sex='F'"});
  EXPECT_EQ(query->lAppend, Value(false));
  EXPECT_EQ(query->RecCount(), Value(1));
  EXPECT_EQ(Admin("SELECT * FROM student"), (Rows{{"1", "Ann", "F"}}));

  // A failed insert leaves append mode and keeps the caller's values.
  ASSERT_TRUE(query->GetBlankRow());
  query->FieldPut("student_id", 1);
  query->FieldPut("name", "Dup");
  query->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1062)});
  EXPECT_EQ(query->lAppend, Value(false));
  EXPECT_EQ(query->hRow.Map()["_name"], Value("Dup"));
}

TEST_F(EditingTest, AppendingALoadedRecordCopiesItExactly) {
  Admin(
      "CREATE TABLE copies (t varchar(40), big bigint unsigned, amount decimal(30,10), "
      "day date)");
  Admin(
      "INSERT INTO copies VALUES ('plain', 18446744073709551615, "
      "12345678901234567890.0123456789, '2001-02-03')");
  std::string values;
  for (const auto& [name, text] : AwkwardTexts()) {
    values += ", (X'" + Hex(text) + "', 1, -0.5, NULL)";
  }
  Admin("INSERT INTO copies VALUES " + values.substr(2));
  const auto query = Open("SELECT * FROM copies");
  const std::int64_t rows = query->RecCount().AsInt();
  for (std::int64_t record = 1; record <= rows; ++record) {
    ASSERT_TRUE(query->GetBlankRow());
    query->GoTo(record);
    query->Save();
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(Admin("SELECT HEX(t), big, amount, day, COUNT(*) FROM copies GROUP BY 1, 2, 3, 4 "
                  "HAVING COUNT(*) <> 2"),
            Rows{});
  EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM copies"), std::to_string(2 * rows));
}

TEST_F(EditingTest, ChangedAwkwardTextsAreStoredUnchanged) {
  Admin("CREATE TABLE texts (id int PRIMARY KEY, t varchar(40))");
  for (std::size_t id = 1; id <= AwkwardTexts().size(); ++id) {
    Admin("INSERT INTO texts VALUES (" + std::to_string(id) + ", 'x')");
  }
  const auto query = Open("SELECT * FROM texts ORDER BY id");
  for (std::size_t id = 1; id <= AwkwardTexts().size(); ++id) {
    const auto& [name, text] = AwkwardTexts()[id - 1];
    query->GoTo(static_cast<int>(id));
    query->FieldPut("t", text);
    query->Save();
    EXPECT_EQ(AdminValue("SELECT HEX(t) FROM texts WHERE id = " + std::to_string(id)), Hex(text))
        << name;
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, WriteConditionsPickTheRowOut) {
  struct Case {
    std::string name;
    std::string table;  // definition and one row
    std::string row;
    std::string primary_key_where;
    std::string data_where;
  };
  const std::vector<Case> cases = {
      {.name = "primary key",
       .table = "k1 (id int PRIMARY KEY, name varchar(10))",
       .row = "(7, 'Ann')",
       .primary_key_where = "id=7",
       .data_where = "id = 7 AND name = 'Ann'"},
      {.name = "two-column primary key",
       .table = "k2 (event_id int, student_id int, score int, PRIMARY KEY (event_id, student_id))",
       .row = "(12, 7, 90)",
       .primary_key_where = "event_id=12 AND student_id=7",
       .data_where = "event_id = 12 AND student_id = 7 AND score = 90"},
      {.name = "primary key and an indexed column",
       .table = "k3 (id int PRIMARY KEY, grp int, KEY (grp))",
       .row = "(1, 5)",
       .primary_key_where = "id=1 AND grp=5",
       .data_where = "id = 1 AND grp = 5"},
      {.name = "an indexed column alone",
       .table = "k4 (a int, b varchar(5), KEY (a))",
       .row = "(1, 'x')",
       .primary_key_where = "",
       .data_where = "a = 1 AND b = 'x'"},
      {.name = "no key",
       .table = "k5 (a int, b varchar(5))",
       .row = "(1, 'x')",
       .primary_key_where = "",
       .data_where = "a = 1 AND b = 'x'"},
      {.name = "a timestamp in the key",
       .table = "k6 (ts timestamp PRIMARY KEY, n int)",
       .row = "('2024-01-02 03:04:05', 1)",
       .primary_key_where = "ts='2024-01-02 03:04:05'",
       .data_where = "ts = '2024-01-02 03:04:05' AND n = 1"},
      {.name = "a key text with a quote",
       .table = "k7 (code varchar(10) PRIMARY KEY)",
       .row = "('O''B')",
       .primary_key_where = "code='O\\'B'",
       .data_where = "code = 'O\\'B'"},
  };
  for (const Case& c : cases) {
    Admin("CREATE TABLE " + c.table);
    const std::string table = c.table.substr(0, c.table.find(' '));
    Admin("INSERT INTO " + table + " VALUES " + c.row);
    const auto query = Open("SELECT * FROM " + table);
    EXPECT_EQ(query->MakePrimaryKeyWhere(), Value(c.primary_key_where)) << c.name;
    EXPECT_EQ(query->BuildDataWhere(), Value(c.data_where)) << c.name;
  }
  EXPECT_EQ(Open("SELECT * FROM k1 WHERE id < 0")->MakePrimaryKeyWhere(), Value(""));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, WithoutAPrimaryKeyOneDuplicateRowIsWritten) {
  Admin("CREATE TABLE twins (a int, b varchar(5), KEY (a))");
  Admin("INSERT INTO twins VALUES (1, 'x'), (1, 'x'), (2, 'y')");
  const auto query = Open("SELECT * FROM twins ORDER BY a, b");
  query->FieldPut("b", "z");
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE twins SET b='z' WHERE a = 1 AND b = 'x' LIMIT 1"});
  EXPECT_EQ(Admin("SELECT a, b FROM twins ORDER BY a, b"),
            (Rows{{"1", "x"}, {"1", "z"}, {"2", "y"}}));

  Admin("INSERT INTO twins VALUES (1, 'x')");
  query->LoadQuery();
  Value deleted;
  EXPECT_EQ(WriteAndReload(query, [&] { deleted = query->Delete(); }),
            Statements{"DELETE FROM twins WHERE a = 1 AND b = 'x' LIMIT 1"});
  EXPECT_EQ(deleted, Value(true));
  EXPECT_EQ(Admin("SELECT a, b FROM twins ORDER BY a, b"),
            (Rows{{"1", "x"}, {"1", "z"}, {"2", "y"}}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, DeleteRemovesTheCurrentRow) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  query->GoTo(2);
  Value deleted;
  EXPECT_EQ(WriteAndReload(query, [&] { deleted = query->Delete(); }),
            Statements{"DELETE FROM people WHERE id=2"});
  EXPECT_EQ(deleted, Value(true));
  EXPECT_EQ(query->RecCount(), Value(2));
  EXPECT_EQ(query->RecNo(), Value(1));
  EXPECT_EQ(Admin("SELECT id FROM people ORDER BY id"), (Rows{{"1"}, {"3"}}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});

  // Without a current record any row deleted would be another one.
  const auto none = Open("SELECT * FROM people WHERE id < 0");
  EXPECT_EQ(Sent([&] { EXPECT_EQ(none->Delete(), Value(false)); }), Statements{});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9023)});
}

TEST_F(EditingTest, AFailedDeleteReportsTwiceAndReturnsFalse) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  query->FieldPut("name", "Zed");
  Admin("DROP TABLE people");
  EXPECT_EQ(Sent([&] { EXPECT_EQ(query->Delete(), Value(false)); }),
            Statements{"DELETE FROM people WHERE id=1"});
  // The server's error is still pending when the second check runs, so it is reported again.
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{ServerError(1146), ServerError(1146)}));
  EXPECT_EQ(query->RecCount(), Value(3));
  EXPECT_EQ(query->hRow.Map()["_name"], Value("Zed"));
}

TEST_F(EditingTest, ZapEmptiesTheTable) {
  const auto query = Open("SELECT * FROM people");
  Value zapped;
  EXPECT_EQ(WriteAndReload(query, [&] { zapped = query->Zap(); }),
            Statements{"DELETE FROM people"});
  EXPECT_EQ(zapped, Value(true));
  EXPECT_EQ(query->Bof(), Value(true));
  EXPECT_EQ(query->Eof(), Value(true));
  EXPECT_EQ(People(), Rows{});
}

TEST_F(EditingTest, QueriesOverTwoTablesAreNotWritten) {
  Admin("CREATE TABLE towns (town varchar(20))");
  Admin("INSERT INTO towns VALUES ('Rome')");
  const auto query = Open("SELECT * FROM people, towns");
  query->FieldPut("name", "Zed");
  struct Case {
    std::string name;
    std::function<Value()> write;
    Value result;
    std::int64_t code;
  };
  const std::vector<Case> cases = {
      {"Save",
       [&] {
         query->Save();
         return Value{};
       },
       Value{}, 9016},
      {"Delete", [&] { return query->Delete(); }, false, 9022},
      {"Zap", [&] { return query->Zap(); }, false, 9022},
  };
  for (const Case& c : cases) {
    Value result;
    EXPECT_EQ(Sent([&] { result = c.write(); }), Statements{}) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(c.code)}) << c.name;
  }
  EXPECT_EQ(People().size(), 3u);
}

TEST_F(EditingTest, SaveFoldsTheTableNameAndDeleteKeepsIt) {
  Admin("CREATE TABLE Student (id int PRIMARY KEY, name varchar(10))");
  Admin("INSERT INTO Student VALUES (1, 'Ann'), (2, 'Bob')");
  const auto query = Open("SELECT * FROM Student ORDER BY id");
  query->FieldPut("name", "Zed");
  const Statements saved = Sent([&] { query->Save(); });
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved[0], "UPDATE student SET name='Zed' WHERE id=1");
  TakeErrors();  // the server may hold table names case-sensitively
  EXPECT_EQ(WriteAndReload(query, [&] { query->Delete(); }),
            Statements{"DELETE FROM Student WHERE id=1"});
}

TEST_F(EditingTest, IsEqualComparesCurrentAndLoadedValues) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  EXPECT_EQ(query->IsEqual("name"), Value(true));
  query->FieldPut("name", "Zed");
  EXPECT_EQ(query->IsEqual("name"), Value(false));
  EXPECT_EQ(query->IsEqual("age"), Value(true));
  EXPECT_THROW(query->IsEqual("missing"), Error);
}

}  // namespace
}  // namespace kestrin::testing
