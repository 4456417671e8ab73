// Values written as SQL, dates read back, comma lists, and the SELECT and INSERT composers.
#include "kestrin/sql.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "kestrin/error.hpp"
#include "tests/support/server_support.hpp"

namespace kestrin {
namespace {

using testing::CaseSwitch;

// A readable form of a result, so that texts, dates and lists compare as one kind of thing.
std::string Describe(const Value& value) {
  // Text comes back unmarked, so the expected strings in the tables are the SQL itself; the other
  // kinds get brackets that show what they are.
  if (value.IsText()) return value.Text();
  if (value.IsDate()) {
    const Date date = value.AsDate();
    // An empty date is a date too, so it is told apart before its parts are read.
    if (date.IsEmpty()) return "<empty date>";
    // The parts are not padded: 23 September 2008 shows as "<date 2008-9-23>".
    return "<date " + std::to_string(date.Year()) + "-" + std::to_string(date.Month()) + "-" +
           std::to_string(date.Day()) + ">";
  }
  if (value.IsArray()) {
    std::string list = "{";
    // Brackets around each element make blanks and empty elements visible: "a, b," splits into
    // {[a][ b][]}, and an empty text into {[]}, which differs from {} for an array without
    // elements.
    for (const Value& element : value.Elements()) list += "[" + Describe(element) + "]";
    return list + "}";
  }
  // Numbers and logicals end here. A writer that returned the number 42 instead of the text "42"
  // would therefore fail its case.
  return std::string("<type ") + value.Type() + ">";
}

struct Case {
  const char* name;
  // A function and not a finished value: RunCases has to make the call itself, once under each
  // setting. A value would be computed while the table is built, before any setting is made.
  std::function<Value()> call;
  std::string switch_off;
  // Because "" means "same as `switch_off`", a result that is empty only with the switch on can't
  // be expressed here.
  std::string switch_on;  // "" when the switch makes no difference
};

void RunCases(const std::vector<Case>& cases) {
  for (const bool sensitive : {false, true}) {
    // Needs its name: an unnamed temporary would be destroyed at the end of this statement, before
    // the first case runs.
    const CaseSwitch setting(sensitive);
    for (const Case& c : cases) {
      // The second text applies only when the switch is on and the case has one; otherwise the
      // first serves for both passes. "names joined" expects "name, city, zip" with the switch off
      // and "Name, City, Zip" with it on, while "integer" expects "42" twice.
      const std::string& expected = sensitive && !c.switch_on.empty() ? c.switch_on : c.switch_off;
      EXPECT_EQ(Describe(c.call()), expected)
          << c.name << (sensitive ? " (switch on)" : " (switch off)");
    }
  }
}

// At namespace scope, so that lambdas without a capture can use it in several tests.
const Date kTestDay = Date::FromYmd(2008, 9, 23);

TEST(SqlWriters, WorkedExamples) {
  // In the order of the parameters: columns, tables, where, group, having, order, limit,
  // extension, rollup. The extension is empty here, and the rollup flag, though last, is written
  // directly behind the GROUP BY text.
  const Value query_arguments[] = {
      Value{"Name", "City"}, Value{"Clients"}, "age > 30", "city", "COUNT(*) > 1",
      "city DESC",           "0,10",           "",         true};
  // Refers to the local array, which is sound because RunCases makes its calls before this test
  // returns.
  auto full_query = [&] {
    const Value* a = query_arguments;
    return BUILDQUERY(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  };
  // Without a type letter the value's own type chooses the form, and a false third argument only
  // drops the quotes. Values with no content differ: an empty date becomes NULL, an undefined
  // value ''. Number::Floating(3.5, 2) keeps its two decimals and gives 3.50.
  RunCases({
      {"text between blanks", [] { return CLIPVALUE2SQL(" Smith  "); }, "'Smith'", ""},
      {"text without quotes", [] { return CLIPVALUE2SQL(" Smith  ", Value{}, false); }, "Smith",
       ""},
      {"integer", [] { return CLIPVALUE2SQL(42); }, "42", ""},
      {"integer without quotes", [] { return CLIPVALUE2SQL(42, Value{}, false); }, "42", ""},
      {"two decimals", [] { return CLIPVALUE2SQL(Number::Floating(3.5, 2)); }, "3.50", ""},
      {"date", [] { return CLIPVALUE2SQL(kTestDay); }, "'2008-09-23'", ""},
      {"date without quotes", [] { return CLIPVALUE2SQL(kTestDay, Value{}, false); }, "2008-09-23",
       ""},
      {"empty date", [] { return CLIPVALUE2SQL(Date{}); }, "NULL", ""},
      {"true", [] { return CLIPVALUE2SQL(true); }, "1", ""},
      {"false", [] { return CLIPVALUE2SQL(false); }, "0", ""},
      {"undefined", [] { return CLIPVALUE2SQL(Value{}); }, "''", ""},
      {"negative timestamp", [] { return CLIPVALUE2SQL(-1, "T"); }, "NULL", ""},
      {"date text", [] { return SQLDATE2CLIP("2008-09-23"); }, "<date 2008-9-23>", ""},
      {"all-zero date text", [] { return SQLDATE2CLIP("0000-00-00"); }, "<empty date>", ""},
      {"empty date text", [] { return SQLDATE2CLIP(""); }, "<empty date>", ""},
      {"date and time text", [] { return SQLDATE2CLIP("2008-09-23 10:11:12"); }, "<date 2008-9-12>",
       ""},
      {"names joined",
       [] {
         // Each name is trimmed before it is joined with ", ", so " City" brings no second blank.
         return SQLSTRINGFROMARRAY({"Name", " City", "Zip"});
       },
       "name, city, zip", "Name, City, Zip"},
      {"list split", [] { return ARRAYFROMSQLSTRING("a,,b c"); }, "{[a][][b c]}", ""},
      {"full query", full_query,
       "SELECT name, city FROM clients WHERE age > 30 GROUP BY city WITH ROLLUP HAVING COUNT(*) "
       "> 1 ORDER BY city DESC LIMIT 0,10",
       "SELECT Name, City FROM Clients WHERE age > 30 GROUP BY city WITH ROLLUP HAVING COUNT(*) "
       "> 1 ORDER BY city DESC LIMIT 0,10"},
      {"query without arguments", [] { return BUILDQUERY(); }, "SELECT *", ""},
      {"insert",
       [] {
         // Columns and values pair up by position and are joined with a comma and no blank. The
         // text is trimmed, " Ann " to 'Ann', and the table name alone depends on the switch.
         return BUILDINSERT("Clients", {"name", "born", "vip", "credit"},
                            {" Ann ", Date::FromYmd(1990, 5, 1), true, 1500});
       },
       "INSERT INTO clients SET name = 'Ann',born = '1990-05-01',vip = 1,credit = 1500",
       "INSERT INTO Clients SET name = 'Ann',born = '1990-05-01',vip = 1,credit = 1500"},
      {"insert escapes a quote", [] { return BUILDINSERT("t", {"name"}, {"O'Brien"}); },
       "INSERT INTO t SET name = 'O\\'Brien'", ""},
  });
}

TEST(SqlWriters, NullIsTheKeywordWhateverTheLetter) {
  for (const char* letter : {"", "C", "M", "N", "I", "T", "D", "B", "L", "U", "x"}) {
    // The empty entry stands for a call without a type letter, which is an undefined value and not
    // an empty text.
    const Value type = *letter ? Value(letter) : Value{};
    // NULL has to be recognised before the letter is looked at: a number with the letter "C"
    // throws, and one with an unknown letter gives '', but NULL does neither.
    EXPECT_EQ(CLIPVALUE2SQL(Value::Null(), type), Value("NULL")) << letter;
    EXPECT_EQ(CLIPVALUE2SQL(Value::Null(), type, false), Value("NULL")) << letter;
  }
  EXPECT_EQ(CLIPVALUE2SQL(Value{}), Value("''"));  // the plain undefined value keeps its form
  EXPECT_EQ(BUILDINSERT("t", {"a", "b"}, {Value::Null(), "x"}),
            Value("INSERT INTO t SET a = NULL,b = 'x'"));
}

TEST(SqlWriters, FloatsBeyondDecimalKeepTheirValueAndNonNumbersAreRefused) {
  // Enough digits are written to read the same double back, and no more: 0.1 stays "0.1". The
  // extremes use an exponent, as their plain decimal form would need hundreds of digits.
  RunCases({
      {"largest double", [] { return CLIPVALUE2SQL(1.7976931348623157e308); },
       "1.7976931348623157e+308", ""},
      {"smallest normal double", [] { return CLIPVALUE2SQL(2.2250738585072014e-308); },
       "2.2250738585072014e-308", ""},
      {"plain float", [] { return CLIPVALUE2SQL(0.1); }, "0.1", ""},
  });
  // SQL has no numeric literal for these three, so an error is raised and no text returned.
  for (const double not_a_number :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(CLIPVALUE2SQL(not_a_number), Error) << not_a_number;
  }
}

TEST(SqlWriters, EdgeCases) {
  // An object of any class serves here; it is made outside the table and captured by reference, so
  // it must outlive the RunCases call.
  const Value object_value =
      Value(std::static_pointer_cast<Object>(std::make_shared<TKestrinSrv>()));
  // Trimming takes blanks only, so " a\t " keeps its tab. Numbers from Number::Parse keep every
  // digit, even those a double could not hold, such as 18446744073709551615. A display width never
  // shortens a number: 12 in width 1 is still "12". In BUILDQUERY a blank condition counts as
  // none, while one with content is copied with its blanks. The extension is appended with nothing
  // in between, so its caller supplies the blank: " FOR UPDATE".
  RunCases({
      {"quote stays unescaped", [] { return CLIPVALUE2SQL("O'Brien"); }, "'O'Brien'", ""},
      {"trailing tab stays", [] { return CLIPVALUE2SQL(" a\t "); }, "'a\t'", ""},
      {"memo trimmed", [] { return CLIPVALUE2SQL(Value::Memo("  long ")); }, "'long'", ""},
      {"array",
       [] {
         return CLIPVALUE2SQL(Value{1, 2});
       },
       "''", ""},
      {"array without quotes",
       [] {
         // An array has no SQL form; without quotes just the empty text is left. Here the first ""
         // is that expected result, and the second means the switch changes nothing.
         return CLIPVALUE2SQL(Value{1, 2}, Value{}, false);
       },
       "", ""},
      {"hash", [] { return CLIPVALUE2SQL(Value::MakeHash()); }, "''", ""},
      {"object", [&] { return CLIPVALUE2SQL(object_value); }, "''", ""},
      {"callback", [] { return CLIPVALUE2SQL(Value::Callback([](auto&) { return Value{}; })); },
       "''", ""},
      {"blob empty", [] { return CLIPVALUE2SQL("", "B"); }, "''", ""},
      {"blob escaped, untrimmed", [] { return CLIPVALUE2SQL(" a'b ", "B"); }, "' a\\'b '", ""},
      {"blob of a number", [] { return CLIPVALUE2SQL(5, "B"); }, "''", ""},
      {"integer letter", [] { return CLIPVALUE2SQL(7, "I"); }, "7", ""},
      {"timestamp zero", [] { return CLIPVALUE2SQL(0, "T"); }, "0", ""},
      {"lower-case letter unknown", [] { return CLIPVALUE2SQL(7, "n"); }, "''", ""},
      {"negative decimal", [] { return CLIPVALUE2SQL(Number::Parse("-0.0000000001")); },
       "-0.0000000001", ""},
      {"BIGINT UNSIGNED maximum",
       [] { return CLIPVALUE2SQL(Number::Parse("18446744073709551615")); }, "18446744073709551615",
       ""},
      {"BIGINT minimum", [] { return CLIPVALUE2SQL(Number::Parse("-9223372036854775808")); },
       "-9223372036854775808", ""},
      {"DECIMAL(38,10)",
       [] { return CLIPVALUE2SQL(Number::Parse("1234567890123456789012345678.0123456789")); },
       "1234567890123456789012345678.0123456789", ""},
      {"wider than its display width",
       [] { return CLIPVALUE2SQL(Number::Parse("12").WithWidth(1)); }, "12", ""},
      {"month 13", [] { return SQLDATE2CLIP("2008-13-01"); }, "<empty date>", ""},
      {"blank in the month", [] { return SQLDATE2CLIP("2008- 9-01"); }, "<empty date>", ""},
      {"empty list joined", [] { return SQLSTRINGFROMARRAY(Value::MakeArray()); }, "", ""},
      {"empty text split", [] { return ARRAYFROMSQLSTRING(""); }, "{[]}", ""},
      {"trailing comma", [] { return ARRAYFROMSQLSTRING("a, b,"); }, "{[a][ b][]}", ""},
      {"blank where", [] { return BUILDQUERY(Value{}, {"t"}, "   "); }, "SELECT * FROM t", ""},
      {"rollup without group",
       [] { return BUILDQUERY(Value{}, {"t"}, "", "", "", "", "", "", true); }, "SELECT * FROM t",
       ""},
      {"extension with a blank",
       [] { return BUILDQUERY({"a"}, {"t"}, "", "", "", "", "1", " FOR UPDATE"); },
       "SELECT a FROM t LIMIT 1 FOR UPDATE", ""},
      {"extension glued", [] { return BUILDQUERY({"a"}, {"T"}, "", "", "", "", "", "X"); },
       "SELECT a FROM tX", "SELECT a FROM TX"},
      {"clause texts kept as given", [] { return BUILDQUERY({" A "}, {"T"}, " Id = 1 "); },
       "SELECT a FROM t WHERE  Id = 1 ", "SELECT A FROM T WHERE  Id = 1 "},
      {"insert without columns", [] { return BUILDINSERT("t", Value::MakeArray(), {1}); },
       "INSERT INTO t SET", ""},
      {"insert column names unchanged",
       [] {
         // The surplus value 2 is ignored; too few values are an error, tested further down. The
         // table name is trimmed but the column name is not, hence the two blanks after SET.
         return BUILDINSERT(" T ", {" Name"}, {1, 2});
       },
       "INSERT INTO t SET  Name = 1", "INSERT INTO T SET  Name = 1"},
  });
}

TEST(SqlWriters, LongTextsAreEscapedWithoutAConnection) {
  // Longer than a 16-bit length can count, with the two characters to be escaped at the very end,
  // where a cut-off text would lose them.
  const std::string text = std::string(70000, 'x') + "'\n";
  const std::string statement = BUILDINSERT("t", {"c"}, {text}).Text();
  // In the SQL the quote and the newline have each become two characters, a backslash followed by
  // ' or n.
  EXPECT_EQ(statement, "INSERT INTO t SET c = '" + std::string(70000, 'x') + "\\'\\n'");
}

TEST(SqlWriters, ArgumentsOfTheWrongKindAreProgrammingErrors) {
  const struct {
    const char* name;
    // Returns nothing: the result of the call is dropped, since only the exception matters.
    std::function<void()> call;
  } cases[] = {
      {"text as a number", [] { CLIPVALUE2SQL("1", "N"); }},
      {"text as an integer", [] { CLIPVALUE2SQL("1", "I"); }},
      {"text as a timestamp", [] { CLIPVALUE2SQL("2008-09-23 10:11:12", "T"); }},
      {"number as a logical", [] { CLIPVALUE2SQL(1, "L"); }},
      {"number as a date", [] { CLIPVALUE2SQL(1, "D"); }},
      {"number as text", [] { CLIPVALUE2SQL(1, "C"); }},
      {"type letter not text", [] { CLIPVALUE2SQL(1, 1); }},
      {"quote flag not logical", [] { CLIPVALUE2SQL(1, Value{}, "no"); }},
      {"date not text", [] { SQLDATE2CLIP(kTestDay); }},
      {"list not an array", [] { SQLSTRINGFROMARRAY("a, b"); }},
      {"list element not text", [] { SQLSTRINGFROMARRAY({1}); }},
      {"split not text", [] { ARRAYFROMSQLSTRING(Value{}); }},
      {"query columns not an array", [] { BUILDQUERY("a"); }},
      {"query tables not an array", [] { BUILDQUERY(Value{}, "t"); }},
      {"query clause not text", [] { BUILDQUERY(Value{}, {"t"}, 1); }},
      {"rollup not logical", [] { BUILDQUERY(Value{}, {"t"}, "", "g", "", "", "", "", 1); }},
      {"insert table not text", [] { BUILDINSERT(Value{}, {"a"}, {1}); }},
      {"insert values missing",
       [] {
         // Two columns with one value: the second column would have nothing to be set to.
         BUILDINSERT("t", {"a", "b"}, {1});
       }},
      {"insert columns not an array", [] { BUILDINSERT("t", "a", {1}); }},
  };
  // The type letter never converts: the text "1" is refused for "N" although it reads as a number.
  // Only an Error passes; another exception type, or none, fails the case, and the loop goes on to
  // the next one.
  for (const auto& c : cases) EXPECT_THROW(c.call(), Error) << c.name;
}

}  // namespace
}  // namespace kestrin
