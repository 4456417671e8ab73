// Record navigation: the record pointer, the beginning- and end-of-file flags and Skip's callbacks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "kestrin/kestrin.hpp"
#include "tests/support/query_fixture.hpp"

namespace kestrin::testing {
namespace {

// Gives the tests a table of consecutive ids, so a record's id equals its number, and callbacks
// that write their names to calls_, so a test can check which ran and in what order.
class NavigationTest : public QueryTest {
 protected:
  // A query over `count` records numbered 1 to `count`.
  std::shared_ptr<TKestrinQry> Records(int count) {
    // Creating the table only if needed and then emptying it lets one test call Records more than
    // once, as SkipBackwardStopsOnTheFirstRecord does.
    Admin("CREATE TABLE IF NOT EXISTS numbers (id INT PRIMARY KEY)");
    Admin("DELETE FROM numbers");
    for (int id = 1; id <= count; ++id) {
      Admin("INSERT INTO numbers VALUES (" + std::to_string(id) + ")");
    }
    return server_->Query("SELECT id FROM numbers ORDER BY id");
  }

  // A callback that notes `name` each time it is called with the query object.
  Value Noting(std::string name) {
    // The name is captured by value because the parameter is gone when the callback runs. The
    // fixture is captured by pointer, so the callback must not run after the test has ended.
    return Value::Callback([this, name](const std::vector<Value>& args) {
      EXPECT_NE(args.at(0).As<TKestrinQry>(), nullptr);
      calls_.push_back(name);
      return Value();
    });
  }

  std::vector<std::string> calls_;
};

TEST_F(NavigationTest, MovesOverSevenRecords) {
  const auto query = Records(7);
  struct Case {
    const char* call;
    std::function<Value()> move;
    int returns;
    int recno;
    bool bof;
    bool eof;
  };
  TKestrinQry& q = *query;
  // The cases form one walk, each starting where the one before stopped. GoTo returns the record
  // number, Skip the records really moved: Skip(10) from 4 returns 3, and Skip(-20) from 6 returns
  // -5. Passing either end sets its flag but stays on the nearest record; Skip(0) and GoTo() stay
  // put and clear the flags.
  const Case cases[] = {
      {"GoTo(5)", [&] { return q.GoTo(5); }, 5, 5, false, false},
      {"GoTop()", [&] { return q.GoTop(); }, 1, 1, false, false},
      {"GoBottom()", [&] { return q.GoBottom(); }, 7, 7, false, false},
      {"Skip(-3)", [&] { return q.Skip(-3); }, -3, 4, false, false},
      {"Skip(10)", [&] { return q.Skip(10); }, 3, 7, false, true},
      {"Skip()", [&] { return q.Skip(); }, 0, 7, false, true},
      {"Skip(-1)", [&] { return q.Skip(-1); }, -1, 6, false, false},
      {"Skip(-20)", [&] { return q.Skip(-20); }, -5, 1, true, false},
      {"Skip(0)", [&] { return q.Skip(0); }, 0, 1, false, false},
      {"GoTo(0)", [&] { return q.GoTo(0); }, 1, 1, true, false},
      {"GoTo(99)", [&] { return q.GoTo(99); }, 7, 7, false, true},
      {"GoTo()", [&] { return q.GoTo(); }, 7, 7, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.move(), Value(c.returns)) << c.call;
    EXPECT_EQ(q.RecNo(), Value(c.recno)) << c.call;
    EXPECT_EQ(q.Bof().AsBool(), c.bof) << c.call;
    EXPECT_EQ(q.Eof().AsBool(), c.eof) << c.call;
    // Since id equals the record number, this shows that the move loaded the record and did not
    // just change the pointer.
    EXPECT_EQ(q.FieldGet("id"), Value(c.recno)) << c.call << ": the record loaded";
  }
  EXPECT_EQ(q.LastRec(), Value(7));
  EXPECT_EQ(q.RecCount(), Value(7));
  EXPECT_TRUE(TakeErrors().empty());
}

// A count beyond any record number saturates instead of overflowing, and lands on the end.
TEST_F(NavigationTest, HugeSkipLandsOnEndOrBeginningOfFile) {
  const auto query = Records(3);
  struct Case {
    const char* call;
    Value count;
    int recno;
    bool bof;
    bool eof;
  };
  // The lowest 64-bit value is written as a subtraction because its digits without the sign do not
  // fit a long long. 1e300 fits no integer type, and converting it unchecked would be undefined
  // behavior in C++.
  const Case cases[] = {
      {"Skip(9223372036854775807)", Value(9223372036854775807LL), 3, false, true},
      {"Skip(-9223372036854775807 - 1)", Value(-9223372036854775807LL - 1), 1, true, false},
      {"Skip(1e300)", Value(1e300), 3, false, true},
      {"Skip(-1e300)", Value(-1e300), 1, true, false},
  };
  for (const Case& c : cases) {
    // Starting in the middle of three records makes the distance 1 forward and -1 backward.
    query->GoTo(2);
    EXPECT_EQ(query->Skip(c.count), Value(c.recno - 2)) << c.call;
    EXPECT_EQ(query->RecNo(), Value(c.recno)) << c.call;
    EXPECT_EQ(query->Bof().AsBool(), c.bof) << c.call;
    EXPECT_EQ(query->Eof().AsBool(), c.eof) << c.call;
  }
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(NavigationTest, SkipBackwardStopsOnTheFirstRecord) {
  struct Case {
    int records;
    int returns;
  };
  // With two records the move from 2 to 1 counts as -1. With one record nothing moves, yet the
  // beginning-of-file flag is set all the same.
  for (const Case& c : {Case{2, -1}, Case{1, 0}}) {
    const auto query = Records(c.records);
    query->GoBottom();
    EXPECT_EQ(query->Skip(-3), Value(c.returns)) << c.records << " records";
    EXPECT_TRUE(query->Bof().AsBool()) << c.records << " records";
  }
}

TEST_F(NavigationTest, EmptyResultStaysOnRecordOne) {
  const auto query = Records(0);
  query->bEof = Noting("bEof");
  query->bBof = Noting("bBof");
  // The pointer is 1 even though there are no records, so RecNo alone cannot tell an empty result
  // from one with a record.
  EXPECT_EQ(query->RecNo(), Value(1));
  EXPECT_EQ(query->RecCount(), Value(0));
  EXPECT_EQ(query->GoTo(3), Value(1));
  EXPECT_EQ(query->GoTop(), Value(1));
  EXPECT_EQ(query->GoBottom(), Value(1));
  EXPECT_TRUE(calls_.empty());  // only Skip runs the callbacks
  EXPECT_EQ(query->Skip(), Value(0));
  EXPECT_TRUE(query->Bof().AsBool());
  EXPECT_TRUE(query->Eof().AsBool());
  // On an empty result a plain Skip passes both ends, and the end-of-file callback runs first.
  EXPECT_EQ(calls_, (std::vector<std::string>{"bEof", "bBof"}));
}

TEST_F(NavigationTest, LoopVisitsEveryRemainingRecordOnce) {
  const auto query = Records(7);
  query->bEof = Noting("bEof");
  query->bBof = Noting("bBof");
  query->GoTo(3);
  std::vector<int> visited;
  // Skipping from record 7 sets the flag without leaving the record, so the loop ends after 7 was
  // visited once, and bEof runs once.
  while (!query->Eof().AsBool()) {
    visited.push_back(static_cast<int>(query->FieldGet(1).AsInt()));
    query->Skip();
  }
  EXPECT_EQ(visited, (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(query->RecNo(), Value(7));
  EXPECT_EQ(calls_, std::vector<std::string>{"bEof"});
  EXPECT_EQ(query->Skip(0), Value(0));  // no callback for a skip that does not move
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NavigationTest, SkipCountsAfterTheCallbackMoved) {
  const auto query = Records(7);
  query->bEof = Value::Callback([](const std::vector<Value>& args) {
    args.at(0).As<TKestrinQry>()->GoTo(2);  // as loading another page would
    return Value();
  });
  // The distance is taken from where the pointer ends up after the callback: from 1 to 2 is 1, not
  // the 6 records to the end.
  EXPECT_EQ(query->Skip(10), Value(1));
  EXPECT_EQ(query->RecNo(), Value(2));
}

TEST_F(NavigationTest, MovesAfterEndReport9014) {
  const auto query = Records(7);
  query->GoTo(3);
  query->End();
  // After End the pointer drops from 3 to 0, so the distance is -3.
  EXPECT_EQ(query->Skip(), Value(-3));
  EXPECT_EQ(query->RecNo(), Value(0));
  EXPECT_FALSE(query->Bof().AsBool());  // the flags stay as they were
  EXPECT_EQ(query->GoTop(), Value(0));
  // One report comes from Skip and one from GoTop; RecNo and Bof just read what is held.
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9014), Internal(9014)}));
}

}  // namespace
}  // namespace kestrin::testing

namespace kestrin::testing {
namespace {

// Checked at compile time, so a change that breaks the iterator fails the build and not a test.
static_assert(std::input_iterator<TKestrinQry::RecordIterator>);

TEST_F(NavigationTest, RangeForMakesEachRecordCurrentInTurn) {
  const auto query = Records(4);
  query->bEof = Noting("bEof");
  query->GoTo(3);  // the loop starts from the first record wherever the pointer was
  std::vector<int> seen;
  for (auto& record : *query) {
    // The loop hands out the query object itself, so a reference kept from an earlier pass shows
    // the record that is current now.
    EXPECT_EQ(&record, query.get());
    seen.push_back(static_cast<int>(record.FieldGet("id").AsInt()));
    EXPECT_EQ(record.RecNo(), Value(seen.back()));
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(query->RecNo(), Value(4));
  EXPECT_TRUE(calls_.empty());  // GoTo, not Skip: no end-of-file callback
}

TEST_F(NavigationTest, RangeForOverAnEmptyResultMakesNoPass) {
  const auto query = Records(0);
  int passes = 0;
  for ([[maybe_unused]] auto& record : *query) ++passes;
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(query->begin(), query->end());
}

TEST_F(NavigationTest, RangeForLetsEachRecordBeChangedAndSaved) {
  Admin("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
  Admin("INSERT INTO people VALUES (1, 'ann'), (2, 'bob'), (3, 'cy')");
  const auto query = server_->Query("SELECT id, name FROM people ORDER BY id");
  // The order must not depend on the column being changed. Each Save reloads the result, and a
  // record that moved to another number could be visited twice or left out.
  for (auto& record : *query) {
    // FieldGet pads the name to the 20 characters of its column, so the blanks are trimmed before
    // the text is put back.
    record.FieldPut("name", AsciiUpper(TrimText(record.FieldGet("name").View())));
    record.Save();  // reloads the result; the loop goes on at the next record number
  }
  EXPECT_EQ(Admin("SELECT name FROM people ORDER BY id"), (Rows{{"ANN"}, {"BOB"}, {"CY"}}));
  EXPECT_TRUE(TakeRaised().empty());
}

}  // namespace
}  // namespace kestrin::testing
