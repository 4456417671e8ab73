// The current record: conversion of column texts by type letter, the row maps, record loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "binding/column_facts.hpp"
#include "kestrin/kestrin.hpp"
#include "tests/support/query_fixture.hpp"

namespace kestrin::testing {
namespace {

// Text for failure messages. Types C and M share one quoted form, so a mix-up between them shows
// only where the type letter is compared as well. The default branch gives just the letter, and an
// empty date is caught before its parts are taken.
std::string Describe(const Value& value) {
  switch (value.Type()) {
    case 'C':
    case 'M':
      return "text \"" + value.Text() + "\"";
    case 'N':
      return "number " + value.Num().Digits();
    case 'D':
      return value.AsDate().IsEmpty() ? "empty date"
                                      : "date " + std::to_string(value.AsDate().Year()) + "-" +
                                            std::to_string(value.AsDate().Month()) + "-" +
                                            std::to_string(value.AsDate().Day());
    case 'L':
      return value.AsBool() ? "true" : "false";
    default:
      return std::string("type ") + value.Type();
  }
}

// The width a text field pads to: the larger of its length and its longest value.
std::size_t TextWidth(TKestrinQry& query, const char* field) {
  const binding::ColumnFacts facts(
      query.aStructure[static_cast<std::size_t>(query.FieldPos(field).AsInt() - 1)]);
  return static_cast<std::size_t>(std::max(facts.Width().AsInt(), facts.Longest().AsInt()));
}

class RecordTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Admin(
        "CREATE TABLE conv (id INT PRIMARY KEY, name VARCHAR(20), note TEXT, born DATE, "
        "amount DECIMAL(8,2), active TINYINT(1), seen TIMESTAMP NULL DEFAULT NULL, "
        "raw VARBINARY(6), code VARCHAR(6) COLLATE utf8mb4_bin)");
    Admin(
        "INSERT INTO conv VALUES "
        "(1, 'abc', 'memo text', '2008-09-23', 1234.50, 1, '2020-01-02 03:04:05', x'FF00FE', "
        "'\xC3\xA4\xC3\xB6'),"
        "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        "(3, '   ', '', '0000-00-00', 0, 0, NULL, '', ''),"
        "(4, '\xC3\xA4\xC3\xB6\xC3\xBC', 'x', '2000-02-29', -0.05, 2, NULL, 'ab', 'z'),"
        "(5, 'z', 'y', '1999-12-31', 7, -1, NULL, NULL, NULL)");
  }
};

TEST_F(RecordTest, ColumnTextsAreConvertedByTypeLetter) {
  const auto query = server_->Query(
      "SELECT id, name, note, born, amount, active, seen, raw, code, NULL AS nothing FROM conv "
      "ORDER BY id");
  ASSERT_EQ(query->nRecCount.AsInt(), 5);
  const std::string letters = "NCMDNLTCCU";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(query->FieldType(static_cast<int>(i + 1)), Value(std::string(1, letters[i]))) << i;
  }
  const std::size_t note_width = TextWidth(*query, "note");
  EXPECT_EQ(note_width, 65535u);  // TEXT: its declared width in characters
  const std::string a_umlaut = "\xC3\xA4", o_umlaut = "\xC3\xB6", u_umlaut = "\xC3\xBC";

  struct Case {
    int record;
    const char* field;
    Value expected;
  };
  const Case cases[] = {
      {.record = 1,
       .field = "name",
       .expected = Padded("abc", 17)},  // declared 20, longest value shorter
      {.record = 2, .field = "name", .expected = ""},
      {.record = 3, .field = "name", .expected = ""},
      {.record = 4,
       .field = "name",
       .expected = Padded(a_umlaut + o_umlaut + u_umlaut, 17)},  // counts characters
      {.record = 1, .field = "note", .expected = Padded("memo text", note_width - 9)},
      {.record = 2, .field = "note", .expected = ""},
      {.record = 3, .field = "note", .expected = ""},
      {.record = 1, .field = "born", .expected = Date::FromYmd(2008, 9, 23)},
      {.record = 2, .field = "born", .expected = Date()},
      {.record = 3, .field = "born", .expected = Date()},  // the zero date
      {.record = 4, .field = "born", .expected = Date::FromYmd(2000, 2, 29)},
      {.record = 1, .field = "amount", .expected = Number::Parse("1234.50")},
      {.record = 2, .field = "amount", .expected = 0},
      {.record = 4, .field = "amount", .expected = Number::Parse("-0.05")},
      {.record = 1, .field = "active", .expected = true},
      {.record = 2, .field = "active", .expected = false},
      {.record = 3, .field = "active", .expected = false},
      {.record = 4, .field = "active", .expected = true},
      {.record = 5, .field = "active", .expected = true},
      {.record = 1, .field = "seen", .expected = "2020-01-02 03:04:05"},
      {.record = 2, .field = "seen", .expected = ""},
      {.record = 1,
       .field = "raw",
       .expected = std::string("\xFF\x00\xFE", 3)},  // bytes are data: never padded
      {.record = 4, .field = "raw", .expected = "ab"},
      {.record = 1,
       .field = "code",
       .expected = Padded(a_umlaut + o_umlaut, 4)},  // binary collation, still UTF-8 text
      {.record = 1, .field = "nothing", .expected = ""},
  };
  for (const Case& c : cases) {
    query->GoTo(c.record);
    const Value actual = query->FieldGet(c.field);
    EXPECT_EQ(actual.Type(), c.expected.Type()) << "record " << c.record << ", " << c.field;
    EXPECT_TRUE(actual == c.expected) << "record " << c.record << ", " << c.field << ": got "
                                      << Describe(actual) << ", want " << Describe(c.expected);
  }
  query->GoTo(1);
  EXPECT_EQ(query->FieldGet("amount").Num().Decimals(), 2);  // as many decimals as the text shows
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(RecordTest, BothMapsShareTheLoadedValues) {
  const auto query = server_->Query("SELECT note FROM conv WHERE id = 1");
  // The map keys are the column name behind an underscore. Sharing is tested on the stored bytes,
  // since equal texts alone would not show that a value of 65535 characters is held once.
  const Value& current = query->hRow.Map()["_note"];
  const Value& loaded = query->hOldRow.Map()["_note"];
  EXPECT_TRUE(current.TextBytes().SharesWith(loaded.TextBytes()));
  // A loaded text already has its width: FieldGet gives back the stored value itself.
  EXPECT_TRUE(query->FieldGet(1).TextBytes().SharesWith(current.TextBytes()));
}

TEST_F(RecordTest, AssignedValuesAreConvertedOnReading) {
  const auto query = server_->Query("SELECT id, name, born, amount, active FROM conv WHERE id = 1");
  const std::size_t width = TextWidth(*query, "name");
  const std::string a_umlaut = "\xC3\xA4";
  std::string too_long;
  for (std::size_t i = 0; i < width + 5; ++i) too_long += a_umlaut;
  struct Case {
    const char* field;
    Value assigned;
    Value read;
  };
  const Case cases[] = {
      {.field = "name", .assigned = "xy", .read = Padded("xy", width - 2)},
      {.field = "name",
       .assigned = too_long,
       .read = too_long.substr(0, 2 * width)},  // cut between characters
      {.field = "name", .assigned = "   ", .read = ""},
      {.field = "born", .assigned = "2001-02-03", .read = Date::FromYmd(2001, 2, 3)},
      {.field = "born", .assigned = "", .read = Date()},
      {.field = "amount", .assigned = "12.5", .read = Number::Parse("12.5")},
      {.field = "amount", .assigned = "abc", .read = 0},
      {.field = "active", .assigned = "0", .read = false},
      {.field = "active", .assigned = "2", .read = true},
      {.field = "active", .assigned = "", .read = false},
  };
  for (const Case& c : cases) {
    query->Set(c.field, c.assigned);
    const Value actual = query->FieldGet(c.field);
    EXPECT_TRUE(actual == c.read) << c.field << " assigned " << Describe(c.assigned) << ": got "
                                  << Describe(actual) << ", want " << Describe(c.read);
  }
}

TEST_F(RecordTest, RecordMoveDiscardsChangesAndClamps) {
  const auto query = server_->Query("SELECT id, name FROM conv ORDER BY id");
  // GetRow without an argument loads the current record again: it returns 1, the assigned text is
  // gone and both maps agree once more.
  query->FieldPut("name", "changed");
  EXPECT_EQ(query->GetRow(), Value(1));
  EXPECT_EQ(query->FieldGet("name").Text(), Padded("abc", 17));
  EXPECT_TRUE(query->hRow.Map()["_name"] == query->hOldRow.Map()["_name"]);

  struct Case {
    int wanted;
    int reached;
    bool bof;
    bool eof;
  };
  // With five records, 0 and -5 stop at record 1 with lBof set, and 8 stops at record 5 with lEof
  // set. The order matters: the move to 8 must also clear lBof, and the move to 4 must clear lEof.
  for (const Case& c : {Case{0, 1, true, false}, Case{-5, 1, true, false}, Case{8, 5, false, true},
                        Case{4, 4, false, false}}) {
    EXPECT_EQ(query->GetRow(c.wanted), Value(c.reached)) << c.wanted;
    EXPECT_EQ(query->FieldGet("id"), Value(c.reached)) << c.wanted;
    EXPECT_EQ(query->lBof.AsBool(), c.bof) << c.wanted;
    EXPECT_EQ(query->lEof.AsBool(), c.eof) << c.wanted;
  }
  EXPECT_TRUE(TakeErrors().empty());
}

// Field values are made from the record's texts when first read; nothing of that may show.
TEST_F(RecordTest, MapsKeepTheirRecordWhenKeptReplacedOrEnded) {
  const auto query = server_->Query("SELECT id, name FROM conv ORDER BY id");
  const std::size_t width = TextWidth(*query, "name");
  const Value first_row = query->hRow;  // shares the map, as the record moves replace its values
  query->hRow = Value::MakeHash();      // the next move fills this one; first_row stays
  query->GoTo(4);
  EXPECT_EQ(first_row.Map()["_name"], Value(Padded("abc", width - 3)));
  EXPECT_EQ(first_row.Map()["_id"], Value(1));
  EXPECT_EQ(query->hRow.Map()["_id"], Value(4));
  const Value fourth_loaded = query->hOldRow;
  query->Skip();
  query->End();  // frees the stored result
  EXPECT_EQ(fourth_loaded.Map()["_id"], Value(5));
  EXPECT_EQ(query->hRow.Map()["_name"], Value(Padded("z", width - 1)));
  EXPECT_EQ(query->hOldRow.Map()["_name"], Value(Padded("z", width - 1)));
  EXPECT_EQ(first_row.Map()["_id"], Value(1));
}

// Moves in order need no row index; any other move and the native calls on the same result
// still reach the right row.
TEST_F(RecordTest, MovesInAnyOrderBesideNativeFetchesReachTheirRecord) {
  const auto query = server_->Query("SELECT id FROM conv ORDER BY id");
  const int moves[] = {2, 3, 4, 1, 2, 4, 1, 3};
  for (const int record : moves) {
    EXPECT_EQ(query->GoTo(record), Value(record));
    EXPECT_EQ(query->FieldGet(1), Value(record));
    // The native fetch moves the result's cursor on behind the object's back.
    EXPECT_EQ(MYSQLFETCHROW(query->hResult)[0], Value(std::to_string(record + 1)));
    query->Skip();
    EXPECT_EQ(query->FieldGet(1), Value(record + 1)) << "after " << record;
  }
  MYSQLDATASEEK(query->hResult, 0);
  query->Skip();  // from record 4
  EXPECT_EQ(query->FieldGet(1), Value(5));
}

// A move points at the row and reads its lengths only when a text is first asked for: by then a
// native call may have fetched another row or left no current row.
TEST_F(RecordTest, TextsAreRightAfterNativeCallsBetweenMoveAndRead) {
  const auto query = server_->Query("SELECT id, name, raw FROM conv ORDER BY id");
  const std::string a_umlaut = "\xC3\xA4", o_umlaut = "\xC3\xB6", u_umlaut = "\xC3\xBC";
  struct Case {
    const char* name;
    void (*between)(const Value& result);
  };
  const Case cases[] = {
      {"fetch of another row",
       [](const Value& result) {
         MYSQLDATASEEK(result, 3);
         MYSQLFETCHROW(result);
       }},
      {"fetch of the next row", [](const Value& result) { MYSQLFETCHROW(result); }},
      {"seek to the next row", [](const Value& result) { MYSQLDATASEEK(result, 5); }},
      {"seek to the first row", [](const Value& result) { MYSQLDATASEEK(result, 0); }},
  };
  for (const Case& c : cases) {
    query->GoTo(5);  // name 'z', raw NULL
    c.between(query->hResult);
    EXPECT_EQ(query->FieldRaw("name"), Value("z")) << c.name;
    EXPECT_EQ(query->FieldView("name"), "z") << c.name;
    EXPECT_EQ(query->FieldView("id"), "5") << c.name;
    EXPECT_TRUE(query->FieldIsNull("raw").AsBool()) << c.name;
    query->GoTo(4);  // a longer name, whose lengths the native fetch may have left
    c.between(query->hResult);
    EXPECT_EQ(query->FieldRaw("name"), Value(a_umlaut + o_umlaut + u_umlaut)) << c.name;
    EXPECT_EQ(query->FieldRaw("raw"), Value("ab")) << c.name;
  }
  EXPECT_TRUE(TakeErrors().empty());
}

// The record points into the stored result: freeing the result with the native call, behind the
// object's back, must leave whatever still reads the record (the maps, FieldGet, FieldRaw) on
// memory that is still its own.
TEST_F(RecordTest, RecordOutlivesItsResultFreedBehindItsBack) {
  const auto query = server_->Query("SELECT id, name, note FROM conv ORDER BY id");
  const std::size_t width = TextWidth(*query, "name");
  query->GoTo(4);
  const Value kept = query->hOldRow;
  MYSQLFREERESULT(query->hResult);
  EXPECT_EQ(query->FieldGet("name"), Value(Padded("\xC3\xA4\xC3\xB6\xC3\xBC", width - 3)));
  EXPECT_EQ(query->FieldRaw("id"), Value(4));
  EXPECT_EQ(kept.Map()["_note"], Value(Padded("x", TextWidth(*query, "note") - 1)));
  query->Skip();  // the handle is gone: the record stays as it was
  EXPECT_EQ(query->FieldGet("id"), Value(4));
  query->End();
  EXPECT_EQ(kept.Map()["_id"], Value(4));
}

TEST_F(RecordTest, ColumnsOfOneNameShareTheirKey) {
  Admin("CREATE TABLE other (id INT)");
  Admin("INSERT INTO other VALUES (42)");
  // Both columns map to the key "_id", so the later one, 42, overwrites the 2 of conv.id. Even a
  // read by position then gives 42 for the first column.
  const auto query = server_->Query("SELECT conv.id, other.id FROM conv, other WHERE conv.id = 2");
  EXPECT_EQ(query->FieldGet(1), Value(42));
  EXPECT_EQ(query->FieldGet(2), Value(42));
  EXPECT_EQ(query->hOldRow.Map()["_id"], Value(42));
}

TEST_F(RecordTest, LookupByNameReportsNamesOfNoColumn) {
  const auto query = server_->Query("SELECT id, name FROM conv");
  EXPECT_EQ(query->FieldPos("NAME"), Value(2));  // case sensitivity is off
  EXPECT_EQ(query->FieldPos(" name "), Value(2));
  // Taken before the failing look-ups, so that an error from the two good ones cannot be counted
  // among the two 9012 reports expected below.
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_EQ(query->FieldPos("   "), Value(0));
  EXPECT_EQ(query->FieldPos("nothing"), Value(0));
  EXPECT_EQ(TakeErrors(), (std::vector<ReportedError>{Internal(9012), Internal(9012)}));
}

TEST_F(RecordTest, MoveWithoutResultSetReports9014) {
  const auto query = std::make_shared<TKestrinQry>()->New(Value(), server_);
  // Without a result set the wanted record number is not clamped to 1: the move gives 0, sets lBof
  // and reports a single error.
  EXPECT_EQ(query->GetRow(3), Value(0));
  EXPECT_EQ(query->nRecNo, Value(0));
  EXPECT_TRUE(query->lBof.AsBool());
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{Internal(9014)});
}

}  // namespace
}  // namespace kestrin::testing
