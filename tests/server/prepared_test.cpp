// Prepared statements: values of every kind sent in the binary protocol and read back exactly,
// results read as the text stream reads them, bulk rows, failures, reuse after them, lost
// connections and the statement log.
#include "kestrin/prepared.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/stream.hpp"
#include "kestrin/transaction.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::Internal;
using testing::ReportedError;
using testing::ServerError;

// A text of `characters` characters of 1 to 4 bytes each.
std::string MultiByteText(std::size_t characters) {
  // The four entries are 1, 2, 3 and 4 bytes long in UTF-8, so a text whose length is a multiple
  // of four takes 2.5 bytes per character: 1000 characters make 2500 bytes.
  static const char* const kCharacters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string text;
  for (std::size_t k = 0; k < characters; ++k) text += kCharacters[k % 4];
  return text;
}

// The size ExecuteBulk keeps each request under.
constexpr std::size_t kBulkRequestBytes = std::size_t{4} << 20;

// Gives the 256 byte values in order, zero byte first. The counter is an int because an unsigned
// char would wrap from 255 to 0 and the loop would not end.
std::string EveryByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// Gives the tests a fresh table `v` with columns for the different kinds of value, and two readers
// that run the same query through the text stream and through a prepared statement's stream.
// Comparing what the two return is how the tests check the binary protocol's decoding.
class PreparedTest : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // looked for here before the table is created.
    if (HasFatalFailure() || IsSkipped()) return;
    // Only `id` is required, so a test can insert the key and a single other column.
    // DECIMAL(65,30) leaves 35 digits before the point and shows 30 after it, which is why
    // expected decimals below end in long runs of zeros.
    Admin(
        "CREATE TABLE v (id INT PRIMARY KEY, i BIGINT, u BIGINT UNSIGNED, d DECIMAL(65,30), "
        "f DOUBLE, t MEDIUMTEXT CHARACTER SET utf8mb4, b BLOB, day DATE, l TINYINT(1)) "
        "ENGINE = InnoDB");
  }

  // The text protocol's view of one column of row `id` of v: whether it is NULL, and its text.
  std::pair<bool, std::string> Stored(const std::string& column, int id) const {
    // IS NULL is asked for beside the column because the text alone cannot tell NULL from an empty
    // text: both come back as "". A missing row makes `at(0)` throw, which fails the test.
    const testing::Row row = Admin("SELECT " + column + " IS NULL, " + column +
                                   " FROM v WHERE id = " + std::to_string(id))
                                 .at(0);
    return {row.at(0) == "1", row.at(1)};
  }

  // Every value `column` holds, in id order, read by the text protocol's stream.
  std::vector<Value> TextStreamed(const std::string& sql, const Value& args = {}) {
    // Values are laid out row after row in one flat vector. A stream that could not be opened
    // gives an empty vector, so callers check the size before trusting an equal comparison.
    std::vector<Value> values;
    const auto stream = server_->Stream(sql, args);
    if (!stream) return values;
    while (stream->Next())
      for (long long k = 1; k <= stream->FCount().AsInt(); ++k)
        values.push_back(stream->FieldRaw(k));
    return values;
  }
  // The same through a prepared statement's stream.
  std::vector<Value> PreparedStreamed(const std::string& sql, const Value& args = {}) {
    std::vector<Value> values;
    // The statement is declared before its stream, so the stream is destroyed first on return and
    // the connection is free again for the caller's next query.
    const auto statement = server_->Prepare(sql);
    if (!statement) return values;
    const auto stream = statement->Stream(args);
    if (!stream) return values;
    while (stream->Next())
      for (long long k = 1; k <= stream->FCount().AsInt(); ++k)
        values.push_back(stream->FieldRaw(k));
    return values;
  }
};

TEST_F(PreparedTest, ValuesOfEveryKindAreStoredExactly) {
  // One value and the column it goes into. `null` and `stored` are what the server must show
  // afterwards, so an empty text (not NULL, "") and a NULL (NULL, "") stay distinct cases.
  struct Case {
    const char* name;
    const char* column;
    Value value;
    bool null;
    std::string stored;  // the column's text as the server shows it
  };
  // 100000 characters make 250000 bytes, more than a TEXT column's 65535, hence the MEDIUMTEXT
  // column.
  const std::string long_text = MultiByteText(100000);
  // The order matters only for the row ids, which come from the position in this array. Texts with
  // a zero byte are built with an explicit length, since a plain literal would end at that byte.
  // An empty date and an undefined value are both expected to arrive as NULL.
  const Case cases[] = {
      {"smallest BIGINT", "i", Value(std::numeric_limits<long long>::min()), false,
       "-9223372036854775808"},
      {"largest BIGINT", "i", Value(std::numeric_limits<long long>::max()), false,
       "9223372036854775807"},
      {"largest BIGINT UNSIGNED", "u", Value(std::numeric_limits<unsigned long long>::max()), false,
       "18446744073709551615"},
      {"unsigned parsed from digits", "u", Number::Parse("18446744073709551614"), false,
       "18446744073709551614"},
      {"DECIMAL(65,30) whole", "d",
       Number::Parse("12345678901234567890123456789012345.123456789012345678901234567890"), false,
       "12345678901234567890123456789012345.123456789012345678901234567890"},
      {"DECIMAL smallest step", "d", Number::Parse("-0.000000000000000000000000000001"), false,
       "-0.000000000000000000000000000001"},
      {"integer beyond BIGINT into DECIMAL", "d", Number::Parse("99999999999999999999999"), false,
       "99999999999999999999999.000000000000000000000000000000"},
      {"double that decimal text rounds", "f", Value(0.1 + 0.2), false, "0.30000000000000004"},
      {"largest double", "f", Value(1.7976931348623157e308), false, "1.7976931348623157e308"},
      {"smallest normal double", "f", Value(-2.2250738585072014e-308), false,
       "-2.2250738585072014e-308"},
      {"text with a quote", "t", Value("it's"), false, "it's"},
      {"text with a backslash", "t", Value("back\\slash"), false, "back\\slash"},
      {"text with a zero byte", "t", Value(std::string("zero\0byte", 9)), false,
       std::string("zero\0byte", 9)},
      {"4-byte character", "t", Value("four \xF0\x9F\x98\x80 bytes"), false,
       "four \xF0\x9F\x98\x80 bytes"},
      {"empty text, not NULL", "t", Value(""), false, ""},
      {"long multi-byte text", "t", Value(long_text), false, long_text},
      {"every byte", "b", Value(EveryByte()), false, EveryByte()},
      {"leap day", "day", Value(Date::FromYmd(2024, 2, 29)), false, "2024-02-29"},
      {"first day", "day", Value(Date::FromYmd(1, 1, 1)), false, "0001-01-01"},
      {"last day", "day", Value(Date::FromYmd(9999, 12, 31)), false, "9999-12-31"},
      {"empty date", "day", Value(Date{}), true, ""},
      {"true", "l", Value(true), false, "1"},
      {"false", "l", Value(false), false, "0"},
      {"NULL", "i", Value::Null(), true, ""},
      {"undefined", "t", Value{}, true, ""},
  };
  for (const Case& c : cases) {
    const std::string column = c.column;
    // The column name is joined into the SQL because a placeholder can stand for a value but not
    // for an identifier.
    const auto insert = server_->Prepare("INSERT INTO v (id, " + column + ") VALUES (?, ?)");
    ASSERT_NE(insert, nullptr) << c.name;
    // The case's index plus one: the first case gets id 1. This works only while `c` is a
    // reference into `cases`; with a copy the pointer difference would be meaningless.
    const int id = static_cast<int>(&c - cases) + 1;
    EXPECT_EQ(insert->Execute({id, c.value}), Value(true)) << c.name;
    EXPECT_EQ(insert->AffectedRows(), Value(1)) << c.name;
    // The first check goes through the text protocol, so a mistake made the same way in sending
    // and in reading binary values could not cancel itself out.
    const auto [null, stored] = Stored(column, id);
    EXPECT_EQ(null, c.null) << c.name;
    EXPECT_EQ(stored, c.stored) << c.name;
    // Read back in the binary protocol, the value is the one the text protocol gives.
    const std::string select = "SELECT " + column + " FROM v WHERE id = ?";
    const std::vector<Value> text = TextStreamed(select, {id});
    const std::vector<Value> binary = PreparedStreamed(select, {id});
    ASSERT_EQ(binary.size(), 1u) << c.name;
    EXPECT_EQ(binary, text) << c.name;
    EXPECT_EQ(binary[0].IsNull(), c.null) << c.name;
    // The type is compared separately, so the check does not depend on whether `==` tells a number
    // from its text.
    EXPECT_EQ(binary[0].Type(), text.at(0).Type()) << c.name;
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(PreparedTest, ResultsOfEveryColumnTypeReadAsTheTextStreamReadsThem) {
  Admin(
      "CREATE TABLE k (id INT PRIMARY KEY, ti TINYINT, si SMALLINT UNSIGNED, mi MEDIUMINT, "
      "z INT(6) ZEROFILL, fl FLOAT, db DOUBLE, de DECIMAL(12,2), dt DATETIME(6), ts TIMESTAMP(3) "
      "NULL, tm TIME, yr YEAR, bt BIT(10), en ENUM('a','b'), st SET('x','y'), ch CHAR(5), "
      "vb VARBINARY(8), js JSON, lt LONGTEXT)");
  // Row 1 holds mostly limits and awkward values, row 2 is NULL in every column but the key, and
  // row 3 holds zeros, empty values and low limits. FLOAT 0.1 is a trap for a binary reader:
  // widened to a double it is 0.10000000149011612, while the text protocol gives 0.1. ZEROFILL is
  // another: the text is 000042, the binary value plain 42.
  Admin(
      "INSERT INTO k VALUES "
      "(1, -128, 65535, -8388608, 42, 0.1, 1e300, -1234567890.12, '2024-02-29 23:59:59.123456', "
      "'2001-02-03 04:05:06.789', '-838:59:59', 2155, b'1000000001', 'b', 'x,y', 'ab', "
      "X'00FF', '{\"a\": [1, \"\xC3\xA9\"]}', REPEAT('\xE2\x82\xAC', 5000)), "
      "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL), "
      "(3, 0, 0, 0, 0, -3.40282e38, 2.2250738585072014e-308, 0, '1000-01-01 00:00:00', "
      "'1970-01-02 00:00:00', '00:00:00', 1901, b'0', 'a', '', '', '', '[]', '')");
  const std::string select = "SELECT * FROM k WHERE id >= ? ORDER BY id";
  const std::vector<Value> text = TextStreamed(select, {1});
  const std::vector<Value> binary = PreparedStreamed(select, {1});
  // Three rows of 19 columns. Without this check two empty results, from two failed streams, would
  // compare as equal.
  ASSERT_EQ(text.size(), 3u * 19u);
  ASSERT_EQ(binary.size(), text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    // The flat index is turned back into a position for the message: k = 20 is row 20 / 19 + 1 =
    // 2, column 20 % 19 + 1 = 2.
    EXPECT_EQ(binary[k], text[k]) << "row " << k / 19 + 1 << ", column " << k % 19 + 1;
    EXPECT_EQ(binary[k].Type(), text[k].Type())
        << "row " << k / 19 + 1 << ", column " << k % 19 + 1;
  }
  // The columns are described alike too.
  const auto statement = server_->Prepare(select);
  const auto prepared = statement->Stream({1});
  ASSERT_NE(prepared, nullptr);
  const Value described = prepared->Structure();
  // The description is taken and the stream closed before the text stream is opened, because an
  // open stream makes the connection refuse other statements.
  prepared->Close();
  // The same query with the value written in place of the placeholder, so that both descriptions
  // are of the same columns.
  const auto streamed = server_->Stream("SELECT * FROM k WHERE id >= 1 ORDER BY id");
  ASSERT_NE(streamed, nullptr);
  for (std::size_t k = 0; k < 19; ++k) {
    for (std::size_t e = 0; e < described[k].Len(); ++e)
      EXPECT_EQ(described[k][e], streamed->Structure()[k][e])
          << "column " << k + 1 << ", element " << e + 1;
  }
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(PreparedTest, ManyRowsGoInBulkExactly) {
  // Long texts, so that the rows need several bulk requests; NULLs in every column but the key.
  const std::string text = MultiByteText(1000);
  // The totals gathered beside the rows are what the server is asked for later: 6000 ids add up to
  // 18003000, and every twentieth row gives 300 rows with NULLs.
  Value rows = Value::MakeArray();
  long long id_sum = 0;
  int nulls = 0;
  std::size_t text_bytes = 0;
  for (int id = 1; id <= 6000; ++id) {
    const bool null = id % 20 == 0;
    nulls += null ? 1 : 0;
    id_sum += id;
    // Counts only the repeated text, not the digits added to it: 5700 rows of 2500 bytes are
    // 14250000 bytes. The bounds on the number of requests are worked out from this.
    text_bytes += null ? 0 : text.size();
    // Every value follows from the id, so the server can recompute it in one query. Half an id is
    // exact in a double, so `f` can be compared without a tolerance.
    rows.Append({id, null ? Value::Null() : Value(id * 3LL), null ? Value::Null() : Value(0.5 * id),
                 null ? Value::Null() : Value(text + std::to_string(id)),
                 null ? Value::Null() : Value(Date::FromYmd(2000 + id % 30, 1 + id % 12, 1))});
  }
  std::vector<StatementLogEntry> log;
  // Set before Prepare, so that the prepare itself is the log's first entry.
  server_->SetStatementLog([&log](const StatementLogEntry& entry) { log.push_back(entry); });
  const auto insert = server_->Prepare("INSERT INTO v (id, i, f, t, day) VALUES (?, ?, ?, ?, ?)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->ParamCount(), Value(5));
  ASSERT_EQ(insert->ExecuteBulk(rows), Value(true));
  EXPECT_EQ(insert->AffectedRows(), Value(6000));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});

  EXPECT_EQ(Admin("SELECT COUNT(*), SUM(id), SUM(i IS NULL), SUM(t IS NULL), SUM(day IS NULL) "
                  "FROM v")
                .at(0),
            (testing::Row{"6000", std::to_string(id_sum), std::to_string(nulls),
                          std::to_string(nulls), std::to_string(nulls)}));
  // Counts the rows that differ from the formulas used to build them. For id 13 the date was year
  // 2000 + 13, month 1 + 1: MAKEDATE gives 2013-01-01, and one month more gives 2013-02-01.
  // Comparing with NULL yields NULL, so rows with id % 20 = 0 are left out and their NULLs are
  // counted by the query above.
  EXPECT_EQ(Admin("SELECT COUNT(*) FROM v WHERE id % 20 <> 0 AND (i <> id * 3 OR f <> 0.5 * id OR "
                  "t <> CONCAT('" +
                  text +
                  "', id) OR day <> MAKEDATE(2000 + id % 30, 1) + "
                  "INTERVAL (id % 12) MONTH)")
                .at(0)
                .at(0),
            "0");
  // One prepare, and far fewer executions than rows, each within the request size.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].kind, StatementKind::kPrepare);
  EXPECT_EQ(log[0].text, "INSERT INTO v (id, i, f, t, day) VALUES (?, ?, ?, ?, ?)");
  std::int64_t logged_rows = 0;
  // Starts at 1 to pass over the prepare. Each entry after it is one bulk request, and their row
  // counts must add up to the whole array.
  for (std::size_t k = 1; k < log.size(); ++k) {
    EXPECT_EQ(log[k].kind, StatementKind::kExecute);
    EXPECT_EQ(log[k].error, 0u);
    logged_rows += log[k].affected_rows;
  }
  EXPECT_EQ(logged_rows, 6000);
  // No request bigger than the bound, and each but the last filled to more than half of it.
  const std::size_t executions = log.size() - 1;
  // 14250000 / 4194304 is 3, plus one: fewer than 4 requests could not hold the texts within the
  // bound.
  EXPECT_GE(executions, text_bytes / kBulkRequestBytes + 1);
  // 14250000 / 2097152 is 6, plus one: more than 7 requests would mean that some were sent less
  // than half full.
  EXPECT_LE(executions, text_bytes / (kBulkRequestBytes / 2) + 1);
}

TEST_F(PreparedTest, ColumnsWhoseValuesChangeKindStillGoWhole) {
  const auto insert = server_->Prepare("INSERT INTO v (id, t, d) VALUES (?, ?, ?)");
  ASSERT_NE(insert, nullptr);
  // Column `t` goes NULL, text, integer, NULL, text, and `d` goes NULL, decimal, integer, double,
  // decimal. A kind settled from the first row, or from the first value that is not NULL, would
  // not fit the rows that follow.
  ASSERT_EQ(insert->ExecuteBulk(Value::MakeArray({
                Value{1, Value::Null(), Value::Null()},  // NULL first: no kind yet
                Value{2, "two", Number::Parse("2.5")},
                Value{3, 3, 3},                 // a number into the text column
                Value{4, Value::Null(), 4.25},  // a double into the DECIMAL column
                Value{5, "five", Number::Parse("5.125")},
            })),
            Value(true));
  EXPECT_EQ(insert->AffectedRows(), Value(5));
  // IFNULL turns NULL into a visible word, so that it cannot be mistaken for an empty text.
  EXPECT_EQ(Admin("SELECT id, IFNULL(t, 'NULL'), IFNULL(d, 'NULL') FROM v ORDER BY id"),
            (testing::Rows{{"1", "NULL", "NULL"},
                           {"2", "two", "2.500000000000000000000000000000"},
                           {"3", "3", "3.000000000000000000000000000000"},
                           {"4", "NULL", "4.250000000000000000000000000000"},
                           {"5", "five", "5.125000000000000000000000000000"}}));
  // An empty array counts as success, and the affected rows go to 0 rather than keeping the 5 of
  // the call before.
  EXPECT_EQ(insert->ExecuteBulk(Value::MakeArray()), Value(true));  // nothing to send
  EXPECT_EQ(insert->AffectedRows(), Value(0));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(PreparedTest, AFailingStatementIsReportedAndTheStatementWorksAfterIt) {
  // Preparing fails with the server's error, which the error check sees with its text.
  std::vector<std::string> texts;
  // The callback gets the server object as its first argument and reads the error text from it
  // while the failure is being reported.
  server_->bOnError = Value::Callback([&texts](const std::vector<Value>& args) {
    texts.push_back(args.at(0).As<TKestrinSrv>()->ErrorTxt().Text());
    return Value{};
  });
  EXPECT_EQ(server_->Prepare("INSERT INTO no_such_table VALUES (?)"), nullptr);
  EXPECT_EQ(server_->Prepare("SELEC ?"), nullptr);
  EXPECT_EQ(server_->Prepare("   "), nullptr);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("no_such_table"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("SQL syntax"), std::string::npos) << texts[1];
  EXPECT_EQ(server_->ErrorNo(), Value(1064));  // still there after the statement was closed

  std::vector<std::int64_t> numbers;
  // Replaces the first callback and keeps only the error number, the second argument. The whole
  // list is compared at the end, so an unexpected extra report fails the test too.
  server_->bOnError = Value::Callback([&numbers](const std::vector<Value>& args) {
    numbers.push_back(args.at(1).AsInt());
    return Value{};
  });
  const auto insert = server_->Prepare("INSERT INTO v (id, t) VALUES (?, ?)");
  ASSERT_NE(insert, nullptr);
  ASSERT_EQ(insert->Execute({1, "one"}), Value(true));
  // Id 1 is already there, so the server answers 1062, duplicate key. The affected rows are then
  // -1, which sets a failure apart from a success that touched nothing.
  EXPECT_EQ(insert->Execute({1, "again"}), Value(false));
  EXPECT_EQ(insert->AffectedRows(), Value(-1));
  EXPECT_EQ(insert->Execute({2, "two"}), Value(true));  // reuse after the error

  // A bulk that fails part-way: that request writes nothing, the ones before stay, and in a
  // transaction a rollback takes them all back.
  const std::string text = MultiByteText(2000);
  // 1000 texts of 5000 bytes are 5000000 bytes, more than the 4194304 of one request. The bad row
  // is last, so at least one full request has succeeded before the failing one is sent.
  Value rows = Value::MakeArray();
  for (int id = 10; id < 1010; ++id) rows.Append({id, text});
  rows.Append({2, "duplicate of an earlier row"});
  {
    // The transaction object leaves its scope without a commit, which rolls the rows back. The
    // count after the block is therefore 2, the rows with ids 1 and 2 written before it.
    Transaction transaction(server_);
    EXPECT_EQ(insert->ExecuteBulk(rows), Value(false));
    // The count covers the requests that went through before the failure: more than none, fewer
    // than the 1000 good rows, because some of those shared the failing request.
    EXPECT_GT(insert->AffectedRows().AsInt(), 0);
    EXPECT_LT(insert->AffectedRows().AsInt(), 1000);
  }
  EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM v"), "2");
  // Drops the duplicate so that the same array can go again through the same statement. With the 2
  // rows already there, the table then holds 1002.
  rows.Elements().pop_back();
  EXPECT_EQ(insert->ExecuteBulk(rows), Value(true));
  EXPECT_EQ(insert->AffectedRows(), Value(1000));
  EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM v"), "1002");
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1062, 1062}));
}

TEST_F(PreparedTest, ValuesThatCannotBeSentAreReportedBeforeAnythingIsSent) {
  const auto insert = server_->Prepare("INSERT INTO v (id, f) VALUES (?, ?)");
  ASSERT_NE(insert, nullptr);
  std::vector<StatementLogEntry> log;
  // Set after Prepare, so the log starts empty and any entry would mean that a request was sent.
  server_->SetStatementLog([&log](const StatementLogEntry& entry) { log.push_back(entry); });
  std::vector<std::string> extras;
  server_->bOnError = Value::Callback([&](const std::vector<Value>& args) {
    // Joins the error number and the fourth argument, which tells where the bad value is. Values
    // and rows are counted from 1 in that text.
    extras.push_back(std::to_string(args.at(1).AsInt()) + " " + args.at(3).Text());
    return Value{};
  });
  EXPECT_EQ(insert->Execute({1}), Value(false));
  EXPECT_EQ(insert->Execute({1, std::numeric_limits<double>::quiet_NaN()}), Value(false));
  // In both bulk calls the first row is good and the second is not. The log stays empty, so the
  // whole array is checked before the first request, not row by row while sending.
  EXPECT_EQ(insert->ExecuteBulk(Value::MakeArray({Value{1, 1.5}, Value{2, 2.5, 3}})), Value(false));
  EXPECT_EQ(insert->ExecuteBulk(Value::MakeArray(
                {Value{1, 1.5}, Value{2, std::numeric_limits<double>::infinity()}})),
            Value(false));
  // Arguments of the wrong shape, such as an array as a value or a row that is no array, throw
  // instead of being reported. The callback is not called for them, which is why `extras` holds
  // only four entries.
  EXPECT_THROW(insert->Execute({1, Value::MakeArray()}), Error);
  EXPECT_THROW(insert->Execute(Value(1)), Error);
  EXPECT_THROW(insert->ExecuteBulk(Value::MakeArray({Value(1)})), Error);
  EXPECT_EQ(extras, (std::vector<std::string>{"9052 2 placeholders, 1 values", "9029 value 2",
                                              "9052 row 2: 2 placeholders, 3 values",
                                              "9029 row 2: value 2"}));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM v"), "0");

  // A closed statement says so.
  insert->Close();
  EXPECT_FALSE(insert->IsOpen());
  // Emptied so that only the reports of the closed statement remain. Execute returns false and
  // Stream a null pointer, and both reports carry the statement's text.
  extras.clear();
  EXPECT_EQ(insert->Execute({1, 1.5}), Value(false));
  EXPECT_EQ(insert->Stream({1, 1.5}), nullptr);
  EXPECT_EQ(extras, (std::vector<std::string>{"9115 INSERT INTO v (id, f) VALUES (?, ?)",
                                              "9115 INSERT INTO v (id, f) VALUES (?, ?)"}));
  EXPECT_TRUE(log.empty());
}

TEST_F(PreparedTest, AStatementThatOutlivesItsServerObjectSaysSo) {
  const auto select = server_->Prepare("SELECT ?");
  ASSERT_NE(select, nullptr);
  // The statement does not keep the server object alive, so it has to notice that the object is
  // gone.
  server_.reset();
  // With no server object there is no error callback to call, so the error goes to the
  // process-wide handler. The recorder must be in place before Execute.
  const testing::RecordedErrors recorded;
  EXPECT_EQ(select->Execute({1}), Value(false));
  ASSERT_EQ(recorded.records().size(), 1u);
  EXPECT_EQ(recorded.records()[0].SUBCODE, Value(9116));
  EXPECT_EQ(recorded.records()[0].OPERATION, Value("TKESTRINSTMT: Execute"));
}

TEST_F(PreparedTest, TheStreamHoldsTheConnectionLikeATextStream) {
  // `seq_1_to_1000` is a table of MariaDB's Sequence engine, which yields the numbers 1 to 1000
  // without any stored data.
  Admin("INSERT INTO v (id, t) SELECT seq, CONCAT('row ', seq) FROM seq_1_to_1000");
  const auto select = server_->Prepare("SELECT id, t FROM v WHERE id > ? ORDER BY id");
  // Both statements are prepared before the stream is opened, because preparing is itself refused
  // while it is open.
  const auto insert = server_->Prepare("INSERT INTO v (id) VALUES (?)");
  ASSERT_NE(select, nullptr);
  ASSERT_NE(insert, nullptr);
  auto stream = select->Stream({990});
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw("id"), Value(991));
  EXPECT_EQ(stream->FieldRaw(2), Value("row 991"));
  // Everything else on the connection waits, this statement and others alike.
  EXPECT_EQ(insert->Execute({5000}), Value(false));
  EXPECT_EQ(select->Stream({0}), nullptr);
  EXPECT_EQ(server_->Execute("DO 1"), Value(false));
  EXPECT_EQ(server_->Prepare("SELECT 1"), nullptr);
  // The refusal is the connection's error, as for every other statement.
  const ReportedError refused = Internal(9053);
  // One report for each of the four refused calls. Taking the errors also empties the list, so the
  // check at the end of the test sees only later ones.
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{refused, refused, refused, refused}));
  // The next row is 992, directly after 991: the refused calls took nothing from the stream.
  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw("id"), Value(992));
  // Closing the statement ends its stream; the connection takes statements again.
  select->Close();
  EXPECT_FALSE(stream->IsOpen());
  EXPECT_FALSE(stream->Next());
  // The insert refused earlier now succeeds, which adds the 1001st row counted below.
  EXPECT_EQ(insert->Execute({5000}), Value(true));

  // A statement closed while a text stream is open is closed after it; the stream is unharmed.
  auto text_stream = server_->Stream("SELECT id FROM v ORDER BY id");
  ASSERT_NE(text_stream, nullptr);
  ASSERT_TRUE(text_stream->Next());
  insert->Close();
  // Starts at 1 because the first row was already fetched by the call to Next above.
  std::uint64_t rows = 1;
  while (text_stream->Next()) ++rows;
  EXPECT_EQ(rows, 1001u);
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(PreparedTest, ProceduresGiveTheirRowsAndLeaveTheConnectionReady) {
  // CALL sends two result sets and then a closing status. Whatever is left unread would make the
  // connection refuse the next statement, so `DO 1` after each use shows that everything was read.
  Admin("CREATE PROCEDURE two_results(IN n INT) BEGIN SELECT n; SELECT n + 1; END");
  const auto call = server_->Prepare("CALL two_results(?)");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Execute({1}), Value(true));
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
  const auto stream = call->Stream({7});
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw(1), Value(7));
  // The stream ends with the first result set; the 8 of the second SELECT is not given as another
  // row.
  EXPECT_FALSE(stream->Next());
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
  EXPECT_EQ(call->Stream({8})->RowsRead(), 0u);  // destroyed at once: the rest is read away
  EXPECT_EQ(server_->Execute("DO 1"), Value(true));
  const auto nothing = server_->Prepare("DO ?");
  // DO returns no result set, so there is nothing to stream: the call gives a null pointer and
  // reports 9054.
  EXPECT_EQ(nothing->Stream({1}), nullptr);
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9054)});
}

TEST_F(PreparedTest, TheLogTellsPreparesExecutionsAndRows) {
  Admin("INSERT INTO v (id, l) VALUES (1, 0), (2, 0), (3, 1)");
  std::vector<StatementLogEntry> log;
  server_->SetStatementLog([&log](const StatementLogEntry& entry) { log.push_back(entry); });
  const auto update = server_->Prepare("UPDATE v SET l = ? WHERE id <= ?");
  const auto select = server_->Prepare("SELECT id FROM v WHERE id >= ?");
  ASSERT_NE(update, nullptr);
  ASSERT_NE(select, nullptr);
  // Row 3 already holds 1, so only two rows change, yet three match the condition. The count of 3
  // shows that matched rows are reported.
  EXPECT_EQ(update->Execute({true, 3}), Value(true));
  EXPECT_EQ(update->AffectedRows(), Value(3));  // matched, as for every other statement
  EXPECT_EQ(select->Execute({2}), Value(true));
  {
    // The inner scope destroys the stream after one of its three rows. Its log entry then shows 1
    // row and stands before that of the next Execute, which an open stream would have blocked.
    const auto stream = select->Stream({1});
    ASSERT_TRUE(stream->Next());
  }
  EXPECT_EQ(select->Execute({4}), Value(true));
  // In `rows` and `affected_rows`, -1 means that the count does not apply: a prepare has neither,
  // an UPDATE gives no rows and a SELECT affects none. 0 is a real count, as for the SELECT from
  // id 4.
  struct Expected {
    StatementKind kind;
    std::string text;
    std::int64_t rows;
    std::int64_t affected_rows;
  };
  const std::vector<Expected> expected = {
      {StatementKind::kPrepare, "UPDATE v SET l = ? WHERE id <= ?", -1, -1},
      {StatementKind::kPrepare, "SELECT id FROM v WHERE id >= ?", -1, -1},
      {StatementKind::kExecute, "UPDATE v SET l = ? WHERE id <= ?", -1, 3},
      {StatementKind::kExecute, "SELECT id FROM v WHERE id >= ?", 2, -1},
      {StatementKind::kExecute, "SELECT id FROM v WHERE id >= ?", 1, -1},  // read before closing
      {StatementKind::kExecute, "SELECT id FROM v WHERE id >= ?", 0, -1},
  };
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t k = 0; k < log.size(); ++k) {
    EXPECT_EQ(log[k].kind, expected[k].kind) << k;
    EXPECT_EQ(log[k].text, expected[k].text) << k;
    EXPECT_EQ(log[k].rows, expected[k].rows) << k;
    EXPECT_EQ(log[k].affected_rows, expected[k].affected_rows) << k;
    EXPECT_EQ(log[k].error, 0u) << k;
  }
  log.clear();
  // A prepare that fails is logged as well, with the server's error number, besides being reported
  // through the error check.
  EXPECT_EQ(server_->Prepare("SELECT no_such_column FROM v"), nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, StatementKind::kPrepare);
  EXPECT_EQ(log[0].error, 1054u);
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{ServerError(1054)});
}

// A connection killed from a second connection, between the calls of a statement and while its
// rows are read.
class PreparedLostConnectionTest : public PreparedTest {
 protected:
  void SetUp() override {
    PreparedTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Admin("INSERT INTO v (id, t) VALUES (1, 'one'), (2, 'two')");
  }
  ::testing::AssertionResult KillTheConnection() {
    // Finding the id uses the connection itself, so this form works only while no stream is open
    // on it.
    return testing::KillConnection(testing::ConnectionId(server_->hMysql));
  }
  // The same for a connection that cannot take a statement now (a stream is open on it).
  static ::testing::AssertionResult KillTheConnection(long connection_id) {
    return testing::KillConnection(connection_id);
  }
};

TEST_F(PreparedLostConnectionTest, AReadIsPreparedAndRunAgainOnTheNewConnection) {
  const auto select = server_->Prepare("SELECT t FROM v WHERE id = ?");
  ASSERT_NE(select, nullptr);
  // Kept to show that the handle changes: after the loss the library has to open a new connection,
  // where the old prepared statement does not exist.
  const Value first_connection = server_->hMysql;
  ASSERT_TRUE(KillTheConnection());
  const auto stream = select->Stream({2});
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(server_->hMysql, first_connection);
  ASSERT_TRUE(stream->Next());
  EXPECT_EQ(stream->FieldRaw(1), Value("two"));
  EXPECT_FALSE(stream->Next());
  // The loss stays invisible to the caller. Running a read a second time changes nothing on the
  // server, so it can be repeated without a report.
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

TEST_F(PreparedLostConnectionTest, AWriteIsReportedAndTheNextRunsOnTheNewConnection) {
  const auto insert = server_->Prepare("INSERT INTO v (id, t) VALUES (?, ?)");
  ASSERT_NE(insert, nullptr);
  // The second round kills the connection that the first one ended on. Ids 10 and 11, then 20 and
  // 21, keep the rounds from meeting in the key.
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "ExecuteBulk" : "Execute");
    const int id = bulk ? 20 : 10;
    ASSERT_TRUE(KillTheConnection());
    const Value sent = bulk ? insert->ExecuteBulk(Value::MakeArray({Value{id, "lost"}}))
                            : insert->Execute({id, "lost"});
    EXPECT_EQ(sent, Value(false));
    const std::vector<ReportedError> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].internal);
    // The client library has two numbers for a lost connection, 2006 when it finds the server gone
    // and 2013 when the connection breaks during a query. Which one comes depends on when the loss
    // is noticed.
    EXPECT_TRUE(errors[0].number == 2006 || errors[0].number == 2013) << errors[0];
    // Nothing was sent again; the next call prepares the statement on the new connection.
    EXPECT_EQ(AdminValue("SELECT COUNT(*) FROM v WHERE id = " + std::to_string(id)), "0");
    const Value again = bulk ? insert->ExecuteBulk(Value::MakeArray({Value{id + 1, "kept"}}))
                             : insert->Execute({id + 1, "kept"});
    EXPECT_EQ(again, Value(true));
    EXPECT_EQ(AdminValue("SELECT t FROM v WHERE id = " + std::to_string(id + 1)), "kept");
    EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  }
}

TEST_F(PreparedLostConnectionTest, AConnectionLostWhileRowsAreReadIsReported) {
  // Ten million rows are far more than the network buffers hold, so the server is still sending
  // when the connection is killed.
  const auto select = server_->Prepare("SELECT seq FROM seq_1_to_10000000 WHERE seq > ?");
  ASSERT_NE(select, nullptr);
  // Read before the stream is opened, since afterwards the connection cannot be asked for its id.
  const long connection_id = testing::ConnectionId(server_->hMysql);
  const auto stream = select->Stream({0});
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->Next());
  ASSERT_TRUE(KillTheConnection(connection_id));
  // Rows that had already arrived may still be given out, so the loop reads until Next returns
  // false. That false looks the same as a normal end; the row count and the reported error tell
  // them apart.
  while (stream->Next()) {
  }
  EXPECT_LT(stream->RowsRead(), 10000000u);
  const std::vector<ReportedError> errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].internal);
  EXPECT_TRUE(errors[0].number == 2006 || errors[0].number == 2013) << errors[0];
  // The statement works again, on the new connection.
  const auto again = select->Stream({9999999});
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->Next());
  // Only one number of the sequence is above 9999999, so this single row shows that the statement
  // was prepared and run again with its new value.
  EXPECT_EQ(again->FieldRaw(1), Value(10000000));
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
}

}  // namespace
}  // namespace kestrin
