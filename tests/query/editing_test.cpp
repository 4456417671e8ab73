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

// Gives every case a fresh people table and the means to check a write from both sides: Sent and
// WriteAndReload show the statements the server received, while Admin and People read the stored
// rows without going through the query under test.
class EditingTest : public ConnectedServer {
 protected:
  void SetUp() override {
    ConnectedServer::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function only, so it has to be
    // asked for here before the tables are made.
    if (HasFatalFailure() || IsSkipped()) return;
    Admin(
        "CREATE TABLE people (id int PRIMARY KEY, name varchar(20), age int, city varchar(20), "
        "born date)");
    // Ids run from 1 without gaps, so under ORDER BY id the record number equals the id. Bob's
    // city is empty so that a case can fill in a field that was loaded blank.
    Admin(
        "INSERT INTO people VALUES (1, 'Ann', 30, 'Rome', '1990-05-01'), "
        "(2, 'Bob', 40, '', '1980-01-02'), (3, 'Cid', 50, 'Oslo', '1970-03-04')");
  }

  // The fixture keeps a reference to each query, so one used as a temporary, as in
  // Open(...)->MakePrimaryKeyWhere(), lives until the test ends.
  std::shared_ptr<TKestrinQry> Open(const std::string& statement) {
    queries_.push_back(server_->Query(statement));
    return queries_.back();
  }

  // The statements sent by a write that succeeded: the write and the reload of the query.
  Statements WriteAndReload(const std::shared_ptr<TKestrinQry>& query,
                            const std::function<void()>& write) {
    // Copied before the write runs, so the reload is compared with the query text as it stood
    // before.
    const std::string reload = query->cQuery.Text();
    Statements sent = Sent(write);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. The size is
    // therefore tested again before sent[1] is read, and on a mismatch the caller gets the whole
    // list to show.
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
  // The reload puts the query back on its first record. The edits below therefore go to id 1
  // without a GoTo.
  EXPECT_EQ(query->RecNo(), Value(1));
  EXPECT_EQ(query->lAppend, Value(false));
  EXPECT_EQ(People()[1], (Row{"2", "Bea", "40", "Paris", "1980-01-02"}));

  query->FieldPut("name", "O'Brien");
  query->FieldPut("age", 31);
  query->FieldPut("born", Date::FromYmd(1991, 6, 7));
  // Each kind of value has its own form in the statement: text is quoted with its apostrophe
  // escaped, the number stands bare, and the date is quoted as year-month-day.
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE people SET name='O\\'Brien',age=31,born='1991-06-07' WHERE id=1"});
  EXPECT_EQ(People()[0], (Row{"1", "O'Brien", "31", "Rome", "1991-06-07"}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, SaveWithNothingChangedSendsNothing) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  query->FieldPut("name", "Zed");
  // A field counts as changed when its value differs from the loaded one, not because FieldPut was
  // called. Putting Ann back leaves nothing to write, and Save reports 9017 without sending a
  // statement.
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
  // An insert names every field, even the untouched student_id with its blank value 0. For an
  // AUTO_INCREMENT column MySQL and MariaDB normally take 0 as a request for the next number, so
  // the stored row gets id 1.
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"INSERT INTO student SET student_id=0,name='Ann',sex='F'"});
  EXPECT_EQ(query->lAppend, Value(false));
  EXPECT_EQ(query->RecCount(), Value(1));
  EXPECT_EQ(Admin("SELECT * FROM student"), (Rows{{"1", "Ann", "F"}}));

  // A failed insert leaves append mode and keeps the caller's values.
  ASSERT_TRUE(query->GetBlankRow());
  // Id 1 was taken by the first insert, so the server refuses this one with 1062, its duplicate
  // key error.
  query->FieldPut("student_id", 1);
  query->FieldPut("name", "Dup");
  query->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1062)});
  EXPECT_EQ(query->lAppend, Value(false));
  // The map's keys are the column names with an underscore in front. Finding Dup here shows that
  // the failed insert did not reload the query over the caller's values.
  EXPECT_EQ(query->hRow.Map()["_name"], Value("Dup"));
}

TEST_F(EditingTest, BlankTemporalFieldsOfANewRecordAreNullOrTheDefault) {
  Admin(
      "CREATE TABLE times (id int AUTO_INCREMENT PRIMARY KEY, d date, dt datetime(6), "
      "ts timestamp NULL, t time, nd date NOT NULL DEFAULT '2000-01-01', "
      "nt time NOT NULL DEFAULT '01:02:03')");
  const auto query = Open("SELECT * FROM times");
  ASSERT_TRUE(query->GetBlankRow());
  // Saved with no field filled in: the columns that allow NULL must get NULL, and the two NOT NULL
  // ones their declared defaults. IFNULL in the check below turns a stored NULL into text that can
  // be told from an empty value.
  query->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(Admin("SELECT id, IFNULL(d, 'NULL'), IFNULL(dt, 'NULL'), IFNULL(ts, 'NULL'), "
                  "IFNULL(t, 'NULL'), nd, nt FROM times"),
            (Rows{{"1", "NULL", "NULL", "NULL", "NULL", "2000-01-01", "01:02:03"}}));
}

TEST_F(EditingTest, AppendingALoadedRecordCopiesItExactly) {
  Admin(
      "CREATE TABLE copies (t varchar(40), big bigint unsigned, amount decimal(30,10), "
      "day date)");
  // These values do not survive a detour through a double: 18446744073709551615 is the highest
  // unsigned 64-bit number, and the amount has 30 digits where a double keeps about 16.
  Admin(
      "INSERT INTO copies VALUES ('plain', 18446744073709551615, "
      "12345678901234567890.0123456789, '2001-02-03')");
  std::string values;
  for (const auto& [name, text] : AwkwardTexts()) {
    // Written as hex literals, so the bytes reach the table without depending on any quoting. Each
    // piece starts with a comma and a blank, and substr(2) drops the first pair.
    values += ", (X'" + Hex(text) + "', 1, -0.5, NULL)";
  }
  Admin("INSERT INTO copies VALUES " + values.substr(2));
  const auto query = Open("SELECT * FROM copies");
  // Taken once before the loop, since every save adds a row and a limit read anew each time would
  // keep moving ahead.
  const std::int64_t rows = query->RecCount().AsInt();
  for (std::int64_t record = 1; record <= rows; ++record) {
    // The order matters: GetBlankRow switches to append mode, then GoTo brings in the values of an
    // existing record, so Save inserts a copy of it instead of updating it.
    ASSERT_TRUE(query->GetBlankRow());
    query->GoTo(record);
    query->Save();
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  // Every distinct row must now be there exactly twice, so the query looks for groups of any other
  // size and expects none. Grouping by HEX(t) keeps apart texts that the column's collation would
  // treat as equal, such as two that differ in letter case.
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
    // Each save reloads the query and moves it to the first record, so the position has to be set
    // anew for every text.
    query->GoTo(static_cast<int>(id));
    query->FieldPut("t", text);
    query->Save();
    // Compared as hex, so that neither a collation nor a character set conversion can hide a
    // changed byte.
    EXPECT_EQ(AdminValue("SELECT HEX(t) FROM texts WHERE id = " + std::to_string(id)), Hex(text))
        << name;
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

// Bytes are data: a binary column's value is neither trimmed by FieldPut nor padded when read.
TEST_F(EditingTest, BinaryDataKeepsEveryByteThroughFieldPutAndSave) {
  Admin("CREATE TABLE bytes (id int PRIMARY KEY, b BLOB, v VARBINARY(8))");
  Admin("INSERT INTO bytes VALUES (1, 'x', 'x')");
  const auto query = Open("SELECT * FROM bytes");
  // The length is passed because the text has a zero byte in the middle; built from the literal
  // alone, the string would end after the first blank.
  const std::string blank_zero_blank(" \0 ", 3);
  query->FieldPut("b", blank_zero_blank);
  query->FieldPut("v", "  ab  ");
  EXPECT_EQ(query->FieldRaw("b"), Value(blank_zero_blank));
  query->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(AdminValue("SELECT HEX(b) FROM bytes"), Hex(blank_zero_blank));
  EXPECT_EQ(AdminValue("SELECT HEX(v) FROM bytes"), Hex("  ab  "));
  // These reads come after the save has reloaded the query, so they show what came from the server
  // and not the values put above.
  EXPECT_EQ(query->FieldGet("b"), Value(blank_zero_blank));  // read again, not padded
  EXPECT_EQ(query->FieldGet("v"), Value("  ab  "));
}

TEST_F(EditingTest, WriteConditionsPickTheRowOut) {
  // Each case gives both conditions for the same row. The primary key condition also takes in
  // other indexed columns, as in k3, but is empty when the table has no primary key, even if it
  // has an index, as in k4. The data condition compares every column; its texts use a binary
  // collation without padding, so letter case and trailing blanks count.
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
       .data_where = "id = 7 AND name = _utf8mb4'Ann' COLLATE utf8mb4_nopad_bin"},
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
       .data_where = "a = 1 AND b = _utf8mb4'x' COLLATE utf8mb4_nopad_bin"},
      {.name = "no key",
       .table = "k5 (a int, b varchar(5))",
       .row = "(1, 'x')",
       .primary_key_where = "",
       .data_where = "a = 1 AND b = _utf8mb4'x' COLLATE utf8mb4_nopad_bin"},
      {.name = "a timestamp in the key",
       .table = "k6 (ts timestamp PRIMARY KEY, n int)",
       .row = "('2024-01-02 03:04:05', 1)",
       .primary_key_where = "ts='2024-01-02 03:04:05'",
       .data_where = "ts = '2024-01-02 03:04:05' AND n = 1"},
      {.name = "a key text with a quote",
       .table = "k7 (code varchar(10) PRIMARY KEY)",
       .row = "('O''B')",
       .primary_key_where = "code='O\\'B'",
       .data_where = "code = _utf8mb4'O\\'B' COLLATE utf8mb4_nopad_bin"},
  };
  for (const Case& c : cases) {
    Admin("CREATE TABLE " + c.table);
    // The name is whatever stands before the first blank: "k1 (id int PRIMARY KEY, ...)" gives
    // "k1".
    const std::string table = c.table.substr(0, c.table.find(' '));
    Admin("INSERT INTO " + table + " VALUES " + c.row);
    const auto query = Open("SELECT * FROM " + table);
    EXPECT_EQ(query->MakePrimaryKeyWhere(), Value(c.primary_key_where)) << c.name;
    EXPECT_EQ(query->BuildDataWhere(), Value(c.data_where)) << c.name;
  }
  // The table does have a primary key, but without a current record there are no values to build a
  // condition from, so the result is empty.
  EXPECT_EQ(Open("SELECT * FROM k1 WHERE id < 0")->MakePrimaryKeyWhere(), Value(""));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, WithoutAPrimaryKeyOneDuplicateRowIsWritten) {
  Admin("CREATE TABLE twins (a int, b varchar(5), KEY (a))");
  Admin("INSERT INTO twins VALUES (1, 'x'), (1, 'x'), (2, 'y')");
  const auto query = Open("SELECT * FROM twins ORDER BY a, b");
  query->FieldPut("b", "z");
  // Both twins match this condition equally well. LIMIT 1 is what keeps the second (1, 'x') as it
  // was; which of the two is written makes no difference, as they are alike.
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE twins SET b='z' WHERE a = 1 AND b = _utf8mb4'x' COLLATE "
                       "utf8mb4_nopad_bin LIMIT 1"});
  EXPECT_EQ(Admin("SELECT a, b FROM twins ORDER BY a, b"),
            (Rows{{"1", "x"}, {"1", "z"}, {"2", "y"}}));

  // Puts the twin back, so that Delete also has two equal rows to choose from. The explicit load
  // keeps its own statement out of the ones counted below, and leaves the query on the first (1,
  // 'x').
  Admin("INSERT INTO twins VALUES (1, 'x')");
  query->LoadQuery();
  Value deleted;
  EXPECT_EQ(
      WriteAndReload(query, [&] { deleted = query->Delete(); }),
      Statements{
          "DELETE FROM twins WHERE a = 1 AND b = _utf8mb4'x' COLLATE utf8mb4_nopad_bin LIMIT 1"});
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
  // The deleted record was number 2; after the reload the query stands on the first record again,
  // not on the one that followed.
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
  // An unsaved edit, made so that the end of the test can tell whether the failed delete reloaded
  // the query and lost it.
  query->FieldPut("name", "Zed");
  Admin("DROP TABLE people");
  EXPECT_EQ(Sent([&] { EXPECT_EQ(query->Delete(), Value(false)); }),
            Statements{"DELETE FROM people WHERE id=1"});
  // The server's error is still pending when the second check runs, so it is reported again.
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{ServerError(1146), ServerError(1146)}));
  // The query still holds its three records although the table is gone: a delete that failed is
  // not followed by a reload.
  EXPECT_EQ(query->RecCount(), Value(3));
  EXPECT_EQ(query->hRow.Map()["_name"], Value("Zed"));
}

TEST_F(EditingTest, ZapEmptiesTheTable) {
  const auto query = Open("SELECT * FROM people");
  Value zapped;
  EXPECT_EQ(WriteAndReload(query, [&] { zapped = query->Zap(); }),
            Statements{"DELETE FROM people"});
  EXPECT_EQ(zapped, Value(true));
  // With no rows left the query is at its beginning and its end at the same time.
  EXPECT_EQ(query->Bof(), Value(true));
  EXPECT_EQ(query->Eof(), Value(true));
  EXPECT_EQ(People(), Rows{});
}

TEST_F(EditingTest, QueriesOverTwoTablesAreNotWritten) {
  Admin("CREATE TABLE towns (town varchar(20))");
  Admin("INSERT INTO towns VALUES ('Rome')");
  // The single town pairs with each person, so this gives three records whose columns come from
  // two tables, and no single table to write to.
  const auto query = Open("SELECT * FROM people, towns");
  query->FieldPut("name", "Zed");
  // Save returns nothing, so its entry returns an empty Value to fit the same shape as the other
  // two. The refusals differ by method: 9016 from Save, 9022 from Delete and Zap.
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
    // The refusal has to come before anything is sent; an empty list rules out a statement that
    // the server merely turned down.
    EXPECT_EQ(Sent([&] { result = c.write(); }), Statements{}) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(c.code)}) << c.name;
  }
  EXPECT_EQ(People().size(), 3u);
}

// The test server tells table names apart by case (lower_case_table_names = 0): Save writes to
// the table the statement read, beside another whose name differs only in case.
TEST_F(EditingTest, SaveWritesToTheTableAsTheStatementNamesIt) {
  Admin("CREATE TABLE Student (id int PRIMARY KEY, name varchar(10))");
  Admin("CREATE TABLE student (id int PRIMARY KEY, name varchar(10))");
  Admin("INSERT INTO Student VALUES (1, 'Ann'), (2, 'Bob')");
  Admin("INSERT INTO student VALUES (1, 'low')");
  const auto query = Open("SELECT * FROM Student ORDER BY id");
  query->FieldPut("name", "Zed");
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE Student SET name='Zed' WHERE id=1"});
  // The insert has to keep the capital letter just as the update did. With the name in lower case,
  // the row with id 3 would end up in the other table.
  query->GetBlankRow();
  query->FieldPut("id", 3);
  query->FieldPut("name", "New");
  query->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(Admin("SELECT id, name FROM Student ORDER BY id"),
            (Rows{{"1", "Zed"}, {"2", "Bob"}, {"3", "New"}}));
  EXPECT_EQ(Admin("SELECT id, name FROM student"), (Rows{{"1", "low"}}));
}

// Each case: a keyless table with one column `v` beside the marker `m`, the row the query loads
// first (m = 0) and look-alike rows (m > 0) that a condition built from the loaded values must
// not meet, some of them duplicates of the loaded row's other columns.
TEST_F(EditingTest, KeylessEditsTouchExactlyTheLoadedRow) {
  struct Case {
    std::string name;
    std::string type;
    std::string loaded;                   // SQL of the loaded row's value
    std::vector<std::string> lookalikes;  // SQL of the other rows' values
  };
  const std::vector<Case> cases = {
      {"NULL", "int", "NULL", {"0"}},
      {"NULL text", "varchar(10)", "NULL", {"''"}},
      {"TINYINT 5", "tinyint", "5", {"1"}},
      {"TINYINT 127", "tinyint", "127", {"1"}},
      {"BOOL 2", "bool", "2", {"1"}},
      {"FLOAT 0.1", "float", "0.1", {"0.2"}},
      {"DOUBLE largest", "double", "1.7976931348623157e308", {"1.7976931348623155e308"}},
      {"DOUBLE smallest", "double", "2.2250738585072014e-308", {"0"}},
      {"leading blanks", "varchar(10)", "'  x'", {"'x'"}},
      {"trailing blanks", "varchar(10)", "'x  '", {"'x'"}},
      {"letter case", "varchar(10)", "'X'", {"'x'"}},
      {"BIT(1)", "bit(1)", "b'1'", {"b'0'"}},
      {"BIT(64)",
       "bit(64)",
       "b'1111111111111111111111111111111111111111111111111111111111111111'",
       {"1"}},
      {"BLOB", "blob", "' \\0 '", {"'\\0'"}},
      {"DATETIME(6)", "datetime(6)", "'2024-01-02 03:04:05.000006'", {"'2024-01-02 03:04:05'"}},
      {"negative TIME", "time", "'-01:02:03'", {"'01:02:03'"}},
  };
  for (const Case& c : cases) {
    // The table is made anew for each case, as the type of v changes from one to the next.
    Admin("DROP TABLE IF EXISTS loose");
    Admin("CREATE TABLE loose (m int, v " + c.type + ")");
    std::string rows;
    for (std::size_t i = 0; i < c.lookalikes.size(); ++i) {
      // The look-alikes get the markers 1, 2 and so on. For "BOOL 2" the text is ", (1, 1)", and
      // the insert becomes "(1, 1), (0, 2)".
      rows += ", (" + std::to_string(i + 1) + ", " + c.lookalikes[i] + ")";
    }
    // The look-alikes go first, so that a condition that meets them finds them before the row.
    Admin("INSERT INTO loose VALUES " + rows.substr(2) + ", (0, " + c.loaded + ")");
    // A sum over the rows does not depend on their order. Since the marker is part of each row's
    // text, a look-alike that was given the new marker would show up as well as one whose value
    // changed.
    const std::string checksum =
        AdminValue("SELECT SUM(CRC32(CONCAT_WS('|', m, HEX(v)))) FROM loose WHERE m > 0");
    const std::string loaded_hex = AdminValue("SELECT HEX(v) FROM loose WHERE m = 0");
    const auto query = Open("SELECT v, m FROM loose ORDER BY m");
    // Only the marker changes, so v takes part as a loaded value and never as a new one. Its type
    // has to survive the way to the client and back into a condition that still finds the row.
    query->FieldPut("m", 100);
    query->Save();
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << c.name;
    EXPECT_EQ(AdminValue("SELECT HEX(v) FROM loose WHERE m = 100"), loaded_hex) << c.name;
    EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM loose WHERE m = 100"), "1") << c.name;
    // The edited row now has marker 100, so the upper limit leaves just the look-alikes, the same
    // rows the first checksum covered.
    EXPECT_EQ(
        AdminValue(
            "SELECT SUM(CRC32(CONCAT_WS('|', m, HEX(v)))) FROM loose WHERE m > 0 AND m < 100"),
        checksum)
        << c.name;

    // Sorting downwards puts marker 100 first, which makes the edited row the current one for the
    // Delete below.
    query->SetOrder("m DESC");
    EXPECT_EQ(query->FieldGet("m"), Value(100)) << c.name;
    EXPECT_EQ(query->Delete(), Value(true)) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << c.name;
    EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM loose WHERE m = 100"), "0") << c.name;
    // No marker filter is needed here: with the edited row gone, the look-alikes are all that
    // should be left.
    EXPECT_EQ(AdminValue("SELECT SUM(CRC32(CONCAT_WS('|', m, HEX(v)))) FROM loose"), checksum)
        << c.name;
  }
}

TEST_F(EditingTest, DuplicateRowsWithNullsLoseOnlyTheCurrentOne) {
  Admin("CREATE TABLE dups (a int, b varchar(5))");
  Admin("INSERT INTO dups VALUES (NULL, NULL), (NULL, NULL), (NULL, 'x'), (1, NULL)");
  // MySQL and MariaDB sort NULL before other values in ascending order, so the current record is
  // one of the two (NULL, NULL) rows. An ordinary = never matches NULL, so the condition must test
  // such columns in another way to find it.
  const auto query = Open("SELECT * FROM dups ORDER BY a, b");
  EXPECT_EQ(query->FieldIsNull("a"), Value(true));
  query->FieldPut("b", "y");
  query->Save();
  EXPECT_EQ(Admin("SELECT IFNULL(a, 'NULL'), IFNULL(b, 'NULL') FROM dups ORDER BY a, b"),
            (Rows{{"NULL", "NULL"}, {"NULL", "x"}, {"NULL", "y"}, {"1", "NULL"}}));
  // After the save and its reload, the remaining (NULL, NULL) row comes first and is the one
  // deleted; (NULL, 'x') shares its NULL in column a and must stay.
  EXPECT_EQ(query->Delete(), Value(true));
  EXPECT_EQ(Admin("SELECT IFNULL(a, 'NULL'), IFNULL(b, 'NULL') FROM dups ORDER BY a, b"),
            (Rows{{"NULL", "x"}, {"NULL", "y"}, {"1", "NULL"}}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

// The row was deleted, or changed, by another session after the load: nothing matches, and the
// edit is reported instead of passing for done.
TEST_F(EditingTest, AnEditThatMeetsNoRowIsReported) {
  Admin("CREATE TABLE loose (a int, b varchar(5))");
  Admin("INSERT INTO loose VALUES (1, 'x'), (2, 'y')");
  const auto query = Open("SELECT * FROM loose ORDER BY a");
  // The query still holds 'x' as the loaded value. With no key its condition compares b too, so it
  // no longer meets the row that now holds 'w'.
  Admin("UPDATE loose SET b = 'w' WHERE a = 1");
  query->FieldPut("b", "q");
  query->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9028)});
  // Only the first character is compared, so blanks after it would make no difference.
  EXPECT_EQ(query->FieldGet("b").Text().substr(0, 1), "q");  // the edit is kept for another try
  Admin("DELETE FROM loose WHERE a = 1");
  EXPECT_EQ(query->Delete(), Value(false));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9028)});
  EXPECT_EQ(Admin("SELECT a, b FROM loose"), (Rows{{"2", "y"}}));

  // The same two checks on a table with a primary key, where the condition names the id and the
  // row is missing altogether.
  const auto people = Open("SELECT * FROM people ORDER BY id");
  Admin("DELETE FROM people WHERE id = 1");
  people->FieldPut("name", "Zed");
  people->Save();
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9028)});
  EXPECT_EQ(people->Delete(), Value(false));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9028)});
}

// Matched rows count, not changed ones: writing the value another session wrote meanwhile still
// met the row.
TEST_F(EditingTest, SaveOfTheValueAlreadyThereIsNoFailure) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  // The query loaded Ann, so putting Bea is a change for it and an UPDATE is sent, although the
  // row already holds Bea. By default MySQL counts only rows that really changed, here 0, and a
  // count of that kind would be taken for a row that was not met.
  Admin("UPDATE people SET name = 'Bea' WHERE id = 1");
  query->FieldPut("name", "Bea");
  EXPECT_EQ(WriteAndReload(query, [&] { query->Save(); }),
            Statements{"UPDATE people SET name='Bea' WHERE id=1"});
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

// One keyless table with every common column type: a row of lowest values, a row of highest
// values and a row of NULLs. Every value reads back exactly through FieldRaw and FieldIsNull;
// a save of another field, whose condition is built from all of them, meets exactly its row and
// leaves every value as it was.
class EveryType : public EditingTest {
 protected:
  static std::string EveryByte() {
    std::string bytes;
    // The counter is an int because a byte-sized one would wrap round before reaching 256 and the
    // loop would never end.
    for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
    return bytes;
  }
  static inline const std::string kAwkward =
      std::string("quote ' \" back\\slash NUL \0 CR\r LF\n 4-byte \xF0\x9F\x98\x80 end  ", 47);
  // The highest value of its column: 28 digits before the point and 10 after fill DECIMAL(38,10).
  // kDecimal65 below does the same for DECIMAL(65,30) with 35 and 30.
  static inline const std::string kDecimal38 = std::string(28, '9') + "." + std::string(10, '9');
  static inline const std::string kDecimal65 = std::string(35, '9') + "." + std::string(30, '9');
  // The marker is left out, so that saves which change only the marker leave the checksum as it
  // was. A column added to the table has to be added here too, or a change to it would go unseen.
  static inline const std::string kColumns =
      "ti, tu, bi, bu, d38, d65, f, db, b1, b64, en, st, dd, dt, ts, tm, yr, ch, vc, tx, bn, bl, "
      "js";

  void SetUp() override {
    EditingTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Admin(
        "CREATE TABLE every (mark INT, ti TINYINT, tu TINYINT UNSIGNED, bi BIGINT, "
        "bu BIGINT UNSIGNED, d38 DECIMAL(38,10), d65 DECIMAL(65,30), f FLOAT, db DOUBLE, "
        "b1 BIT(1), b64 BIT(64), en ENUM('a','it''s'), st SET('x','y','z'), dd DATE, "
        "dt DATETIME(6), ts TIMESTAMP NULL, tm TIME, yr YEAR, ch CHAR(10), vc VARCHAR(60), "
        "tx TEXT, bn BINARY(4), bl BLOB, js JSON)");
    // The row of lowest values. The binary ones are given in hex, so their zero bytes and quotes
    // need no escaping; X'61620000' is "ab" with two zero bytes, which fills BINARY(4) to its full
    // width.
    Admin("INSERT INTO every VALUES (1, -128, 0, -9223372036854775808, 0, -" + kDecimal38 + ", -" +
          kDecimal65 +
          ", -1.5, -1.7976931348623157e308, b'0', 0, 'a', '', '1000-01-01', "
          "'1000-01-01 00:00:00.000000', '1970-01-02 00:00:00', '-838:59:59', 1901, '', X'" +
          Hex(kAwkward) + "', '', X'61620000', X'" + Hex(EveryByte()) + "', '[]')");
    Admin("INSERT INTO every VALUES (2, 127, 255, 9223372036854775807, 18446744073709551615, " +
          kDecimal38 + ", " + kDecimal65 +
          ", 0.1, 2.2250738585072014e-308, b'1', 18446744073709551615, 'it''s', 'x,y,z', "
          "'9999-12-31', '9999-12-31 23:59:59.999999', '2038-01-18 00:00:00', '838:59:59', "
          "2155, 'it''s \\\\ x', ' lead', X'" +
          Hex(kAwkward) + "', X'00000000', '', '{\"a\": [1, \"x\\\\\"y\"]}')");
    // Only the marker is given, and the other columns have no default of their own, so they become
    // NULL.
    Admin("INSERT INTO every (mark) VALUES (3)");
  }

  // Every column but the marker, over all rows, as the server holds it.
  std::string Checksum() const {
    // Called before and after the saves, so the copy from the earlier call has to go first.
    Admin("DROP TABLE IF EXISTS snapshot");
    Admin("CREATE TABLE snapshot AS SELECT " + kColumns + " FROM every");
    const Rows sum = Admin("CHECKSUM TABLE snapshot");
    return sum.at(0).at(1);
  }
};

TEST_F(EveryType, ValuesReadExactlyAndSurviveASaveOfAnotherField) {
  const std::string before = Checksum();
  struct Case {
    const char* column;
    Value lowest;  // row 1; row 2 below; row 3 is NULL in every column
    Value highest;
  };
  // The expected values are built from text with Number::Parse where a C++ double or a signed
  // integer could not hold them exactly. Keep them in step with the two inserts in SetUp.
  const Case cases[] = {
      {"ti", -128, 127},
      {"tu", 0, 255},
      {"bi", Number::Parse("-9223372036854775808"), Number::Parse("9223372036854775807")},
      {"bu", 0, Number::Parse("18446744073709551615")},
      {"d38", Number::Parse("-" + kDecimal38), Number::Parse(kDecimal38)},
      {"d65", Number::Parse("-" + kDecimal65), Number::Parse(kDecimal65)},
      {"f", Number::Parse("-1.5"), Number::Parse("0.1")},
      {"db", Number::Parse("-1.7976931348623157e308"), Number::Parse("2.2250738585072014e-308")},
      {"b1", false, true},
      {"b64", 0, Number::Parse("18446744073709551615")},
      {"en", "a", "it's"},
      {"st", "", "x,y,z"},
      {"dd", Date::FromYmd(1000, 1, 1), Date::FromYmd(9999, 12, 31)},
      {"dt", "1000-01-01 00:00:00.000000", "9999-12-31 23:59:59.999999"},
      {"ts", "1970-01-02 00:00:00", "2038-01-18 00:00:00"},
      {"tm", "-838:59:59", "838:59:59"},
      {"yr", 1901, 2155},
      {"ch", "", "it's \\ x"},
      {"vc", kAwkward, " lead"},
      {"tx", "", kAwkward},
      {"bn", std::string("ab\0\0", 4), std::string(4, '\0')},
      {"bl", EveryByte(), ""},
      {"js", "[]", "{\"a\": [1, \"x\\\"y\"]}"},
  };
  const auto query = Open("SELECT * FROM every ORDER BY mark");
  ASSERT_EQ(query->RecCount(), Value(3));
  for (int record = 1; record <= 3; ++record) {
    query->GoTo(record);
    for (const Case& c : cases) {
      const std::string where = std::string(c.column) + ", row " + std::to_string(record);
      const Value expected = record == 1 ? c.lowest : record == 2 ? c.highest : Value::Null();
      const Value raw = query->FieldRaw(c.column);
      EXPECT_EQ(query->FieldIsNull(c.column), Value(record == 3)) << where;
      EXPECT_EQ(raw.IsNull(), record == 3) << where;
      // The type is checked apart from the value, so that a number which arrives as text is named
      // as such in the failure.
      EXPECT_EQ(raw.Type(), expected.Type()) << where;
      EXPECT_TRUE(raw == expected) << where << ": " << ::testing::PrintToString(raw);
      // Numbers must also agree digit by digit, which matters most for the long decimals, where a
      // rounded value could look almost right.
      if (expected.IsNumber()) {
        EXPECT_EQ(raw.Num().Digits(), expected.Num().Digits()) << where;
      }
    }
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});

  query->GoTop();
  for (int record = 1; record <= 3; ++record) {
    // The row of the lowest mark not yet saved comes first.
    ASSERT_EQ(query->FieldGet("mark"), Value(record));
    // Adding 10 moves the saved row behind the unsaved ones: the markers go from 1, 2, 3 to 2, 3,
    // 11, then 3, 11, 12, and end as 11, 12, 13. The reload after each save thus brings up the
    // next row to edit.
    query->FieldPut("mark", record + 10);
    query->Save();
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << "row " << record;
  }
  EXPECT_EQ(Admin("SELECT mark FROM every ORDER BY mark"), (Rows{{"11"}, {"12"}, {"13"}}));
  EXPECT_EQ(Checksum(), before);
  // Each row deleted by its own condition: exactly one row each time.
  for (int left = 3; left > 0; --left) {
    // Each delete reloads the query as well, so the next remaining row becomes current without a
    // move.
    EXPECT_EQ(query->Delete(), Value(true)) << left;
    EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM every"), std::to_string(left - 1));
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(EditingTest, IsEqualComparesCurrentAndLoadedValues) {
  const auto query = Open("SELECT * FROM people ORDER BY id");
  EXPECT_EQ(query->IsEqual("name"), Value(true));
  query->FieldPut("name", "Zed");
  // The comparison is made per field against the loaded value: the edit makes name differ, while
  // age in the same record still counts as equal.
  EXPECT_EQ(query->IsEqual("name"), Value(false));
  EXPECT_EQ(query->IsEqual("age"), Value(true));
  // An unknown field name throws instead of returning false, so a misspelt name cannot pass for a
  // changed field.
  EXPECT_THROW(query->IsEqual("missing"), Error);
}

}  // namespace
}  // namespace kestrin::testing
