// The query object's construction, loading, parsing again, and closing (its statement's clauses:
// tests/sql/select_clauses_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/query_fixture.hpp"

namespace kestrin::testing {
namespace {

// Compares pointers, so it asks for this very object: another query with the same statement does
// not count as registered.
bool Registered(const TKestrinSrv& server, const std::shared_ptr<TKestrinQry>& query) {
  for (const Value& entry : server.aQueries.Elements()) {
    if (entry.As<TKestrinQry>() == query) return true;
  }
  return false;
}

class QueryObjectTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // A skip or a fatal assertion in the base set-up only returns from that function, so this one
    // has to stop as well. Admin reads the scratch database's name, and that object may not have
    // been made yet.
    if (IsSkipped() || HasFatalFailure()) return;
    Admin("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(10))");
    // The tests rely on these ids: ordered by id, record number and id are the same, and the last
    // record is 3.
    Admin("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }

  // Passes an undefined statement, so New registers the query with the server object but loads
  // nothing.
  std::shared_ptr<TKestrinQry> Unloaded() {
    return std::make_shared<TKestrinQry>()->New(Value(), server_);
  }
};

TEST_F(QueryObjectTest, NewWithoutServerObjectGivesNothing) {
  // New hands back the pointer to use, and that is null here although the object itself was made;
  // callers must keep New's result, not the object they called it on.
  EXPECT_EQ(std::make_shared<TKestrinQry>()->New("SELECT 1", nullptr), nullptr);
  EXPECT_EQ(server_->aQueries.Len(), 0u);
}

TEST_F(QueryObjectTest, NewWithoutStatementIsRegisteredAndUnloaded) {
  const auto first = Unloaded();
  const auto second = Unloaded();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second->nQryId.AsInt(), first->nQryId.AsInt() + 1);
  EXPECT_TRUE(Registered(*server_, first));
  EXPECT_TRUE(Registered(*server_, second));
  // Position 0 marks a query that was never loaded; a loaded but empty result stands on 1 instead.
  EXPECT_EQ(first->nRecNo.AsInt(), 0);
  EXPECT_EQ(first->nRecCount.AsInt(), 0);
  EXPECT_TRUE(first->lBof.AsBool());
  EXPECT_TRUE(first->lEof.AsBool());
  EXPECT_FALSE(first->lAppend.AsBool());
  EXPECT_TRUE(first->aStructure.IsUndefined());
  EXPECT_TRUE(first->cExt.IsUndefined());
  EXPECT_TRUE(first->hResult.IsUndefined());
  EXPECT_EQ(first->cWhere, Value(""));
  EXPECT_EQ(first->hRow.Len(), 0u);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(QueryObjectTest, LoadStandsOnTheFirstRecord) {
  const auto query = server_->Query("SELECT id, name FROM t ORDER BY id");
  EXPECT_EQ(query->nRecCount.AsInt(), 3);
  EXPECT_EQ(query->nRecNo.AsInt(), 1);
  EXPECT_FALSE(query->lBof.AsBool());
  EXPECT_FALSE(query->lEof.AsBool());
  EXPECT_EQ(query->nFCount.AsInt(), 2);
  EXPECT_EQ(query->aStructure.Len(), 2u);
  EXPECT_GT(query->hResult.AsInt(), 0);
  // Row keys are the column name behind an underscore, while FieldGet takes the plain name.
  EXPECT_EQ(query->hRow.Map()["_id"], Value(1));
  EXPECT_EQ(query->hOldRow.Map()["_id"], Value(1));
  // The column list is split at the comma alone, so the blank after it stays in the second entry.
  EXPECT_EQ(Texts(query->aColumns), (std::vector<std::string>{"id", " name"}));
  EXPECT_EQ(Texts(query->aTables), std::vector<std::string>{"t"});
  EXPECT_EQ(query->cOrder, Value("id"));
  EXPECT_TRUE(Registered(*server_, query));
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(QueryObjectTest, LoadWithoutMatchingRowsHoldsUndefinedFields) {
  const auto query = server_->Query("SELECT id, name FROM t WHERE id > 10");
  EXPECT_EQ(query->nRecCount.AsInt(), 0);
  EXPECT_EQ(query->nRecNo.AsInt(), 1);
  // Both ends at once mean there is no record; the record number cannot tell, being 1 here just as
  // on a real first record.
  EXPECT_TRUE(query->lBof.AsBool());
  EXPECT_TRUE(query->lEof.AsBool());
  EXPECT_EQ(query->aStructure.Len(), 2u);
  // Find shows that the key exists, so an undefined value is not mistaken for a missing field.
  ASSERT_NE(query->hRow.Map().Find("_name"), nullptr);
  EXPECT_TRUE(query->hRow.Map()["_name"].IsUndefined());
  EXPECT_TRUE(query->hOldRow.Map()["_id"].IsUndefined());
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(QueryObjectTest, RejectedStatementKeepsThePreviousResult) {
  const auto query = server_->Query("SELECT id, name FROM t ORDER BY id");
  // Moves off record 1, where a successful load would stand, so that still being on 2 later proves
  // the position was left alone.
  query->GoTo(2);
  const Value held = query->hResult;
  query->cQuery = "SELECT nothing FROM t";
  query->LoadQuery();
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{ReportedError{1054, false}}));
  EXPECT_EQ(query->hResult, held);
  EXPECT_EQ(query->nRecNo.AsInt(), 2);
  EXPECT_EQ(query->FieldGet("id"), Value(2));
  // The rejected text stays in cQuery, so after a failed load the statement and the rows held no
  // longer belong together.
  EXPECT_EQ(query->cQuery, Value("SELECT nothing FROM t"));
}

TEST_F(QueryObjectTest, StatementWithoutResultSetKeepsStructureAndCounts) {
  const auto query = server_->Query("SELECT id, name FROM t ORDER BY id");
  query->cQuery = "UPDATE t SET name = 'uno' WHERE id = 1";
  query->LoadQuery();
  EXPECT_TRUE(TakeErrors().empty());
  // 0 means that a statement ran without a result set; undefined means not loaded, or ended.
  EXPECT_EQ(query->hResult, Value(0));
  EXPECT_EQ(query->aStructure.Len(), 2u);
  // Still the count of the earlier SELECT, so a count above zero does not promise rows to move in.
  EXPECT_EQ(query->nRecCount.AsInt(), 3);
  EXPECT_EQ(query->GoTop(), Value(0));  // no result set: nothing to move in
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9014)});
  // A fresh query shows that the update reached the table. The text comes back filled with blanks
  // to the column's width: 3 letters and 7 blanks make the 10 of VARCHAR(10).
  EXPECT_EQ(server_->Query("SELECT name FROM t WHERE id = 1")->FieldGet(1).Text(),
            Padded("uno", 7));
}

TEST_F(QueryObjectTest, RepeatedParseKeepsTheOrderAsItWas) {
  const auto query = server_->Query("SELECT id, name FROM t ORDER BY id DESC");
  EXPECT_EQ(query->cOrder, Value("id DESC"));
  query->LoadQuery();  // parses again, as saving does
  query->LoadQuery(true);
  EXPECT_EQ(query->cOrder, Value("id DESC"));
  // The statement rebuilt from the clauses still runs.
  query->cQuery = query->BuildQuery(query->aColumns, query->aTables, query->cWhere, query->cGroup,
                                    query->cHaving, query->cOrder, query->cLimit, query->cExt);
  query->LoadQuery(false);
  EXPECT_TRUE(TakeErrors().empty());
  // In descending order the first record is id 3; had the rebuilt statement lost DESC, this would
  // be 1.
  EXPECT_EQ(query->FieldGet("id"), Value(3));
}

TEST_F(QueryObjectTest, BuildQueryStoresTheClausesAndRunsNothing) {
  const auto query = server_->Query("SELECT id FROM t");
  const Value built = query->BuildQuery({"Name", "City"}, {"Clients"}, "age > 30");
  // Names are lowered only in the text returned; the stored clauses keep the case they were given,
  // as the next check shows.
  EXPECT_EQ(built, Value("SELECT name, city FROM clients WHERE age > 30"));
  EXPECT_EQ(Texts(query->aColumns), (std::vector<std::string>{"Name", "City"}));
  EXPECT_EQ(query->cWhere, Value("age > 30"));
  EXPECT_TRUE(query->cGroup.IsUndefined());
  EXPECT_TRUE(query->cExt.IsUndefined());
  // The built text is only returned. To run it, a caller has to assign it to cQuery and load.
  EXPECT_EQ(query->cQuery, Value("SELECT id FROM t"));
  EXPECT_EQ(query->nRecCount.AsInt(), 3);
}

TEST_F(QueryObjectTest, EndLeavesTheRegisterAndFreesTheResult) {
  const auto query = server_->Query("SELECT id FROM t ORDER BY id");
  query->End();
  EXPECT_FALSE(Registered(*server_, query));
  EXPECT_TRUE(query->hResult.IsUndefined());
  // Loaded again, it is no longer registered; its own End still frees what it holds.
  query->LoadQuery();
  EXPECT_GT(query->hResult.AsInt(), 0);
  EXPECT_EQ(query->nRecNo.AsInt(), 1);
  // Loading does not register a query again, so whoever reloads an ended one has to end it again.
  EXPECT_FALSE(Registered(*server_, query));
  query->End();
  EXPECT_TRUE(query->hResult.IsUndefined());
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(QueryObjectTest, QueryOutlivingItsServerObjectReportsIt) {
  const auto orphan = server_->Query("SELECT id, name FROM t ORDER BY id");
  const auto survivor = server_->Query("SELECT id, name FROM t ORDER BY id");
  survivor->End();
  survivor->LoadQuery();  // outside the register: its result is its own
  // The queries do not keep the server object alive, so this reset destroys it. The survivor must
  // have left the register and loaded again before this point, or its result would go too.
  server_.reset();        // the application drops the server object without ending it

  // The orphan's result went with its server object; every report needs the server.
  EXPECT_EQ(orphan->GoTop(), Value(0));
  EXPECT_EQ(orphan->FieldPut("name", "x"), Value());
  orphan->LoadQuery();
  // The reports arrive at the process-wide handler, as no server object is left to run its error
  // check. Taking them also empties the record, so the last check covers the survivor's calls
  // alone.
  const std::vector<ErrorRecord> raised = TakeRaised();
  // Fatal on a mismatch, because the entries are indexed below.
  ASSERT_EQ(raised.size(), 3u);
  for (const ErrorRecord& record : raised) {
    EXPECT_EQ(record.SUBSYSTEM, Value("TKESTRIN"));
    EXPECT_EQ(record.SUBCODE, Value(9027));
    EXPECT_EQ(record.DESCRIPTION, Value("The query's server object no longer exists"));
  }
  // GoTop is reported under GetRow, the step that fetches the record, not under the method called.
  EXPECT_EQ(raised[0].OPERATION, Value("TKESTRINQRY: GetRow"));
  EXPECT_EQ(raised[1].OPERATION, Value("TKESTRINQRY: FieldPut"));
  EXPECT_EQ(raised[2].OPERATION, Value("TKESTRINQRY: LoadQuery"));

  // What needs no server keeps working.
  EXPECT_EQ(survivor->GoBottom(), Value(3));
  EXPECT_EQ(survivor->FieldGet("id"), Value(3));
  EXPECT_TRUE(TakeRaised().empty());
}

}  // namespace
}  // namespace kestrin::testing
