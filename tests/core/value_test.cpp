/*
 * Pins down how a Value behaves for each kind it can hold: its type letter, when it counts as
 * empty, what equality means, and what copying shares. Text compares by content, while arrays
 * compare by instance, and several tests rely on that difference. Misuse has to surface as an
 * Error exception. The last test covers the text helpers for trimming, lower case and UTF-8
 * lengths. Each test builds its own values, so they can run in any order.
 */
#include "kestrin/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "kestrin/error.hpp"

namespace kestrin {
namespace {

// The smallest concrete Object, for the tests that need a value holding an object.
class Thing : public Object {
 public:
  std::string_view ClassName() const override { return "THING"; }
};

// The letter is coarser than the kind: integers and floating numbers share N, and a null shares U
// with an undefined value. Text and memo have different letters although they compare equal.
TEST(ValueTest, EveryTypeHasItsLetter) {
  struct Case {
    const char* name;
    Value value;
    char letter;
  };
  const std::vector<Case> cases = {
      {.name = "undefined", .value = Value(), .letter = 'U'},
      {.name = "text", .value = Value("abc"), .letter = 'C'},
      {.name = "memo", .value = Value::Memo("long"), .letter = 'M'},
      {.name = "integer", .value = Value(42), .letter = 'N'},
      {.name = "floating", .value = Value(2.5), .letter = 'N'},
      {.name = "date", .value = Value(Date::FromYmd(2008, 9, 23)), .letter = 'D'},
      {.name = "logical", .value = Value(true), .letter = 'L'},
      {.name = "array", .value = Value{1, "two"}, .letter = 'A'},
      {.name = "hash", .value = Value::MakeHash(), .letter = 'H'},
      {.name = "callback",
       .value = Value::Callback([](const std::vector<Value>&) { return Value(); }),
       .letter = 'B'},
      {.name = "object", .value = Value(std::make_shared<Thing>()), .letter = 'O'},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.Type(), c.letter) << c.name;
}

// Null and undefined differ only in IsNull and in equality. Two nulls are equal here, unlike NULL
// = NULL in SQL.
TEST(ValueTest, NullIsAnUndefinedValueThatKnowsItIsNull) {
  const Value null = Value::Null();
  EXPECT_EQ(null.Type(), 'U');
  EXPECT_TRUE(null.IsUndefined());
  EXPECT_TRUE(null.IsNull());
  EXPECT_TRUE(null.IsEmpty());
  EXPECT_FALSE(Value().IsNull());
  EXPECT_EQ(null, Value::Null());
  EXPECT_NE(null, Value());
  EXPECT_FALSE(Value(0).IsNull());
}

TEST(ValueTest, EmptinessFollowsTheTypeRules) {
  struct Case {
    const char* name;
    Value value;
    bool empty;
  };
  // Text of nothing but white space is empty, and a decimal is judged by its value, so 0.00 is
  // empty as 0 is.
  const std::vector<Case> cases = {
      {.name = "undefined", .value = Value(), .empty = true},
      {.name = "empty text", .value = Value(""), .empty = true},
      {.name = "white text", .value = Value(" \t\r\n"), .empty = true},
      {.name = "text", .value = Value(" x "), .empty = false},
      {.name = "zero", .value = Value(0), .empty = true},
      {.name = "zero decimal", .value = Value(Number::Parse("0.00")), .empty = true},
      {.name = "number", .value = Value(-1), .empty = false},
      {.name = "empty date", .value = Value(Date()), .empty = true},
      {.name = "date", .value = Value(Date::FromYmd(2000, 1, 1)), .empty = false},
      {.name = "false", .value = Value(false), .empty = true},
      {.name = "true", .value = Value(true), .empty = false},
      {.name = "empty array", .value = Value::MakeArray(), .empty = true},
      {.name = "array", .value = Value::MakeArray(1), .empty = false},
      {.name = "empty hash", .value = Value::MakeHash(), .empty = true},
      {.name = "callback",
       .value = Value::Callback([](const std::vector<Value>&) { return Value(); }),
       .empty = false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.IsEmpty(), c.empty) << c.name;
}

TEST(ValueTest, TextHoldsAnyByteAndCopiesShareNothingMutable) {
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end after the a.
  const std::string bytes("a\0b\xff", 4);
  Value text(bytes);
  Value copy = text;
  EXPECT_EQ(copy.Len(), 4u);
  EXPECT_EQ(copy.Text(), bytes);
  // The 3 counts the blanks added, not the final width: 2 + 3 gives five bytes.
  EXPECT_EQ(Value(Bytes("ab", 3)).View(), "ab   ");
  EXPECT_TRUE(Value("x") == Value::Memo("x"));  // text and memo are one type
  EXPECT_FALSE(Value("x") == Value("x "));
  EXPECT_FALSE(Value("1") == Value(1));
}

TEST(ValueTest, ACharacterIsAOneCharacterText) {
  EXPECT_EQ(Value('M').Type(), 'C');
  EXPECT_EQ(Value('M').Text(), "M");
  EXPECT_EQ(Value('\0').Text(), std::string(1, '\0'));
  // signed char is a type of its own in C++, distinct from char, so 77 stays a number here
  // although it is the code of M.
  EXPECT_EQ(Value(static_cast<signed char>(77)), Value(77));  // a small integer stays a number
}

TEST(ValueTest, ArraysAndHashesAreSharedReferences) {
  Value list{"a", "b"};
  Value alias = list;
  alias[0] = "folded";
  EXPECT_EQ(list[0], Value("folded"));
  EXPECT_TRUE(list == alias);
  // Equality of arrays asks whether both values refer to the same array, not whether the elements
  // match.
  EXPECT_FALSE(list == Value({"folded", "b"}));  // equal contents, another instance

  Value map = Value::MakeHash();
  Value other = map;
  other.Map().Set("_id", 7);
  EXPECT_EQ(*map.Map().Find("_id"), Value(7));
}

TEST(ValueTest, WrongUseIsAProgrammingError) {
  EXPECT_THROW(Value(1).Elements(), Error);
  // Indexes start at 0, so 1 is already past the end of a one-element array.
  EXPECT_THROW(Value{1}[1], Error);
  EXPECT_THROW(Value("x").Map(), Error);
  EXPECT_THROW(Value().Call(), Error);
}

TEST(ValueTest, CallbacksGetTheirArgumentsInOrder) {
  std::vector<Value> seen;
  Value callback = Value::Callback([&](const std::vector<Value>& args) {
    seen = args;
    return Value(static_cast<int>(args.size()));
  });
  EXPECT_EQ(callback.Call({1, "two", true}), Value(3));
  // ASSERT stops the test here, because reading seen[1] from a shorter vector would be undefined
  // behaviour.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], Value("two"));
}

TEST(ValueTest, ObjectsAreKindsOfTheirClass) {
  auto thing = std::make_shared<Thing>();
  Value object(thing);
  EXPECT_EQ(object.As<Thing>(), thing);
  // The class name is matched without regard to case: Thing reports THING.
  EXPECT_TRUE(object.Obj()->IsKindOf("thing"));
  EXPECT_FALSE(object.Obj()->IsKindOf("TKESTRINQRY"));
  // An empty pointer becomes an undefined value, not an object value holding nothing.
  EXPECT_TRUE(Value(std::shared_ptr<Thing>()).IsUndefined());
}

// Every kind assigned over every kind, by copy and by move, and a value replaced by a part of
// itself (an element of the array it holds).
TEST(ValueTest, AssignmentReplacesAnyKindByAnyKind) {
  const auto kinds = [] {
    return std::vector<Value>{Value(),
                              Value::Null(),
                              Value("text"),
                              Value::Memo("memo"),
                              Value(Number::Parse("12.50")),
                              Value(Date::FromYmd(2024, 2, 29)),
                              Value(true),
                              Value{Value(1), Value("a")},
                              Value::MakeHash(),
                              Value::Callback([](const std::vector<Value>&) { return Value(7); }),
                              Value(std::make_shared<Thing>())};
  };
  // The sources are built once and copied from, because an array made by a second call of kinds()
  // would be another instance and compare unequal. The targets come fresh for each source. Eleven
  // kinds over eleven give 121 pairs, each assigned by copy and by move.
  const std::vector<Value> sources = kinds();
  for (const Value& source : sources) {
    for (Value& target : kinds()) {
      Value copied = target;
      copied = source;
      EXPECT_EQ(copied, source) << source.Type() << " over " << target.Type();
      EXPECT_EQ(copied.Type(), source.Type());
      // The letter cannot tell null from undefined, so the null state is checked on its own.
      EXPECT_EQ(copied.IsNull(), source.IsNull());
      Value moved = target;
      // The move takes from a copy, which leaves the source intact for the comparison and for the
      // targets still to come.
      Value from = source;
      moved = std::move(from);
      EXPECT_EQ(moved, source) << source.Type() << " moved over " << target.Type();
    }
  }
  Value nested{Value{Value("inner")}};
  // The right side lives inside the array that this assignment releases. If the old array went
  // first, the element would be destroyed before it was read.
  nested = nested[0];
  ASSERT_TRUE(nested.IsArray());
  nested = std::move(nested[0]);
  EXPECT_EQ(nested, Value("inner"));
}

TEST(TextHelpersTest, TrimEmptinessAndUtf8) {
  EXPECT_EQ(TrimText("\t Name  "), "Name");
  // Only blanks are cut at the end: the tab stays, and it also shields what stands before it. At
  // the front both tabs and blanks go.
  EXPECT_EQ(TrimText(" Name\t "), "Name\t");
  EXPECT_EQ(AsciiLower("StUdent_ÄB"), "student_Äb");
  // Eleven bytes but seven characters: ï takes two bytes and the emoji four. A prefix counts
  // characters, so 3 yields four bytes and 6 yields seven, and a count beyond the end yields the
  // whole word.
  const std::string word = "na\xc3\xafve \xf0\x9f\x98\x80";  // naïve 😀
  EXPECT_EQ(Utf8Length(word), 7u);
  EXPECT_EQ(Utf8Prefix(word, 3), "na\xc3\xaf");
  EXPECT_EQ(Utf8Prefix(word, 6), "na\xc3\xafve ");
  EXPECT_EQ(Utf8Prefix(word, 50), word);
}

}  // namespace
}  // namespace kestrin
