// Paging, filters, refresh and seek of the query object, checked on the statements the test
// server received and on the rows the object then holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/connected_server.hpp"

namespace kestrin {
namespace {

using Statements = std::vector<std::string>;

// Common base of the fixtures below. Their tests compare the exact text of the statements the
// server received, collected by Sent, with the members and rows the object then holds.
class QueryTest : public testing::ConnectedServer {
 protected:
  // The check here does not stop the test, so a statement that fails is named in the output but
  // the pointer is returned as it came.
  std::shared_ptr<TKestrinQry> Open(const std::string& sql) {
    std::shared_ptr<TKestrinQry> query = server_->Query(sql);
    EXPECT_TRUE(TakeErrors().empty()) << sql;
    return query;
  }
};

// Tables t0, t25 and t30 hold the numbers 1 to 0, 25 and 30 in column n.
class Paging : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // A return from the base SetUp does not end this one, so a skip or failure there has to be
    // checked before tables are made.
    if (HasFatalFailure() || IsSkipped()) return;
    // The seq_1_to_N tables come from MariaDB's sequence engine. It counts down when the end is
    // below the start, so seq_1_to_0 would not be empty, and t0 is left without an insert.
    for (const int rows : {0, 25, 30}) {
      const std::string table = std::string("t").append(std::to_string(rows));
      Admin("CREATE TABLE " + table + " (n INT)");
      if (rows > 0)
        Admin("INSERT INTO " + table + " SELECT seq FROM seq_1_to_" + std::to_string(rows));
    }
  }
};

// Runs whole sequences on one object, because a page move depends on the offset the previous one
// left behind.
TEST_F(Paging, PageSequencesSendTheCountAndThePage) {
  enum class Move { kSetPages, kNextPage, kPrevPage };
  struct Step {
    Move move;
    Value argument;  // step or pages to move; undefined for the default
    // Counts from 0, as in LIMIT, so the first row held has n equal to offset + 1.
    std::int64_t offset;
    std::int64_t count;
    std::int64_t page;
  };
  struct Sequence {
    const char* name;
    int rows;
    // Rows divided by the page size, rounded up: 25 rows at 10 make 3 pages, 30 rows at 7 make 5,
    // and no rows make 0.
    std::int64_t max_pages;
    std::vector<Step> steps;
  };
  using M = Move;
  // The last page starts at rows minus page size so that it is full: 25 rows at 10 end at offset
  // 15, not 20. Moving back subtracts from that offset, giving 5 and then 0 instead of -5. With no
  // rows NextPage lands on page 0, the page count, and PrevPage on page 1.
  const Sequence sequences[] = {
      {.name = "25 rows, 10 per page",
       .rows = 25,
       .max_pages = 3,
       .steps = {{M::kSetPages, 10, 0, 10, 1},
                 {M::kNextPage, {}, 10, 10, 2},
                 {M::kNextPage, {}, 15, 10, 3},
                 {M::kPrevPage, {}, 5, 10, 2},
                 {M::kPrevPage, {}, 0, 10, 1},
                 {M::kPrevPage, {}, 0, 10, 1}}},
      {.name = "30 rows: two pages forward reach 20,10",
       .rows = 30,
       .max_pages = 3,
       .steps = {{M::kSetPages, 10, 0, 10, 1},
                 {M::kNextPage, {}, 10, 10, 2},
                 {M::kNextPage, {}, 20, 10, 3},
                 {M::kNextPage, {}, 20, 10, 3}}},
      {.name = "5 pages forward from page 1 of 3 go to the last page",
       .rows = 30,
       .max_pages = 3,
       .steps = {{M::kSetPages, 10, 0, 10, 1}, {M::kNextPage, 5, 20, 10, 3}}},
      {.name = "5 pages back from page 2 go to the first page",
       .rows = 30,
       .max_pages = 3,
       .steps = {{M::kSetPages, 10, 0, 10, 1},
                 {M::kNextPage, {}, 10, 10, 2},
                 {M::kPrevPage, 5, 0, 10, 1}}},
      {.name = "moves of several pages; the last page overlaps the one before",
       .rows = 30,
       .max_pages = 5,
       .steps = {{M::kSetPages, 7, 0, 7, 1},
                 {M::kNextPage, 2, 14, 7, 3},
                 {M::kPrevPage, 1, 7, 7, 2},
                 {M::kNextPage, 2, 21, 7, 4},
                 {M::kNextPage, {}, 23, 7, 5}}},
      {.name = "no rows",
       .rows = 0,
       .max_pages = 0,
       .steps = {{M::kSetPages, 10, 0, 10, 1},
                 {M::kNextPage, {}, 0, 10, 0},
                 {M::kPrevPage, {}, 0, 10, 1}}},
      {.name = "fewer rows than a page",
       .rows = 25,
       .max_pages = 1,
       .steps = {{M::kSetPages, 30, 0, 30, 1}, {M::kNextPage, {}, 0, 30, 1}}},
      {.name = "default step",
       .rows = 25,
       .max_pages = 1,
       .steps = {{M::kSetPages, {}, 0, 100, 1}}},
      {.name = "a step of 0 is the default step",
       .rows = 25,
       .max_pages = 1,
       .steps = {{M::kSetPages, 0, 0, 100, 1}}},
      {.name = "a negative step is the default step",
       .rows = 25,
       .max_pages = 1,
       .steps = {{M::kSetPages, -5, 0, 100, 1}}},
  };

  for (const Sequence& sequence : sequences) {
    const std::string table = std::string("t").append(std::to_string(sequence.rows));
    const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM " + table + " ORDER BY n");
    // Stops the test here if the query could not be opened, since the steps below use the pointer.
    ASSERT_TRUE(query);
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      const Step& step = sequence.steps[i];
      const std::string where = std::string(sequence.name) + ", step " + std::to_string(i + 1);
      query->GoTo(3);  // every read must go back to record 1
      const Statements sent = Sent([&] {
        switch (step.move) {
          case M::kSetPages:
            query->SetPages(step.argument);
            break;
          case M::kNextPage:
            query->NextPage(step.argument);
            break;
          case M::kPrevPage:
            query->PrevPage(step.argument);
            break;
        }
      });
      const std::string window = std::to_string(step.offset) + "," + std::to_string(step.count);
      // Every step counts before it reads, because the last offset depends on the number of rows.
      // The count keeps the ORDER BY but has no LIMIT, or it would count within the current page.
      EXPECT_EQ(sent, (Statements{"SELECT count(*) FROM " + table + " ORDER BY n",
                                  "SELECT n FROM " + table + " ORDER BY n LIMIT " + window}))
          << where;
      EXPECT_EQ(query->cLimit.Text(), window) << where;
      EXPECT_EQ(query->nCurrentLimit.AsInt(), step.offset) << where;
      EXPECT_EQ(query->nCurrentPage.AsInt(), step.page) << where;
      EXPECT_EQ(query->nPageStep.AsInt(), step.count) << where;
      EXPECT_EQ(query->nTotalRows.AsInt(), sequence.rows) << where;
      EXPECT_EQ(query->nMaxPages.AsInt(), sequence.max_pages) << where;
      EXPECT_TRUE(query->lPagination.AsBool()) << where;
      // The rows left after the offset, held between 0 and the page size: 25 rows at offset 15
      // leave 10, 25 rows with the default step of 100 leave 25, and t0 leaves 0.
      const std::int64_t held =
          std::clamp<std::int64_t>(sequence.rows - step.offset, 0, step.count);
      EXPECT_EQ(query->RecCount().AsInt(), held) << where;
      EXPECT_EQ(query->RecNo().AsInt(), 1) << where;
      // Table t0 has no row to look at; elsewhere this shows that the rows were read again and not
      // just counted.
      if (held > 0) {
        EXPECT_EQ(query->FieldGet("n").AsInt(), step.offset + 1) << where;
      }
    }
    query->End();
  }
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Paging, WithoutRefreshOnlyThePageMembersAndTheStatementChange) {
  const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM t25 ORDER BY n");
  int calls = 0;
  query->bOnChangePage = Value::Callback([&](const std::vector<Value>&) {
    ++calls;
    return Value{};
  });
  query->SetPages(10);
  query->GoTo(4);

  // The count is sent even without a refresh, since it decides how far the offset may go. Only the
  // read of the page is left out.
  EXPECT_EQ(Sent([&] { query->NextPage(1, false); }),
            Statements{"SELECT count(*) FROM t25 ORDER BY n"});
  EXPECT_EQ(query->cLimit.Text(), "10,10");
  EXPECT_EQ(query->cQuery.Text(), "SELECT n FROM t25 ORDER BY n LIMIT 10,10");
  EXPECT_EQ(query->nCurrentPage.AsInt(), 2);
  EXPECT_EQ(query->RecNo().AsInt(), 4);
  EXPECT_EQ(query->FieldGet("n").AsInt(), 4) << "the rows of page 1 are still held";
  EXPECT_EQ(Sent([&] { query->PrevPage(1, false); }),
            Statements{"SELECT count(*) FROM t25 ORDER BY n"});
  EXPECT_EQ(query->cLimit.Text(), "0,10");
  // Neither SetPages nor a move without refresh runs the callback, because no change of page was
  // read.
  EXPECT_EQ(calls, 0);

  // Two pages on from page 1 would be offset 20, but 25 rows in pages of 10 allow 15 at most.
  // Refresh then sends the statement already prepared, with no new count.
  query->NextPage(2, false);
  EXPECT_EQ(Sent([&] { query->Refresh(); }),
            Statements{"SELECT n FROM t25 ORDER BY n LIMIT 15,10"});
  EXPECT_EQ(query->FieldGet("n").AsInt(), 16);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Paging, OnChangePageRunsAfterTheNewPageIsRead) {
  const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM t25 ORDER BY n");
  std::vector<std::string> calls;  // the argument and the first value held at the call
  // The query is captured by reference. A shared_ptr copied into a callback that the object itself
  // holds would keep the object alive for good.
  query->bOnChangePage = Value::Callback([&](const std::vector<Value>& args) {
    EXPECT_EQ(args.size(), 1u);
    calls.push_back(std::string(args.at(0).AsBool() ? "true" : "false") + " at " +
                    std::to_string(query->FieldGet("n").AsInt()));
    return Value{};
  });
  query->SetPages(10);
  query->NextPage();
  query->NextPage();
  query->PrevPage();
  // SetPages leaves no entry. The argument is false for a move forward and true for a move back,
  // and the values 11, 16 and 6 follow from the offsets 10, 15 and 5.
  EXPECT_EQ(calls, (std::vector<std::string>{"false at 11", "false at 16", "true at 6"}));
}

TEST_F(Paging, PageMovesWithoutPagingDoNothing) {
  // A LIMIT written by the caller does not turn paging on. Until SetPages is called there is no
  // current page, so a move sends nothing and leaves limit and pointer alone.
  const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM t25 ORDER BY n LIMIT 5,10");
  query->GoTo(2);
  EXPECT_TRUE(Sent([&] {
                query->NextPage();
                query->PrevPage(3);
              }).empty());
  EXPECT_EQ(query->cLimit.Text(), "5,10");
  EXPECT_EQ(query->RecNo().AsInt(), 2);
  EXPECT_TRUE(query->nCurrentPage.IsUndefined());
}

TEST_F(Paging, OtherClausesLeaveThePageAlone) {
  const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM t25 ORDER BY n");
  query->SetPages(10);
  query->NextPage();
  // A new condition keeps the window 10,10 and sends no count, so the page members describe the
  // old total until the next move.
  EXPECT_EQ(Sent([&] { query->SetWhere("n > 3"); }),
            Statements{"SELECT n FROM t25 WHERE n > 3 ORDER BY n LIMIT 10,10"});
  EXPECT_EQ(query->nCurrentPage.AsInt(), 2);
  EXPECT_EQ(query->nCurrentLimit.AsInt(), 10);
  // The condition leaves 4 to 25, and skipping ten of these gives 14.
  EXPECT_EQ(query->FieldGet("n").AsInt(), 14);
  // The next move counts again, under the new condition (22 rows: 3 pages).
  query->NextPage();
  EXPECT_EQ(query->nTotalRows.AsInt(), 22);
  // With 22 rows the last full page starts at 12, so the move from offset 10 stops there and not
  // at 20.
  EXPECT_EQ(query->cLimit.Text(), "12,10");
  EXPECT_TRUE(TakeErrors().empty());
}

// Works on the tables of Paging; a name of its own groups the tests on clauses.
class Filters : public Paging {};

TEST_F(Filters, EachSetterReplacesItsClauseAndReadsAgain) {
  using Setter = Value (TKestrinQry::*)(Value, Value);
  struct Case {
    const char* name;
    // The setters share one signature, so a table can call them through a member pointer. The
    // second argument tells whether to read again, and leaving it undefined reads.
    Setter setter;
    Value value;
    Value previous;
    const char* statement;
    std::int64_t count;
    std::int64_t first;
  };
  // The starting statement has the values 20 to 25 and skips two, so it holds 22, 23 and 24. In
  // descending order the same window starts at 23, and with HAVING n > 22 the values 23 to 25
  // remain, of which only 25 is left. An undefined value removes a condition but keeps a limit,
  // and a limit that is neither number nor text is ignored.
  const Case cases[] = {
      {.name = "SetWhere(NIL) removes the condition",
       .setter = &TKestrinQry::SetWhere,
       .value = {},
       .previous = "n > 19",
       .statement = "SELECT n FROM t25 ORDER BY n LIMIT 2,3",
       .count = 3,
       .first = 3},
      {.name = "SetWhere with a text",
       .setter = &TKestrinQry::SetWhere,
       .value = "n < 10",
       .previous = "n > 19",
       .statement = "SELECT n FROM t25 WHERE n < 10 ORDER BY n LIMIT 2,3",
       .count = 3,
       .first = 3},
      {.name = "SetLimit(NIL) keeps the limit",
       .setter = &TKestrinQry::SetLimit,
       .value = {},
       .previous = "2,3",
       .statement = "SELECT n FROM t25 WHERE n > 19 ORDER BY n LIMIT 2,3",
       .count = 3,
       .first = 22},
      {.name = "SetLimit with a number",
       .setter = &TKestrinQry::SetLimit,
       .value = 50,
       .previous = "2,3",
       .statement = "SELECT n FROM t25 WHERE n > 19 ORDER BY n LIMIT 50",
       .count = 6,
       .first = 20},
      {.name = "SetLimit with a text",
       .setter = &TKestrinQry::SetLimit,
       .value = "4,5",
       .previous = "2,3",
       .statement = "SELECT n FROM t25 WHERE n > 19 ORDER BY n LIMIT 4,5",
       .count = 2,
       .first = 24},
      {.name = "SetLimit with a logical keeps the limit",
       .setter = &TKestrinQry::SetLimit,
       .value = true,
       .previous = "2,3",
       .statement = "SELECT n FROM t25 WHERE n > 19 ORDER BY n LIMIT 2,3",
       .count = 3,
       .first = 22},
      {.name = "SetOrder returns the previous order",
       .setter = &TKestrinQry::SetOrder,
       .value = "n DESC",
       .previous = "n",
       .statement = "SELECT n FROM t25 WHERE n > 19 ORDER BY n DESC LIMIT 2,3",
       .count = 3,
       .first = 23},
      {.name = "SetGroup",
       .setter = &TKestrinQry::SetGroup,
       .value = "n",
       .previous = "",
       .statement = "SELECT n FROM t25 WHERE n > 19 GROUP BY n ORDER BY n LIMIT 2,3",
       .count = 3,
       .first = 22},
      {.name = "SetHaving",
       .setter = &TKestrinQry::SetHaving,
       .value = "n > 22",
       .previous = "",
       .statement = "SELECT n FROM t25 WHERE n > 19 HAVING n > 22 ORDER BY n LIMIT 2,3",
       .count = 1,
       .first = 25},
  };
  for (const Case& c : cases) {
    // A new query for each case keeps the clauses set by one case out of the next.
    const std::shared_ptr<TKestrinQry> query =
        Open("SELECT n FROM t25 WHERE n > 19 ORDER BY n LIMIT 2,3");
    // Leaves record 1, so that RecNo being 1 below shows the setter read the rows again.
    query->GoTo(2);
    Value previous;
    EXPECT_EQ(Sent([&] { previous = ((*query).*c.setter)(c.value, Value{}); }),
              Statements{c.statement})
        << c.name;
    EXPECT_EQ(previous.Text(), c.previous.Text()) << c.name;
    EXPECT_EQ(query->cQuery.Text(), c.statement) << c.name;
    EXPECT_EQ(query->RecNo().AsInt(), 1) << c.name;
    EXPECT_EQ(query->RecCount().AsInt(), c.count) << c.name;
    EXPECT_EQ(query->FieldGet("n").AsInt(), c.first) << c.name;
    query->End();
  }
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Filters, WithoutRefreshOnlyTheStatementChanges) {
  const std::shared_ptr<TKestrinQry> query =
      Open("SELECT n FROM t25 WHERE n > 19 ORDER BY n LIMIT 2,3");
  query->GoTo(2);
  Value previous;
  // Passing false still rebuilds cQuery and returns the old condition, but sends nothing, so
  // pointer and rows stay those of the old statement.
  EXPECT_TRUE(Sent([&] { previous = query->SetWhere("n < 8", false); }).empty());
  EXPECT_EQ(previous.Text(), "n > 19");
  EXPECT_EQ(query->cQuery.Text(), "SELECT n FROM t25 WHERE n < 8 ORDER BY n LIMIT 2,3");
  EXPECT_EQ(query->RecNo().AsInt(), 2);
  // Record 2 of the old window 22, 23, 24.
  EXPECT_EQ(query->FieldGet("n").AsInt(), 23);

  Value statement;
  EXPECT_EQ(Sent([&] { statement = query->Refresh(); }),
            Statements{"SELECT n FROM t25 WHERE n < 8 ORDER BY n LIMIT 2,3"});
  // Refresh returns the statement it sent, which is also what cQuery then holds.
  EXPECT_EQ(statement.Text(), query->cQuery.Text());
  // The condition leaves 1 to 7, and the kept limit 2,3 skips the first two.
  EXPECT_EQ(query->FieldGet("n").AsInt(), 3);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Filters, AnUnknownKindChangesNothing) {
  const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM t25 WHERE n > 19 ORDER BY n");
  // The numbers 0 and 6, a digit given as text and an undefined kind are all turned down without a
  // report being needed to leave the query unchanged.
  for (const Value& kind : {Value(0), Value(6), Value("1"), Value{}}) {
    // Starts as a text, so an undefined result can only have come from the call.
    Value result = "not called";
    EXPECT_TRUE(Sent([&] { result = query->SetNewFilter(kind, "n < 3"); }).empty());
    EXPECT_TRUE(result.IsUndefined());
    EXPECT_EQ(query->cWhere.Text(), "n > 19");
    EXPECT_EQ(query->cQuery.Text(), "SELECT n FROM t25 WHERE n > 19 ORDER BY n");
  }
}

TEST_F(Filters, RefreshComposesTheStatementFromTheClauseMembers) {
  const std::shared_ptr<TKestrinQry> query = Open("SELECT n FROM t25 WHERE n > 19 ORDER BY n");
  query->GoTo(3);
  // A change that was not saved is lost in the refresh, which loads the first record of the new
  // result.
  query->FieldPut("n", 99);
  // Assigning a clause member sends nothing by itself; Refresh puts the statement together from
  // the members as they are at that moment.
  query->cWhere = "n BETWEEN 7 AND 9";
  query->cOrder = "n DESC";
  Value statement;
  EXPECT_EQ(Sent([&] { statement = query->Refresh(); }),
            Statements{"SELECT n FROM t25 WHERE n BETWEEN 7 AND 9 ORDER BY n DESC"});
  EXPECT_EQ(statement.Text(), "SELECT n FROM t25 WHERE n BETWEEN 7 AND 9 ORDER BY n DESC");
  EXPECT_EQ(query->RecNo().AsInt(), 1);
  EXPECT_EQ(query->RecCount().AsInt(), 3);
  EXPECT_EQ(query->FieldGet("n").AsInt(), 9);
  EXPECT_TRUE(TakeErrors().empty());
}

// The statement a setter rebuilds means what the caller's meant: literals, quoted names and
// expressions as written, limits kept, any white space and comments, and statements that are
// more than plain clauses kept whole.
TEST_F(Filters, RebuiltStatementsMeanWhatTheCallersMeant) {
  // The blank in the name makes the back quotes necessary, so losing them would break the
  // statement. Rows 1 and 2 differ only in case: under a collation that ignores case both would
  // match, so the single row expected shows that COLLATE was kept.
  Admin("CREATE TABLE `Weird Table` (n INT, s VARCHAR(5))");
  Admin("INSERT INTO `Weird Table` VALUES (1, 'ABC'), (2, 'abc'), (3, 'x')");
  struct Case {
    const char* statement;
    // A null pointer means the case calls Refresh, so the statement is rebuilt with no clause
    // changed.
    const char* where;  // given to SetWhere
    const char* rebuilt;
    std::vector<std::string> rows;  // first column of every row read
  };
  // A WHERE added to the end of a UNION would apply to its last SELECT alone, so such a statement
  // becomes a derived table: it gives 1 and 30, and n > 1 leaves 30. A statement that already
  // reads from a subquery is wrapped the same way, without its final semicolon. A clause ending in
  // a line comment needs a line break after it, or the comment would swallow the ORDER BY.
  const Case cases[] = {
      {"SELECT n FROM `Weird Table` WHERE s = 'ABC' COLLATE utf8mb4_bin",
       nullptr,
       "SELECT n FROM `Weird Table` WHERE s = 'ABC' COLLATE utf8mb4_bin",
       {"1"}},
      {"SELECT CONCAT(n, ',', n) AS c FROM t25 WHERE n < 3",
       "n < 2",
       "SELECT CONCAT(n, ',', n) AS c FROM t25 WHERE n < 2",
       {"1,1"}},
      {"SELECT n FROM t25 ORDER BY n LIMIT 0, 20",
       "n > 20",
       "SELECT n FROM t25 WHERE n > 20 ORDER BY n LIMIT 0, 20",
       {"21", "22", "23", "24", "25"}},
      {"SELECT n FROM t25 ORDER BY n LIMIT 1, 10",
       "n > 20",
       "SELECT n FROM t25 WHERE n > 20 ORDER BY n LIMIT 1, 10",
       {"22", "23", "24", "25"}},
      {"SELECT n\nFROM t25\n\tWHERE n > 22\nORDER BY n DESC",
       "n > 23",
       "SELECT n FROM t25 WHERE n > 23 ORDER BY n DESC",
       {"25", "24"}},
      {"SELECT n -- the number\nFROM t25 ORDER BY n # last\n",
       "n < 3",
       "SELECT n -- the number\n FROM t25 WHERE n < 3 ORDER BY n # last",
       {"1", "2"}},
      // A clause that ends in a line comment: the next one starts on a line of its own.
      {"SELECT n FROM t25 ORDER BY n DESC",
       "n < 3 --\n",
       "SELECT n FROM t25 WHERE n < 3 --\n ORDER BY n DESC",
       {"2", "1"}},
      {"SELECT n FROM t25 ORDER BY n DESC",
       "n < 3 #",
       "SELECT n FROM t25 WHERE n < 3 #\nORDER BY n DESC",
       {"2", "1"}},
      {"SELECT n FROM t25 ORDER BY n DESC",
       "n < 3--\t",
       "SELECT n FROM t25 WHERE n < 3--\t\nORDER BY n DESC",
       {"2", "1"}},
      {"SELECT n FROM t25 WHERE n < 2 UNION SELECT n FROM t30 WHERE n > 29",
       "n > 1",
       "SELECT * FROM (SELECT n FROM t25 WHERE n < 2 UNION SELECT n FROM t30 WHERE n > 29) AS k "
       "WHERE n > 1",
       {"30"}},
      {"SELECT x FROM (SELECT n AS x FROM t25) AS s WHERE x < 3;",
       "x > 1",
       "SELECT * FROM (SELECT x FROM (SELECT n AS x FROM t25) AS s WHERE x < 3) AS k WHERE x > 1",
       {"2"}},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<TKestrinQry> query = Open(c.statement);
    Statements sent;
    if (c.where) {
      sent = Sent([&] { query->SetWhere(c.where); });
    } else {
      sent = Sent([&] { query->Refresh(); });
    }
    EXPECT_EQ(sent, Statements{testing::AsLogged(c.rebuilt)}) << c.statement;
    std::vector<std::string> rows;
    for (query->GoTop(); !query->Eof().AsBool(); query->Skip()) {
      // FieldRaw gives a number for an INT column and a text for CONCAT, so both are turned into
      // text before they are compared.
      rows.push_back(query->FieldRaw(1).IsNumber() ? query->FieldRaw(1).Num().Digits()
                                                   : query->FieldRaw(1).Text());
    }
    EXPECT_EQ(rows, c.rows) << c.statement;
    // Read again as it is now, the rebuilt statement is rebuilt the same.
    EXPECT_EQ(Sent([&] { query->Refresh(); }), Statements{testing::AsLogged(c.rebuilt)})
        << c.statement;
    EXPECT_EQ(TakeErrors(), std::vector<testing::ReportedError>{}) << c.statement;
    query->End();
  }
}

TEST_F(Filters, AStatementThatIsNotASelectRefreshesAsWritten) {
  const std::shared_ptr<TKestrinQry> query = Open("SHOW TABLES");
  // Taken from the first read and not written as a number, as the check is that a refresh reads
  // the same list again.
  const std::int64_t tables = query->RecCount().AsInt();
  EXPECT_EQ(Sent([&] { query->Refresh(); }), Statements{"SHOW TABLES"});
  // There is no clause to change in SHOW TABLES, so the setter sends it again as written instead
  // of adding an ORDER BY.
  EXPECT_EQ(Sent([&] { query->SetOrder("1"); }), Statements{"SHOW TABLES"});
  EXPECT_EQ(query->RecCount().AsInt(), tables);
  EXPECT_EQ(server_->GetRowsFromQry(Value(query)).AsInt(), tables);
  EXPECT_EQ(TakeErrors(), std::vector<testing::ReportedError>{});
}

TEST_F(Filters, PagesOfACompoundStatementAreCountedAndReadWhole) {
  const std::shared_ptr<TKestrinQry> query =
      Open("SELECT n FROM t25 UNION ALL SELECT n FROM t30 ORDER BY n");
  // UNION ALL keeps duplicates, so the total is 25 + 30.
  EXPECT_EQ(server_->GetRowsFromQry(Value(query)).AsInt(), 55);
  query->SetPages(20);
  EXPECT_EQ(query->nMaxPages.AsInt(), 3);
  // From page 1 two pages on would be offset 40, but the last full page of 55 rows starts at 35.
  // The limit goes outside the derived table, so it applies to the whole union and not to its
  // second part.
  query->NextPage(2);
  EXPECT_EQ(query->cQuery.Text(),
            "SELECT * FROM (SELECT n FROM t25 UNION ALL SELECT n FROM t30 ORDER BY n) AS k LIMIT "
            "35,20");
  EXPECT_EQ(query->RecCount().AsInt(), 20);
  EXPECT_EQ(TakeErrors(), std::vector<testing::ReportedError>{});
}

// The records Jones, SMITH and Smithers, with a NULL nick for SMITH.
class Seeking : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Admin(
        "CREATE TABLE people (id INT, name VARCHAR(20), nick VARCHAR(10), born DATE, "
        "active TINYINT(1), seen TIMESTAMP NULL)");
    // SMITH and Smithers begin alike when case is ignored, which separates exact from soft
    // searches. Records 1 and 3 were seen on the same day at different times, for the search by
    // day.
    Admin(
        "INSERT INTO people VALUES "
        "(1, 'Jones', 'jo', '1970-01-02', 0, '2021-05-06 07:08:09'), "
        "(2, 'SMITH', NULL, '1980-03-04', 1, '2022-01-01 00:00:00'), "
        "(3, 'Smithers', 'smi', '1990-05-06', 1, '2021-05-06 12:00:00')");
    query_ = Open("SELECT id, name, nick, born, active, seen FROM people ORDER BY id");
    // The cases give results as record numbers, so a result of another size would make them
    // meaningless; the order by id makes each number equal its id.
    ASSERT_EQ(query_->RecCount().AsInt(), 3);
  }

  std::shared_ptr<TKestrinQry> query_;
};

TEST_F(Seeking, FindsRecordsAndMovesToThem) {
  struct Case {
    const char* name;
    // Matters for a search that fails, because Seek then returns this number. A result equal to it
    // may therefore be a hit or a miss.
    std::int64_t from;  // the current record before the search
    Value value;
    Value field;
    Value start;
    Value end;
    Value soft;
    Value go_to;
    std::int64_t result;
    std::int64_t record_after;
  };
  const Value date = Date::FromYmd(1990, 5, 6);
  const Value day = Date::FromYmd(2021, 5, 6);
  // An undefined start begins at record 1, not at the current one: the search for jones starts on
  // 3 and finds 1. An undefined go_to moves to the match. With end 1 only Jones is examined, so
  // the 2 returned is the current record and not a match with SMITH. The search by day starts at 2
  // because record 1 has the same day. An end past the last row stops at that row.
  const Case cases[] = {
      {.name = "exact smith",
       .from = 1,
       .value = "smith",
       .field = "name",
       .start = {},
       .end = {},
       .soft = {},
       .go_to = {},
       .result = 2,
       .record_after = 2},
      {.name = "field by position",
       .from = 1,
       .value = "smith",
       .field = 2,
       .start = {},
       .end = {},
       .soft = false,
       .go_to = true,
       .result = 2,
       .record_after = 2},
      {.name = "soft Smi",
       .from = 1,
       .value = "Smi",
       .field = "name",
       .start = {},
       .end = {},
       .soft = true,
       .go_to = {},
       .result = 2,
       .record_after = 2},
      {.name = "exact Smi finds nothing: the current record",
       .from = 3,
       .value = "Smi",
       .field = "name",
       .start = {},
       .end = {},
       .soft = false,
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "the search text is trimmed",
       .from = 3,
       .value = "  jones  ",
       .field = "name",
       .start = {},
       .end = {},
       .soft = {},
       .go_to = {},
       .result = 1,
       .record_after = 1},
      {.name = "start 3 skips records 1 and 2",
       .from = 1,
       .value = "Smi",
       .field = "name",
       .start = 3,
       .end = {},
       .soft = true,
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "end 1 examines only record 1",
       .from = 2,
       .value = "Smi",
       .field = "name",
       .start = {},
       .end = 1,
       .soft = true,
       .go_to = {},
       .result = 2,
       .record_after = 2},
      {.name = "end past the last row",
       .from = 1,
       .value = "smithers",
       .field = "name",
       .start = 3,
       .end = 99,
       .soft = false,
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "no move without lGoTo",
       .from = 1,
       .value = "smith",
       .field = "name",
       .start = {},
       .end = {},
       .soft = false,
       .go_to = false,
       .result = 2,
       .record_after = 1},
      {.name = "NULL matches no search in exact mode",
       .from = 1,
       .value = "zz",
       .field = "nick",
       .start = {},
       .end = {},
       .soft = false,
       .go_to = {},
       .result = 1,
       .record_after = 1},
      {.name = "NULL matches no non-empty search in soft mode",
       .from = 3,
       .value = "zz",
       .field = "nick",
       .start = {},
       .end = {},
       .soft = true,
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "NULL matches not even the empty search in soft mode",
       .from = 1,
       .value = "",
       .field = "nick",
       .start = 2,
       .end = {},
       .soft = true,
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "a date",
       .from = 1,
       .value = date,
       .field = "born",
       .start = {},
       .end = {},
       .soft = {},
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "a logical",
       .from = 1,
       .value = true,
       .field = "active",
       .start = {},
       .end = {},
       .soft = {},
       .go_to = {},
       .result = 2,
       .record_after = 2},
      {.name = "a number",
       .from = 1,
       .value = 3,
       .field = "id",
       .start = {},
       .end = {},
       .soft = {},
       .go_to = {},
       .result = 3,
       .record_after = 3},
      {.name = "a timestamp by its text",
       .from = 1,
       .value = "2022-01-01 00:00:00",
       .field = "seen",
       .start = {},
       .end = {},
       .soft = {},
       .go_to = {},
       .result = 2,
       .record_after = 2},
      {.name = "a timestamp by its day",
       .from = 1,
       .value = day,
       .field = "seen",
       .start = 2,
       .end = {},
       .soft = true,
       .go_to = {},
       .result = 3,
       .record_after = 3},
  };
  for (const Case& c : cases) {
    query_->GoTo(c.from);
    Value result;
    // A seek goes through the rows already held, so the server must receive nothing.
    EXPECT_TRUE(Sent([&] {
                  result = query_->Seek(c.value, c.field, c.start, c.end, c.soft, c.go_to);
                }).empty())
        << c.name << ": a seek sends nothing";
    EXPECT_EQ(result.AsInt(), c.result) << c.name;
    EXPECT_EQ(query_->RecNo().AsInt(), c.record_after) << c.name;
    // Reads the record itself, so a pointer that moved without loading its record would be
    // noticed.
    EXPECT_EQ(query_->FieldGet("id").AsInt(), c.record_after) << c.name;
  }
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Seeking, ASearchThatFindsNothingReloadsTheCurrentRecord) {
  query_->GoTo(2);
  query_->FieldPut("name", "Changed");
  // A miss goes back to the current record and loads it again, so the unsaved put is lost even
  // though the number is the same as before.
  EXPECT_EQ(query_->Seek("Nobody", "name").AsInt(), 2);
  EXPECT_EQ(TrimText(query_->FieldGet("name").View()), "SMITH");
}

TEST_F(Seeking, AFieldNameOfNoColumnIsReported) {
  query_->GoTo(3);
  // An unknown field name counts as a miss and returns the current record. The only sign of the
  // mistake is the report 9012, without the 9013 that FieldGet would add.
  EXPECT_EQ(query_->Seek("Jones", "nosuch").AsInt(), 3);
  EXPECT_EQ(query_->RecNo().AsInt(), 3);
  EXPECT_EQ(TakeErrors(), std::vector<testing::ReportedError>{testing::Internal(9012)});
}

}  // namespace
}  // namespace kestrin
