// Row statements of the server object against the real server: the statements as received, then
// the rows they wrote or the values they read.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/connected_server.hpp"

namespace kestrin::testing {
namespace {

using Statements = std::vector<std::string>;

class RowsTest : public ConnectedServer {};

// Text is trimmed before it is quoted, a logical goes as 1 and a date as quoted year-month-day: "
// Bob ", true and the 1st of May 1990 arrive as 'Bob', 1 and '1990-05-01'. The columns keep the
// caller's order, not the table's.
TEST_F(RowsTest, InsertWritesOneRow) {
  Admin("CREATE TABLE clients (name varchar(20), credit int, born date, vip tinyint(1))");
  Value result;
  // Comparing the whole list rather than searching it also shows that the call sent nothing
  // besides its INSERT.
  EXPECT_EQ(Sent([&] {
              result = server_->Insert("clients", Value::MakeArray({"name", "credit"}),
                                       Value::MakeArray({"Ann", 1500}));
            }),
            Statements{"INSERT INTO clients SET name = 'Ann',credit = 1500"});
  EXPECT_TRUE(result.AsBool());
  EXPECT_EQ(
      Sent([&] {
        result = server_->Insert("clients", Value::MakeArray({"name", "born", "vip", "credit"}),
                                 Value::MakeArray({" Bob ", Date::FromYmd(1990, 5, 1), true, 20}));
      }),
      Statements{"INSERT INTO clients SET name = 'Bob',born = '1990-05-01',vip = 1,credit = 20"});
  EXPECT_TRUE(result.AsBool());
  // Ann's row named neither born nor vip, so both are NULL, which Admin gives as empty text.
  EXPECT_EQ(Admin("SELECT name, credit, born, vip FROM clients ORDER BY name"),
            (Rows{{"Ann", "1500", "", ""}, {"Bob", "20", "1990-05-01", "1"}}));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

// Insert gives 9007 only when both lists are empty, while Update gives it as soon as either is.
// The table name comes next (9008), then the lengths of the lists (9009). So no columns with one
// value is 9009 for Insert but 9007 for Update.
TEST_F(RowsTest, InsertAndUpdateCheckTheirArgumentsInOrder) {
  Admin("CREATE TABLE t (a int, b int)");
  const Value none = Value::MakeArray();
  const Value one_column = Value::MakeArray({"a"});
  const Value one_value = Value::MakeArray({1});
  struct Case {
    std::string name;
    std::function<Value()> call;
    std::int64_t code;
  };
  const std::vector<Case> cases = {
      {"insert, both lists empty", [&] { return server_->Insert("t", none, none); }, 9007},
      {"insert, both lists undefined", [&] { return server_->Insert("t"); }, 9007},
      {"insert, no table and no lists", [&] { return server_->Insert("", none, none); }, 9007},
      {"insert, no table", [&] { return server_->Insert(" ", one_column, one_value); }, 9008},
      {"insert, no table and lists that differ",
       [&] { return server_->Insert("", one_column, none); }, 9008},
      {"insert, no columns but a value", [&] { return server_->Insert("t", none, one_value); },
       9009},
      {"insert, more columns than values",
       [&] {
         return server_->Insert("t", Value::MakeArray({"a", "b"}), one_value);
       },
       9009},
      {"update, no columns but a value", [&] { return server_->Update("t", none, one_value); },
       9007},
      {"update, a column but no value", [&] { return server_->Update("t", one_column); }, 9007},
      {"update, no table", [&] { return server_->Update(Value{}, one_column, one_value); }, 9008},
      {"update, more columns than values",
       [&] {
         return server_->Update("t", Value::MakeArray({"a", "b"}), one_value);
       },
       9009},
      {"update, adding to a column the table lacks",
       [&] {
         // The table has column a but not c, and the whole call is refused: no UPDATE goes out for
         // the half that would have worked.
         return server_->Update(
             "t", Value::MakeArray({"a", "c"}),
             Value::MakeArray({Value::MakeArray({1, true}), Value::MakeArray({2, true})}));
       },
       9010},
      {"insert of a NaN",
       [&] {
         // SQL has no literal for a NaN or an infinity, so such a number has to be stopped before
         // a statement is composed.
         return server_->Insert(
             "t", one_column, Value::MakeArray({Value(std::numeric_limits<double>::quiet_NaN())}));
       },
       9029},
      {"update adding an infinity",
       [&] {
         // The infinity sits inside a value-and-flag pair, so this case shows that the number
         // check also looks into pairs.
         return server_->Update("t", one_column,
                                Value::MakeArray({Value::MakeArray(
                                    {Value(std::numeric_limits<double>::infinity()), true})}));
       },
       9029},
  };
  // Each case must send nothing, return false and report exactly one error. Taking the errors in
  // every round keeps one case's error out of the next case's list.
  for (const Case& c : cases) {
    Value result;
    EXPECT_EQ(Sent([&] { result = c.call(); }), Statements{}) << c.name;
    EXPECT_EQ(result, Value(false)) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(c.code)}) << c.name;
  }
}

// The cases run in order on the same two rows, and the SELECT at the end reads their combined
// effect. Adding, removing or reordering a case changes the rows expected there.
TEST_F(RowsTest, UpdateSetsAddsAndAppends) {
  Admin("CREATE TABLE stock (id int, qty int, note text, code char(10), price decimal(6,2))");
  Admin("INSERT INTO stock VALUES (7, 10, 'new', '12', 1), (8, 20, 'old', '20', 2)");
  struct Case {
    std::string name;
    std::function<Value()> call;
    std::string statement;
  };
  const std::vector<Case> cases = {
      {"a number with every decimal, every row",
       [&] {
         // Parsing the number from text keeps its trailing zero, so the statement says 9.90 and
         // not 9.9. Without a condition the update reaches both rows.
         return server_->Update("stock", Value::MakeArray({"price"}),
                                Value::MakeArray({Number::Parse("9.90")}));
       },
       "UPDATE stock SET price = 9.90"},
      {"a text with a quote, WHERE of blanks",
       [&] {
         // A condition of blanks counts as none: no WHERE is written, and the update again reaches
         // both rows. The quote is escaped with one backslash, which the expected C++ literal has
         // to double.
         return server_->Update("stock", Value::MakeArray({"note"}), Value::MakeArray({"it's"}),
                                "   ");
       },
       "UPDATE stock SET note = 'it\\'s'"},
      {"adding to a number and appending to a text",
       [&] {
         // A pair whose second element is true adds to the column instead of replacing it. The
         // number 5 gives qty + 5, while the text gives a CONCAT, since + would make the server
         // treat both texts as numbers.
         return server_->Update(
             "stock", Value::MakeArray({"qty", "note"}),
             Value::MakeArray({Value::MakeArray({5, true}), Value::MakeArray({"done", true})}),
             "id = 7");
       },
       "UPDATE stock SET qty = qty + 5,note = CONCAT(note, 'done') WHERE id = 7"},
      {"adding to a character column",
       [&] {
         // The type of the value picks the form here, not that of the column: 3 is a number, so +
         // is used although code is a char column. The server converts '12' and stores 15.
         return server_->Update("stock", Value::MakeArray({"code"}),
                                Value::MakeArray({Value::MakeArray({3, true})}), "id = 7");
       },
       "UPDATE stock SET code = code + 3 WHERE id = 7"},
      {"a pair without the add flag",
       [&] {
         // With false as its second element the pair is a plain assignment of its first element.
         return server_->Update("stock", Value::MakeArray({"qty"}),
                                Value::MakeArray({Value::MakeArray({1, false})}), "id = 8");
       },
       "UPDATE stock SET qty = 1 WHERE id = 8"},
  };
  for (const Case& c : cases) {
    Value result;
    EXPECT_EQ(Sent([&] { result = c.call(); }), Statements{c.statement}) << c.name;
    EXPECT_TRUE(result.AsBool()) << c.name;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << c.name;
  }
  // Row 7 has qty 10 + 5 = 15, the note it's followed by done, and code 12 + 3 = 15. Row 8 took
  // only the updates without a condition and then qty = 1, so its code is still 20.
  EXPECT_EQ(Admin("SELECT id, qty, note, code, price FROM stock ORDER BY id"),
            (Rows{{"7", "15", "it'sdone", "15", "9.90"}, {"8", "1", "it's", "20", "9.90"}}));
}

TEST_F(RowsTest, InsertAndUpdateStoreAwkwardTextsUnchanged) {
  Admin("CREATE TABLE texts (id int, t varchar(40))");
  int id = 0;
  for (const auto& [name, text] : AwkwardTexts()) {
    // Raised before its first use, so every text gets a row of its own, starting with id 1, and
    // the conditions below match just that row.
    ++id;
    EXPECT_TRUE(
        server_->Insert("texts", Value::MakeArray({"id", "t"}), Value::MakeArray({id, Value(text)}))
            .AsBool())
        << name;
    // Hex digits show a difference in any byte, and reading them back needs no quoting or
    // unescaping that could hide one.
    EXPECT_EQ(AdminValue("SELECT HEX(t) FROM texts WHERE id = " + std::to_string(id)), Hex(text))
        << "insert, " << name;
    // Adds a quote and a single backslash at the very end. A last backslash left unescaped would
    // swallow the closing quote of the literal and break the statement.
    const std::string changed = text + "'\\";
    EXPECT_TRUE(server_
                    ->Update("texts", Value::MakeArray({"t"}), Value::MakeArray({Value(changed)}),
                             "id = " + std::to_string(id))
                    .AsBool())
        << name;
    EXPECT_EQ(AdminValue("SELECT HEX(t) FROM texts WHERE id = " + std::to_string(id)), Hex(changed))
        << "update, " << name;
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

// Strict mode (the server's default for InnoDB tables) refuses '' for a temporal column (1292): a
// blank value is NULL where the column allows it and the column's default otherwise. NULL itself is
// written as NULL.
TEST_F(RowsTest, BlankTemporalValuesAreNullOrTheDefault) {
  // The columns nd and nt refuse NULL and have defaults, while the other temporal columns allow
  // NULL. The timestamp says NULL outright because a server may otherwise make such a column NOT
  // NULL. The varchar is there for contrast: a blank text stays a blank text.
  Admin(
      "CREATE TABLE times (id int, d date, dt datetime(6), ts timestamp NULL, t time, "
      "nd date NOT NULL DEFAULT '2000-01-01', nt time NOT NULL DEFAULT '01:02:03', note "
      "varchar(5))");
  const auto columns = Value::MakeArray({"id", "d", "dt", "ts", "t", "nd", "nt", "note"});
  // The two date columns get an empty Date, the other columns the blank text under test, so both
  // kinds of blank value are covered.
  const auto row = [](int id, Value blank) {
    return Value::MakeArray({id, Date(), blank, blank, blank, Date(), blank, blank});
  };
  // Admin gives NULL as empty text, so IFNULL spells it out; otherwise a NULL note and a blank one
  // would look the same.
  const auto as_read =
      "SELECT id, IFNULL(d, 'NULL'), IFNULL(dt, 'NULL'), IFNULL(ts, 'NULL'), "
      "IFNULL(t, 'NULL'), nd, nt, IFNULL(note, 'NULL') FROM times ORDER BY id";
  EXPECT_EQ(server_->Insert("times", columns, row(1, "")), Value(true));
  EXPECT_EQ(server_->Insert("times", columns, row(2, "  ")), Value(true));
  // This row leaves out the temporal columns, so the server fills them itself. The rows above must
  // come out with the same temporal values.
  EXPECT_EQ(server_->Insert("times", Value::MakeArray({"id", "note"}),
                            Value::MakeArray({3, Value::Null()})),
            Value(true));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(Admin(as_read),
            (Rows{{"1", "NULL", "NULL", "NULL", "NULL", "2000-01-01", "01:02:03", ""},
                  {"2", "NULL", "NULL", "NULL", "NULL", "2000-01-01", "01:02:03", ""},
                  {"3", "NULL", "NULL", "NULL", "NULL", "2000-01-01", "01:02:03", "NULL"}}));

  // Real values go in first. The row already holds NULLs and defaults, so without this step an
  // update that changed nothing would pass.
  Admin(
      "UPDATE times SET d = '2024-01-02', dt = '2024-01-02 03:04:05', nd = '2024-01-02', nt = "
      "'23:00:00'");
  EXPECT_EQ(server_->Update("times", Value::MakeArray({"d", "dt", "nd", "nt", "note"}),
                            Value::MakeArray({Date(), "", Date(), " ", Value::Null()}), "id = 1"),
            Value(true));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  // Index 0 is the row with id 1, thanks to the ORDER BY. Its ts and t were not part of the update
  // and are still NULL from the insert.
  EXPECT_EQ(Admin(as_read)[0],
            (Row{"1", "NULL", "NULL", "NULL", "NULL", "2000-01-01", "01:02:03", "NULL"}));
}

TEST_F(RowsTest, GetRowsFromTableCountsThroughATemporaryQuery) {
  Admin("CREATE TABLE clients (n int)");
  Admin("INSERT INTO clients VALUES (1), (2), (3)");
  // The counter belongs to the class and may already have been raised by other queries, so only
  // its difference is checked.
  const std::int64_t ids_before = TKestrinSrv::nQueryId.AsInt();
  Value count;
  EXPECT_EQ(Sent([&] { count = server_->GetRowsFromTable(" clients"); }),
            Statements{"SELECT COUNT(*) FROM clients"});
  EXPECT_EQ(count, Value(3));
  EXPECT_EQ(TKestrinSrv::nQueryId.AsInt(), ids_before + 1);
  // The count took one query id, yet no query is left in the server's list: the temporary one was
  // taken out again.
  EXPECT_EQ(server_->aQueries.Len(), 0u);
}

// Every member of a query object, shown as text, so that a change to any of them shows.
std::string Members(const TKestrinQry& query) {
  // The lambda calls itself for nested values, which needs a named std::function captured by
  // reference; an auto variable could not be used in its own initializer.
  std::function<std::string(const Value&)> show = [&](const Value& value) -> std::string {
    if (value.IsArray()) {
      std::string text = "{";
      for (const Value& element : value.Elements()) text += show(element) + "|";
      return text + "}";
    }
    if (value.IsHash()) {
      std::string text = "[";
      for (const auto& [key, element] : value.Map()) text += key + "=" + show(element) + "|";
      return text + "]";
    }
    if (value.IsText()) return std::string("'").append(value.View()).append("'");
    if (value.IsNumber()) return value.Num().Digits();
    if (value.IsLogical()) return value.AsBool() ? "T" : "F";
    // Types not handled above appear only as their one-letter type code, so a change inside such a
    // value would not show.
    return std::string(1, value.Type());
  };
  std::string text;
  // The list is kept by hand: a member added to the query class goes unchecked until it is added
  // here too.
  for (const Value* member :
       {&query.aColumns,  &query.aTables,     &query.aRow,         &query.aStructure,
        &query.cQuery,    &query.cWhere,      &query.cGroup,       &query.cHaving,
        &query.cOrder,    &query.cLimit,      &query.cExt,         &query.hOldRow,
        &query.hResult,   &query.hRow,        &query.lBof,         &query.lEof,
        &query.lAppend,   &query.lPagination, &query.nFCount,      &query.nRecCount,
        &query.nRecNo,    &query.nQryId,      &query.nCurrentPage, &query.nTotalRows,
        &query.nPageStep, &query.nMaxPages,   &query.nCurrentLimit}) {
    text += show(*member) + ";";
  }
  return text;
}

TEST_F(RowsTest, GetRowsFromQryCountsAQuerysRowsAndLeavesItAsItWas) {
  Admin("CREATE TABLE orders (id int, total int)");
  Admin("INSERT INTO orders VALUES (1, 50), (2, 150), (3, 250), (4, 350)");
  const std::shared_ptr<TKestrinQry> query =
      server_->Query("SELECT id, total FROM orders WHERE total > 100 ORDER BY id DESC");
  // The limit and the move to the second row give the query a state of its own, which the count
  // must neither use nor reset. The snapshot is taken after both.
  query->cLimit = "0,20";
  query->GoTo(2);
  const std::string before = Members(*query);
  Value count;
  // The column list is replaced by count(*) and the rest of the statement is kept. The limit set
  // on the object does not appear, so all three totals above 100 are counted.
  EXPECT_EQ(Sent([&] { count = server_->GetRowsFromQry(query); }),
            Statements{"SELECT count(*) FROM orders WHERE total > 100 ORDER BY id DESC"});
  EXPECT_EQ(count, Value(3));
  EXPECT_EQ(Members(*query), before);
  EXPECT_EQ(server_->aQueries.Len(), 1u);
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});

  // An undefined value, an object of another class and a text all give 0 and error 9019, with
  // nothing sent.
  for (const Value& not_a_query : {Value{}, Value(server_), Value("orders")}) {
    EXPECT_EQ(Sent([&] { EXPECT_EQ(server_->GetRowsFromQry(not_a_query), Value(0)); }),
              Statements{});
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9019)});
  }
  query->End();
}

// A statement whose rows are groups, distinct values or one aggregate row is counted as the rows
// it gives, not as the rows of its tables.
TEST_F(RowsTest, GetRowsFromQryCountsTheRowsOfGroupedAndDistinctStatements) {
  // Seven rows with five different values of a and six different pairs, as (5, 2) occurs twice.
  // Only 1 and 5 occur more than once in a, which gives the HAVING case its 2, and three rows have
  // b = 2.
  Admin("CREATE TABLE grp (a int, b int)");
  Admin("INSERT INTO grp VALUES (1, 1), (1, 2), (2, 1), (3, 1), (4, 1), (5, 2), (5, 2)");
  // A LIMIT in the statement does not lower the count: the grouped case with LIMIT 2 still gives 5
  // and the plain one 7. The lower-case distinct and the mixed-case Sum show that case does not
  // matter in recognizing them.
  struct Case {
    const char* statement;
    std::int64_t rows;
  } const cases[] = {
      {"SELECT a, count(*) FROM grp GROUP BY a", 5},
      {"SELECT count(*) FROM grp GROUP BY a LIMIT 2", 5},
      {"SELECT a FROM grp GROUP BY a HAVING count(*) > 1", 2},
      {"SELECT DISTINCT a FROM grp", 5},
      {"SELECT distinct a, b FROM grp ORDER BY a", 6},
      {"SELECT count(*) FROM grp", 1},
      {"SELECT MAX(b), Sum(a) FROM grp WHERE a > 1", 1},
      {"SELECT a, b FROM grp WHERE b = 2", 3},
      {"SELECT a, b FROM grp LIMIT 2", 7},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<TKestrinQry> query = server_->Query(c.statement);
    EXPECT_EQ(server_->GetRowsFromQry(query), Value(c.rows)) << c.statement;
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << c.statement;
    query->End();
  }
}

TEST_F(RowsTest, LastDownDataReadsTheGreatestValueOrTheDefault) {
  Admin("CREATE TABLE orders (id int)");
  Admin("CREATE TABLE empty_orders (id int)");
  // The greatest id is neither the first nor the last one inserted, so the order of insertion
  // cannot give the right answer by chance.
  Admin("INSERT INTO orders VALUES (3), (9), (4)");
  Value last;
  // The column name is folded to lower case in the select list but goes into ORDER BY as given.
  EXPECT_EQ(Sent([&] { last = server_->LastDownData("orders", "Id"); }),
            Statements{"SELECT id FROM orders ORDER BY Id DESC LIMIT 1"});
  EXPECT_EQ(last, Value(9));
  EXPECT_EQ(server_->LastDownData("empty_orders", "id", "none"), Value("none"));
  // Without a column or a table the caller's default comes back, nothing is sent and, as the last
  // check shows, no error is reported.
  EXPECT_EQ(Sent([&] { EXPECT_EQ(server_->LastDownData("orders", "", -1), Value(-1)); }),
            Statements{});
  EXPECT_EQ(Sent([&] { EXPECT_EQ(server_->LastDownData(Value{}, "id", -1), Value(-1)); }),
            Statements{});
  EXPECT_EQ(server_->aQueries.Len(), 0u);
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

}  // namespace
}  // namespace kestrin::testing
