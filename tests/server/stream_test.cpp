// Streamed results: the cursor's field access, the refusal of other statements while it is open,
// reading the rest away on close, and failures at each step.
#include "kestrin/stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/prepared.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;

// Each test starts with a fresh look at the three rows of `s`, and every error the connection
// reports is collected in `calls_`. A test can therefore check what was reported as well as what
// was returned, and an empty `calls_` at its end means that nothing went wrong unnoticed.
class StreamTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // A fatal failure or a skip inside the base SetUp only returns from that function, so it has
    // to be checked for here before its database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    testing::RunAdmin(
        "CREATE TABLE s (id INT PRIMARY KEY, name VARCHAR(20), amount DECIMAL(30,10), day DATE)",
        name());
    // Row 1 carries 30 significant digits, more than a double can hold, row 2 is NULL in every
    // column but the key, and row 3 has spaces at both ends of its name.
    testing::RunAdmin(
        "INSERT INTO s VALUES (1, 'ann', 12345678901234567890.0123456789, '2024-02-29'), "
        "(2, NULL, NULL, NULL), (3, '  cy ', -1, '1999-12-31')",
        name());
    Connect(calls_.Callback());
  }
  std::unique_ptr<TKestrinStream> Open() {
    return server_->Stream("SELECT id, name, amount, day FROM s ORDER BY id");
  }
  // Numbers in the order reported, so one comparison checks the count, the order and the kind of
  // error.
  std::vector<std::int64_t> ReportedNumbers() const {
    std::vector<std::int64_t> numbers;
    for (const testing::ErrorCall& call : calls_.calls()) numbers.push_back(call.nError.AsInt());
    return numbers;
  }

  ErrorCalls calls_;
};

TEST_F(StreamTest, ReadsEveryRowWithExactValues) {
  const auto stream = Open();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->FCount(), Value(4));
  EXPECT_EQ(stream->FieldName(2), Value("name"));
  // A position past the four columns gives an empty name and no report, whereas reading the value
  // of such a field is an error.
  EXPECT_EQ(stream->FieldName(9), Value(""));

  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw(1), Value(1));
  // Field names match without regard to case.
  EXPECT_EQ(stream->FieldRaw("NAME"), Value("ann"));
  // Compared as text, because a detour through floating point would round the digits away.
  EXPECT_EQ(stream->FieldRaw("amount").Num().Digits(), "12345678901234567890.0123456789");
  EXPECT_EQ(stream->FieldRaw("day"), Value(Date::FromYmd(2024, 2, 29)));
  EXPECT_FALSE(stream->FieldIsNull("name"));
  // The bytes as sent, without a copy.
  EXPECT_EQ(stream->FieldView("name"), "ann");
  EXPECT_EQ(stream->FieldView(3), "12345678901234567890.0123456789");
  EXPECT_EQ(stream->FieldView("day"), "2024-02-29");

  ASSERT_TRUE(stream->Next());
  for (const char* field : {"name", "amount", "day"}) {
    EXPECT_TRUE(stream->FieldIsNull(field)) << field;
    EXPECT_TRUE(stream->FieldRaw(field).IsNull()) << field;
    EXPECT_EQ(stream->FieldView(field), "") << field;
  }
  // FieldRaw keeps NULL as null; FieldGet turns it into the empty value of the column's type:
  // empty text, zero or an empty date.
  EXPECT_EQ(stream->FieldGet("name"), Value(""));
  EXPECT_EQ(stream->FieldGet("amount"), Value(0));
  EXPECT_EQ(stream->FieldGet("day"), Value(Date{}));

  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldGet(2), Value("  cy "));  // as sent: neither trimmed nor padded
  EXPECT_FALSE(stream->Next());
  EXPECT_FALSE(stream->IsOpen());  // the end frees the connection
  // The call to Next that finds the end is not counted.
  EXPECT_EQ(stream->RowsRead(), 3u);
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(StreamTest, OtherStatementsAreRefusedWhileItIsOpen) {
  const long connection = testing::ConnectionId(server_->hMysql);
  auto stream = Open();
  ASSERT_TRUE(stream->Next());
  // Marked after the stream's own SELECT, so the log checked below holds only what the refused
  // calls might have sent.
  const testing::StatementMark mark = testing::MarkStatements(connection);

  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(false));
  // Query signals the refusal through the error callback, not through a null pointer as Stream
  // does.
  EXPECT_NE(server_->Query("SELECT 1"), nullptr);  // the object exists, unloaded
  EXPECT_EQ(server_->Stream("SELECT 2"), nullptr);
  EXPECT_EQ(server_->Ping(), Value(false));
  EXPECT_EQ(ReportedNumbers(), (std::vector<std::int64_t>{9053, 9053, 9053, 9053}));
  ASSERT_FALSE(calls_.calls().empty());
  EXPECT_EQ(calls_.calls()[0].lInternal, Value(true));  // a refusal of the library's own
  EXPECT_EQ(calls_.calls()[0].error_text,
            "a streamed result is open on this connection: read it to the end or close it first");
  // Nothing reached the server, and the stream reads on unharmed.
  EXPECT_TRUE(testing::StatementsOf(connection, mark).empty());
  EXPECT_EQ(stream->FieldRaw("id"), Value(1));
  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw("id"), Value(2));

  // Destroying it part-way reads the rest away: the connection works again.
  stream.reset();
  calls_.clear();
  EXPECT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
  // A single row shows that the INSERT refused earlier was not kept back and run later.
  EXPECT_EQ(IdsInT(), std::vector<std::string>{"1"});
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(StreamTest, NothingIsOpenedForAStatementThatFailsOrGivesNoRows) {
  EXPECT_EQ(server_->Stream("SELEC 1"), nullptr);
  EXPECT_EQ(server_->Stream("DO 1"), nullptr);
  EXPECT_EQ(server_->Stream("SELECT ?", {1, 2}), nullptr);
  // In the order of the calls: the server's own syntax error, a statement that yields no result
  // set, and two values for one placeholder.
  EXPECT_EQ(ReportedNumbers(), (std::vector<std::int64_t>{1064, 9054, 9052}));
  calls_.clear();

  // A SELECT that matches no rows still gives a stream; only its first Next returns false.
  const auto empty = server_->Stream("SELECT id FROM s WHERE id > ?", {100});
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->Next());
  EXPECT_EQ(empty->FieldRaw("id"), Value{});  // no current row
  // False here does not mean that a value is present: the error report is what tells the cases
  // apart.
  EXPECT_FALSE(empty->FieldIsNull("no_such"));
  EXPECT_EQ(ReportedNumbers(), (std::vector<std::int64_t>{9055, 9055}));
  // Reaching the end has freed the connection, although `empty` still exists.
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
}

TEST_F(StreamTest, AFieldThatDoesNotExistIsReported) {
  const auto stream = Open();
  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw("nmae"), Value{});
  EXPECT_EQ(stream->FieldGet(5), Value{});
  // Positions count from 1, so 0 is as invalid as 5. The empty view looks just like that of a NULL
  // field, except for the report.
  EXPECT_EQ(stream->FieldView(0), "");
  EXPECT_EQ(ReportedNumbers(), (std::vector<std::int64_t>{9055, 9055, 9055}));
}

TEST_F(StreamTest, AConnectionLostPartWayIsReportedNotTakenForTheEnd) {
  const long connection = testing::ConnectionId(server_->hMysql);
  // MariaDB's sequence engine generates these rows, and ten million are far too many to be already
  // in transit when the connection is killed.
  auto stream = server_->Stream("SELECT seq FROM seq_1_to_10000000");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->Next());
  ASSERT_TRUE(testing::KillConnection(connection));
  // Rows already received may still arrive after the kill. Next returns false both at the end and
  // on failure, so the row count and the report below have to show which it was.
  while (stream->Next()) {
  }
  EXPECT_LT(stream->RowsRead(), 10000000u);
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].lInternal, Value(false));
  // The server object has a new connection that takes statements.
  calls_.clear();
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(StreamTest, AnEndedStreamLeavesALaterOneAlone) {
  // With 1 bound, this gives the same rows as the text query below, so the checks hold for either
  // kind.
  const auto statement = server_->Prepare("SELECT id FROM s WHERE id >= ? ORDER BY id");
  ASSERT_NE(statement, nullptr);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TKestrinStream>()> open;
  };
  const Case cases[] = {
      {"text", [&] { return server_->Stream("SELECT id FROM s ORDER BY id"); }},
      {"prepared", [&] { return statement->Stream({1}); }},
  };
  // Both kinds in both orders, four pairs in all.
  for (const Case& old_kind : cases) {
    for (const Case& new_kind : cases) {
      SCOPED_TRACE(std::string(old_kind.name) + " then " + new_kind.name);
      auto ended = old_kind.open();
      ASSERT_NE(ended, nullptr);
      ended->Close();
      const auto later = new_kind.open();
      ASSERT_NE(later, nullptr);
      ASSERT_TRUE(later->Next());

      // None of these calls on the ended stream may touch the connection, which now belongs to
      // `later`. A fetch here would swallow row 2, and the read below would find 3.
      EXPECT_FALSE(ended->Next());
      EXPECT_FALSE(ended->IsOpen());
      ended->Close();
      ended.reset();
      EXPECT_TRUE(later->IsOpen());
      ASSERT_TRUE(later->Next());
      EXPECT_EQ(later->FieldRaw("id"), Value(2));
      EXPECT_EQ(later->RowsRead(), 2u);
      EXPECT_TRUE(calls_.calls().empty());
    }
  }
}

TEST_F(StreamTest, AConnectionFoundLostIsReplacedAndTheStatementSentAgain) {
  // Kept from before the loss, to show below that the handle was replaced.
  const Value first_connection = server_->hMysql;
  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(first_connection)));
  const auto stream = server_->Stream("SELECT id FROM s WHERE id = ?", {3});
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(server_->hMysql, first_connection);
  ASSERT_TRUE(stream->Next());
  // The bound value was sent again along with the statement.
  EXPECT_EQ(stream->FieldRaw(1), Value(3));
  EXPECT_FALSE(stream->Next());
  EXPECT_TRUE(calls_.calls().empty());
  EXPECT_EQ(server_->lError, Value(false));
}

TEST_F(StreamTest, AConnectionFoundLostWithoutReconnectingIsReported) {
  // The same loss as in the test above, but now it surfaces as a null stream and one report.
  server_->lReConnect = false;
  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server_->hMysql)));
  EXPECT_EQ(server_->Stream("SELECT id FROM s"), nullptr);
  ASSERT_EQ(calls_.calls().size(), 1u);
  EXPECT_EQ(calls_.calls()[0].lInternal, Value(false));
  EXPECT_EQ(server_->lError, Value(true));
}

}  // namespace
}  // namespace kestrin
