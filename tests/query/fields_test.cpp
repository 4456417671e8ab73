// Field access: descriptions, FieldGet and FieldPut, field-named messages, the blank record and
// FillArray.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/query_fixture.hpp"

namespace kestrin::testing {
namespace {

// Builds a fresh student table before a test and opens it through Students(), so a test can
// compare what the query object gives with known contents. Columns of several types stand side by
// side because blank values, padding and type checks depend on the type. TakeErrors and TakeRaised
// empty the list they return, so a check sees just what was reported since the one before it.
class FieldsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the statements below would run with no server to take them.
    if (IsSkipped() || HasFatalFailure()) return;
    // The column sizes come back in the expectations: VARCHAR(10) makes FieldGet pad names to ten
    // characters, and DECIMAL(6,2) gives FieldDec its 2.
    Admin(
        "CREATE TABLE student (student_id INT PRIMARY KEY, name VARCHAR(10), born DATE, "
        "credit DECIMAL(6,2), vip TINYINT(1), note TEXT)");
    // Ann has a value in every column, Bob is NULL in born, credit and note, and his vip of 0 is a
    // real value that must not be taken for NULL.
    Admin(
        "INSERT INTO student VALUES (1, 'Ann', '1990-05-01', 10.50, 1, 'first'), "
        "(2, 'Bob', NULL, NULL, 0, NULL), (3, 'Cy', '2001-01-01', 3, 0, 'third')");
  }

  // The argument is pasted into the statement as it is, so it must be a valid SQL condition. The
  // order by student_id makes record numbers equal the ids, which lets GoTo(2) mean Bob.
  std::shared_ptr<TKestrinQry> Students(const char* where = "1 = 1") {
    return server_->Query(std::string("SELECT student_id, name, born, credit, vip, note FROM ") +
                          "student WHERE " + where + " ORDER BY student_id");
  }
};

TEST_F(FieldsTest, DescriptionsOfTheColumns) {
  const auto query = Students();
  EXPECT_EQ(query->FCount(), Value(6));
  // Field positions count from 1 in the order of the SELECT list, so 2 is name and 4 is credit.
  EXPECT_EQ(query->FieldName(2), Value("name"));
  EXPECT_EQ(query->FieldLen("name"), Value(10));
  EXPECT_EQ(query->FieldDec(4), Value(2));
  EXPECT_EQ(query->FieldType("born"), Value("D"));
  EXPECT_EQ(query->FieldMySqlType(1), Value(3));  // INT
  EXPECT_TRUE(TakeErrors().empty());

  TKestrinQry& q = *query;
  struct Case {
    const char* call;
    std::function<Value()> describe;
    Value result;
    std::vector<ReportedError> reports;
  };
  // FieldName reports a position outside 1 to 6 as 9011, while FieldType, FieldMySqlType and
  // FieldDec return their default silently. A name that matches no column is reported as 9012, by
  // FieldType and FieldLen alike.
  const Case cases[] = {
      {"FieldName(0)", [&] { return q.FieldName(0); }, "", {Internal(9011)}},
      {"FieldName(7)", [&] { return q.FieldName(7); }, "", {Internal(9011)}},
      {"FieldType(0)", [&] { return q.FieldType(0); }, "U", {}},
      {"FieldType(nothing)", [&] { return q.FieldType("nothing"); }, "U", {Internal(9012)}},
      {"FieldMySqlType(0)", [&] { return q.FieldMySqlType(0); }, "U", {}},
      {"FieldLen(nothing)", [&] { return q.FieldLen("nothing"); }, 0, {Internal(9012)}},
      {"FieldDec(7)", [&] { return q.FieldDec(7); }, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.describe(), c.result) << c.call;
    // Taking the reports inside the loop also clears them, so a report cannot leak into the next
    // case.
    EXPECT_EQ(TakeErrors(), c.reports) << c.call;
  }

  // An object made with an undefined statement has no columns to describe: even position 1 has
  // length 0, and asking for it is no error.
  const auto unloaded = std::make_shared<TKestrinQry>()->New(Value(), server_);
  EXPECT_EQ(unloaded->FieldLen(1), Value(0));
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(FieldsTest, PositionNameAndMessageReadTheSameValue) {
  const auto query = Students();
  const Value by_position = query->FieldGet(2);
  // Text is padded to the column width: 3 letters and 7 blanks make the 10 of VARCHAR(10).
  EXPECT_EQ(by_position.Text(), Padded("Ann", 7));
  EXPECT_EQ(query->FieldGet("NAME"), by_position);
  EXPECT_EQ(query->Get("name"), by_position);
  EXPECT_EQ(query->Get("Name"), by_position);  // a message is folded to lower case
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_TRUE(TakeRaised().empty());
}

// FieldGet falls back to the blank value of the column's type when there is no record, so a caller
// gets a usable text, number, date or logical without testing for an empty result first.
TEST_F(FieldsTest, FieldsOfAnEmptyResult) {
  const auto query = Students("student_id > 10");
  EXPECT_EQ(query->FieldGet("name"), Value(""));
  EXPECT_EQ(query->FieldGet("credit"), Value(0));
  EXPECT_EQ(query->FieldGet("born"), Value(Date()));
  EXPECT_EQ(query->FieldGet("vip"), Value(false));
  EXPECT_TRUE(query->Get("name").IsUndefined());  // the message reads what is held: nothing
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_TRUE(TakeRaised().empty());
}

// The lookup reports first, 9011 for a position or 9012 for a name, and FieldGet then adds its own
// 9013. The vectors are compared in order, so swapping the two reports would fail here.
TEST_F(FieldsTest, FieldGetOfNoFieldIsReportedTwice) {
  const auto query = Students();
  struct Case {
    const char* call;
    Value field;
    std::vector<ReportedError> reports;
  };
  const Case cases[] = {
      {.call = "position 0", .field = 0, .reports = {Internal(9011), Internal(9013)}},
      {.call = "position 7", .field = 7, .reports = {Internal(9011), Internal(9013)}},
      {.call = "name of no column",
       .field = "nothing",
       .reports = {Internal(9012), Internal(9013)}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(query->FieldGet(c.field).IsUndefined()) << c.call;
    EXPECT_EQ(TakeErrors(), c.reports) << c.call;
  }
  // A key left in the maps by an earlier statement of the same object is no field of this one.
  query->cQuery = "SELECT student_id FROM student";
  // Loading a second statement into the same object replaces the column list but does not clear
  // the row maps.
  query->LoadQuery();
  // Confirms the leftover key is really there; otherwise the next check would pass without testing
  // anything. FieldGet has to look names up among the current columns, not among the keys of hRow.
  EXPECT_NE(query->hRow.Map().Find("_name"), nullptr);
  EXPECT_TRUE(query->FieldGet("name").IsUndefined());
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9012), Internal(9013)}));
}

TEST_F(FieldsTest, FieldIsNullAndFieldRawTellWhatTheServerSent) {
  // Blanks at both ends and in the middle make trimming or padding visible. The text has 8
  // characters, so FieldGet adds 2 to reach 10. The update comes before Students() because the
  // object holds the rows it read.
  Admin("UPDATE student SET name = '  Bo b  ' WHERE student_id = 2");
  const auto query = Students();
  query->GoTo(2);
  struct Case {
    Value field;
    bool null;
    Value raw;
    Value get;  // FieldGet keeps the blank value of the type
  };
  // credit is asked for by name and by position 4, and both ways must agree. A vip of 0 gives a
  // logical false that is not NULL.
  const Case cases[] = {
      {"name", false, "  Bo b  ", Padded("  Bo b  ", 2)},
      {"born", true, Value::Null(), Date()},
      {"credit", true, Value::Null(), Number::Integer(0)},
      {4, true, Value::Null(), Number::Integer(0)},
      {"vip", false, false, false},
      {"note", true, Value::Null(), ""},
      {1, false, 2, 2},
  };
  for (const Case& c : cases) {
    // A field may be given as a name or as a position, so the label for a failed check is made
    // from whichever it is.
    const std::string name = c.field.IsText() ? c.field.Text() : std::to_string(c.field.AsInt());
    EXPECT_EQ(query->FieldIsNull(c.field), Value(c.null)) << name;
    const Value raw = query->FieldRaw(c.field);
    // IsNull is asked separately from the comparison below, so the check does not depend on how a
    // NULL compares with other values.
    EXPECT_EQ(raw.IsNull(), c.null) << name;
    EXPECT_EQ(raw, c.raw) << name;
    EXPECT_EQ(query->FieldGet(c.field), c.get) << name;
  }
  EXPECT_TRUE(TakeErrors().empty());

  // After FieldPut: NULL when a NULL was put, the text put trimmed but not escaped.
  EXPECT_EQ(query->FieldPut("name", Value::Null()), Value::Null());
  EXPECT_EQ(query->FieldIsNull("name"), Value(true));
  EXPECT_EQ(query->FieldRaw("name"), Value::Null());
  // Trimming comes first, then the apostrophe gets a backslash. FieldPut returns this escaped
  // form, while FieldRaw gives the text without the backslash.
  EXPECT_EQ(query->FieldPut("name", "  O'Hara  "), Value("O\\'Hara"));
  EXPECT_EQ(query->FieldIsNull("name"), Value(false));
  EXPECT_EQ(query->FieldRaw("name"), Value("O'Hara"));
  EXPECT_EQ(query->FieldPut("credit", Number::Parse("1.5")), Value(Number::Parse("1.5")));
  EXPECT_EQ(query->FieldIsNull("credit"), Value(false));
  EXPECT_EQ(query->FieldRaw("credit"), Value(Number::Parse("1.5")));
  // An assignment by message marks the field NULL just as FieldPut does.
  query->Set("born", Value::Null());
  EXPECT_EQ(query->FieldIsNull("born"), Value(true));
  // Puts and NULL marks belong to the record that was current. After the move the answers come
  // from record 1 as it was loaded.
  query->GoTo(1);
  EXPECT_EQ(query->FieldIsNull("credit"), Value(false));
  EXPECT_EQ(query->FieldRaw("name"), Value("Ann"));
  EXPECT_TRUE(TakeErrors().empty());

  // A field that is not there is reported as FieldGet reports it.
  EXPECT_EQ(query->FieldIsNull("nothing"), Value(false));
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9012), Internal(9013)}));
  const Value none = query->FieldRaw(7);
  // A missing field is undefined but not NULL, so a caller can tell it from a column the server
  // sent as NULL. FieldIsNull has no such third answer and returns false, leaving the reports as
  // the sign.
  EXPECT_TRUE(none.IsUndefined() && !none.IsNull());
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9011), Internal(9013)}));
}

TEST_F(FieldsTest, FieldViewGivesTheBytesFieldRawWouldCopy) {
  Admin("UPDATE student SET name = '  Bo b  ' WHERE student_id = 2");
  const auto query = Students();
  struct Case {
    int record;
    Value field;
    const char* view;
  };
  // Numbers, dates and logicals are seen as the text the server sent: credit keeps both decimals
  // as 10.50, and vip is the character 1 rather than a logical.
  const Case cases[] = {
      {.record = 1, .field = "name", .view = "Ann"},
      {.record = 2, .field = "name", .view = "  Bo b  "},  // as sent: blanks kept, no padding
      {.record = 1, .field = "born", .view = "1990-05-01"},
      {.record = 1, .field = 4, .view = "10.50"},
      {.record = 1, .field = "vip", .view = "1"},
      {.record = 1, .field = "note", .view = "first"},
      {.record = 2, .field = "born", .view = ""},  // NULL
      {.record = 2, .field = "note", .view = ""},  // NULL
      {.record = 3, .field = 1, .view = "3"},
  };
  for (const Case& c : cases) {
    const std::string name = c.field.IsText() ? c.field.Text() : std::to_string(c.field.AsInt());
    query->GoTo(c.record);
    EXPECT_EQ(query->FieldView(c.field), c.view) << "record " << c.record << ", " << name;
  }
  EXPECT_TRUE(TakeErrors().empty());

  // After an assignment: a text put, as FieldRaw gives it; nothing for a value of another type.
  query->GoTo(1);
  // hRow holds the escaped text after this put, but the view must show the text without the
  // backslash, the same as FieldRaw.
  query->FieldPut("name", "  O'Hara  ");
  EXPECT_EQ(query->FieldView("name"), "O'Hara");
  // A number put has no text of its own. The view must not go on showing the 10.50 the server
  // sent, since that is no longer the field's value.
  query->FieldPut("credit", Number::Parse("1.5"));
  EXPECT_EQ(query->FieldView("credit"), "");
  query->FieldPut("note", Value::Null());
  EXPECT_EQ(query->FieldView("note"), "");
  // This bypasses FieldPut, so FieldView has to notice the changed value in the map itself or it
  // would still give 1990-05-01.
  query->hRow.Map()["_born"] = Date::FromYmd(2020, 2, 2);  // written to the map directly
  EXPECT_EQ(query->FieldView("born"), "");
  query->GoTo(1);  // the record as loaded again
  EXPECT_EQ(query->FieldView("name"), "Ann");
  EXPECT_EQ(query->FieldView("credit"), "10.50");
  EXPECT_EQ(query->FieldView("born"), "1990-05-01");
  EXPECT_TRUE(TakeErrors().empty());

  EXPECT_EQ(query->FieldView(7), "");
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9011), Internal(9013)}));
}

// Save has to write changes between NULL and a value in both directions, even where the values
// given by FieldGet look equal before and after.
TEST_F(FieldsTest, SaveWritesANullPutAndAChangeFromNull) {
  const auto query = Students();
  query->GoTo(2);
  query->FieldPut("credit", Number::Parse("0"));  // the value FieldGet gave, but no longer NULL
  query->FieldPut("note", Value::Null());         // already NULL: nothing to write
  query->Save();
  query->GoTo(1);
  query->FieldPut("born", Value::Null());
  query->Save();
  EXPECT_TRUE(TakeErrors().empty());
  // Reading the table through Admin checks what was stored, not what the object holds. IFNULL
  // turns NULL into a visible text, and DECIMAL(6,2) returns the stored 0 as 0.00.
  EXPECT_EQ(Admin("SELECT student_id, IFNULL(born, 'NULL'), IFNULL(credit, 'NULL'), "
                  "IFNULL(note, 'NULL') FROM student ORDER BY student_id"),
            (Rows{{"1", "NULL", "10.50", "first"},
                  {"2", "NULL", "0.00", "NULL"},
                  {"3", "2001-01-01", "3.00", "third"}}));
}

TEST_F(FieldsTest, FieldPutChecksTypeTrimsAndEscapes) {
  const auto query = Students();
  // hOldRow keeps the record as loaded. The copy is compared below with hRow after the refused
  // puts and with hOldRow after a successful one.
  const Value loaded = query->hOldRow.Map()["_name"];
  // A wrong type or a position outside the columns is refused silently: the result is undefined,
  // hRow stays as it was and nothing is reported.
  EXPECT_TRUE(query->FieldPut("name", 5).IsUndefined());  // a number for a text field
  EXPECT_TRUE(query->FieldPut(0, "x").IsUndefined());
  EXPECT_TRUE(query->FieldPut(7, "x").IsUndefined());
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_EQ(query->hRow.Map()["_name"], loaded);

  EXPECT_EQ(query->FieldPut("name", "  O'Hara "), Value("O\\'Hara"));
  EXPECT_EQ(query->hRow.Map()["_name"], Value("O\\'Hara"));
  // The escaped text is what gets padded, so the backslash counts: 7 characters and 3 blanks make
  // 10.
  EXPECT_EQ(query->FieldGet("name"), Value(Padded("O\\'Hara", 3)));
  EXPECT_EQ(query->hOldRow.Map()["_name"], loaded);
  EXPECT_EQ(query->FieldPut("credit", Number::Parse("7.25")), Value(Number::Parse("7.25")));

  // An unknown name, unlike a bad position, is reported, but with 9012 alone and without the 9013
  // that FieldGet would add.
  EXPECT_TRUE(query->FieldPut("nothing", "x").IsUndefined());
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9012)});
}

TEST_F(FieldsTest, AssignmentByMessageTakesAnyValue) {
  const auto query = Students();
  EXPECT_EQ(query->Set("name", 42), Value(42));  // no type check
  EXPECT_EQ(query->Get("name"), Value(42));
  // Although the type is not checked, a text is still trimmed and escaped as in FieldPut.
  EXPECT_EQ(query->Set("Name", "  O'Hara "), Value("O\\'Hara"));
  EXPECT_EQ(query->hRow.Map()["_name"], Value("O\\'Hara"));
  // The result of an undefined assignment is the value already held, which is how it differs from
  // putting a NULL.
  EXPECT_EQ(query->Set("name", Value()), Value("O\\'Hara"));  // undefined changes nothing
  EXPECT_EQ(query->hRow.Map()["_name"], Value("O\\'Hara"));
  EXPECT_EQ(query->hOldRow.Map()["_name"].Text(), Padded("Ann", 7));
  EXPECT_TRUE(TakeRaised().empty());
}

TEST_F(FieldsTest, MessageOfNoFieldIsNotFound) {
  const auto query = Students();
  struct Case {
    const char* call;
    std::function<Value()> send;
    int subcode;
  };
  TKestrinQry& q = *query;
  // An unknown name gives 1004 when read and 1005 when assigned. OnError called directly with a
  // name and an argument counts as a read.
  const Case cases[] = {
      {"read", [&] { return q.Get("NoSuch"); }, 1004},
      {"assignment", [&] { return q.Set("NoSuch", 1); }, 1005},
      {"read with an argument", [&] { return q.OnError("nosuch", 1); }, 1004},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.send().IsUndefined()) << c.call;
    const std::vector<ErrorRecord> raised = TakeRaised();
    // Must be an ASSERT, because the checks below index raised[0].
    ASSERT_EQ(raised.size(), 1u) << c.call;
    EXPECT_EQ(raised[0].SUBSYSTEM, Value("BASE")) << c.call;
    EXPECT_EQ(raised[0].SUBCODE, Value(c.subcode)) << c.call;
    EXPECT_EQ(raised[0].SEVERITY, Value(2)) << c.call;
    EXPECT_EQ(raised[0].DESCRIPTION, Value("Message not found")) << c.call;
    // The operation names the class in upper case and the map key, which is an underscore and the
    // field name in lower case.
    EXPECT_EQ(raised[0].OPERATION, Value("TKESTRINQRY: _nosuch")) << c.call;
  }
  EXPECT_TRUE(TakeErrors().empty());  // raised directly, not through the error check
}

TEST_F(FieldsTest, CaseSensitiveNamesAreReachedByFieldGetOnly) {
  const CaseSwitch on(true);
  Admin("CREATE TABLE grade (Score INT)");
  Admin("INSERT INTO grade VALUES (97)");
  const auto query = server_->Query("SELECT Score FROM grade");
  EXPECT_EQ(query->FieldGet("Score"), Value(97));
  // The message is folded to _score while the column keeps its capital letter, so no message can
  // reach it. FieldGet compares the name as given while the switch is on, so it finds Score but
  // not score.
  EXPECT_TRUE(query->Get("Score").IsUndefined());
  const std::vector<ErrorRecord> raised = TakeRaised();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].SUBCODE, Value(1004));
  EXPECT_EQ(raised[0].OPERATION, Value("TKESTRINQRY: _score"));
  EXPECT_TRUE(query->FieldGet("score").IsUndefined());
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9012), Internal(9013)}));
}

TEST_F(FieldsTest, BlankRowForAnInsert) {
  Admin("CREATE TABLE score (student_id INT, score INT)");
  const auto joined = server_->Query(
      "SELECT student.name, score.score FROM student, score WHERE student.student_id = "
      "score.student_id");
  // A blank record needs a single table to belong to. A join gives a null pointer and 9015, and
  // append mode stays off.
  EXPECT_EQ(joined->GetBlankRow(), nullptr);
  EXPECT_FALSE(joined->lAppend.AsBool());
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9015)});

  const auto query = Students();
  query->GoTo(2);
  // Returns the same object, now in append mode, with the record pointer left on 2.
  EXPECT_EQ(query->GetBlankRow(), query);
  EXPECT_TRUE(query->lAppend.AsBool());
  EXPECT_EQ(query->RecNo(), Value(2));
  struct Case {
    const char* key;
    Value blank;
  };
  const Case cases[] = {
      {.key = "_student_id", .blank = 0}, {.key = "_name", .blank = Padded("", 10)},
      {.key = "_born", .blank = Date()},  {.key = "_credit", .blank = 0},
      {.key = "_vip", .blank = false},    {.key = "_note", .blank = ""}};
  // Both maps get the same blanks, so a field not yet filled in shows no difference between hRow
  // and hOldRow. A blank name is ten blanks, the width of its column.
  for (const Case& c : cases) {
    EXPECT_EQ(query->hRow.Map()[c.key], c.blank) << c.key;
    EXPECT_EQ(query->hOldRow.Map()[c.key], c.blank) << c.key;
  }
  query->GoTo(1);  // a move reloads a stored record but stays in append mode
  EXPECT_EQ(query->FieldGet("name").Text(), Padded("Ann", 7));
  EXPECT_TRUE(query->lAppend.AsBool());
}

TEST_F(FieldsTest, FillArrayCopiesTheRemainingRecords) {
  const auto query = Students();
  query->GoTo(2);
  std::vector<Value> seen;
  // The walk starts at the current record, so records 2 and 3 are copied and the callback runs
  // twice.
  const Value records = query->FillArray(Value::Callback([&](const std::vector<Value>& args) {
    seen.push_back(args.at(0));
    args.at(0)[0] = "changed";  // the callback may change the list in place
    return Value();
  }));
  ASSERT_EQ(records.Len(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  // The list given to the callback is the one returned, so the change made there shows up in the
  // result.
  EXPECT_EQ(records[0][0], Value("changed"));
  EXPECT_EQ(records[1][1].Text(), Padded("Cy", 8));
  EXPECT_EQ(records[1][2], Value(Date::FromYmd(2001, 1, 1)));
  EXPECT_EQ(records[0].Len(), 6u);
  // The walk leaves the pointer on the last record with the end-of-file flag set, which is why a
  // second call copies nothing.
  EXPECT_TRUE(query->Eof().AsBool());
  EXPECT_EQ(query->RecNo(), Value(3));
  EXPECT_EQ(query->FillArray().Len(), 0u);  // already at the end

  query->GoTop();
  query->End();  // the record count stays, the result is gone: no move reaches the end
  EXPECT_EQ(query->FillArray().Len(), 0u);
  EXPECT_TRUE(TakeErrors().empty());
}

// A callback that reads the query again stops the walk: it would start over at record 1.
TEST_F(FieldsTest, FillArrayEndsWhenTheCallbackReloadsTheQuery) {
  const auto query = Students();
  int calls = 0;
  const Value records = query->FillArray(Value::Callback([&](const std::vector<Value>&) {
    // Stops a walk that starts over again and again: the test then fails with an exception instead
    // of hanging.
    if (++calls > 3) throw std::runtime_error("the walk does not end");
    query->Refresh();
    return Value();
  }));
  EXPECT_EQ(calls, 1);
  // The record copied before the reload is still returned, and the pointer stays on record 1,
  // where Refresh put it.
  EXPECT_EQ(records.Len(), 1u);
  EXPECT_EQ(query->RecNo(), Value(1));
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace kestrin::testing
