// Numbers and bytes through every path that writes a value: binary floating-point values read
// back as the same double, bytes for binary columns keep their blanks, and a number SQL cannot
// hold is refused before anything is sent.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/connected_server.hpp"

namespace kestrin::testing {
namespace {

// Lists can be nested: an inner List({value, true}) as one item is how an update asks for adding
// instead of replacing.
Value List(std::initializer_list<Value> items) {
  return Value::MakeArray(Value::Array(items));
}

// Table n holds row 2, which no path may touch; each path writes `column` of row 1 (and adds
// the row first where the path changes a row).
class ExactValueTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal failure or a skip only leaves the base SetUp and control returns here, so the table
    // must not be attempted then.
    if (HasFatalFailure() || IsSkipped()) return;
    Admin(
        "CREATE TABLE n (id INT PRIMARY KEY, d DOUBLE, b BLOB, vb VARBINARY(20), "
        "c VARCHAR(20))");
  }

  // Row 1 must be absent for the paths that insert it, or its primary key would collide. Where it
  // is present its d is 0, so adding 0.1 to it must give exactly 0.1.
  void ResetRows(bool with_row_1) {
    Admin("DELETE FROM n");
    Admin("INSERT INTO n (id, d, b, vb, c) VALUES (2, 7, 'keep', 'keep', 'keep')");
    if (with_row_1) Admin("INSERT INTO n (id, d, b, vb, c) VALUES (1, 0, 'old', 'old', 'old')");
  }
  // A write that lost its condition on id would change these values too.
  bool SecondRowIntact() {
    return Admin("SELECT d, b, vb, c FROM n WHERE id = 2") == Rows{{"7", "keep", "keep", "keep"}};
  }
};

// One way of writing a value. `write` returns nothing, so a test learns of a failure from
// TakeErrors and from what the row then holds.
struct WritePath {
  std::string name;
  bool needs_row_1;  // the path changes row 1 rather than adding it
  std::function<void(TKestrinSrv&, const std::string& column, const Value& value)> write;
};

// The blanks test picks out "Update adding" and "Execute with placeholders" by these names, so
// renaming either one changes what that test covers or expects.
const std::vector<WritePath>& WritePaths() {
  static const std::vector<WritePath> paths = {
      {"Insert", false,
       [](TKestrinSrv& server, const std::string& column, const Value& value) {
         server.Insert("n", List({"id", Value(column)}), List({1, value}));
       }},
      {"Update", true,
       [](TKestrinSrv& server, const std::string& column, const Value& value) {
         server.Update("n", List({Value(column)}), List({value}), "id = 1");
       }},
      {"Update adding", true,
       [](TKestrinSrv& server, const std::string& column, const Value& value) {
         server.Update("n", List({Value(column)}), List({List({value, true})}), "id = 1");
       }},
      {"Save of a changed record", true,
       [](TKestrinSrv& server, const std::string& column, const Value& value) {
         const auto query = server.Query("SELECT * FROM n WHERE id = 1");
         query->FieldPut(Value(column), value);
         query->Save();
         query->End();
       }},
      {"Save of a new record", false,
       [](TKestrinSrv& server, const std::string& column, const Value& value) {
         // Row 1 does not exist on this path, so the query finds no record and serves to supply
         // the columns. The blank row then needs its id set as well as the column under test.
         const auto query = server.Query("SELECT * FROM n WHERE id = 1");
         query->GetBlankRow();
         query->FieldPut("id", 1);
         query->FieldPut(Value(column), value);
         query->Save();
         query->End();
       }},
      {"Execute with placeholders", false,
       [](TKestrinSrv& server, const std::string& column, const Value& value) {
         // A placeholder can stand for a value but not for a column name, so the name is joined
         // into the text.
         server.Execute("INSERT INTO n (id, " + column + ") VALUES (?, ?)", List({1, value}));
       }},
  };
  return paths;
}

struct NamedDouble {
  std::string name;
  double value;
};

TEST_F(ExactValueTest, DoublesReadBackAsTheSameDoubleByEveryPath) {
  // The values cover both ends of the range, subnormals, and fractions that need up to 17
  // significant digits, the number that is enough to identify any double.
  const std::vector<NamedDouble> doubles = {
      {"largest", std::numeric_limits<double>::max()},
      {"most negative", -std::numeric_limits<double>::max()},
      {"smallest normal", std::numeric_limits<double>::min()},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
      {"negative subnormal", -4.9406564584124654e-320},
      {"one tenth", 0.1},
      {"one third", 1.0 / 3},
      {"seventeen digits", 123456789.12345679},
      {"beyond int64", 1.2345678901234567e25},
      {"tiny with digits", 1.2345678901234567e-25},
  };
  // Each value goes in as a C++ double and as the value a query reads from a DOUBLE column.
  Admin("CREATE TABLE source (d DOUBLE)");
  // Six paths, ten numbers and two forms of each make 120 writes, each starting from freshly reset
  // rows.
  for (const WritePath& path : WritePaths()) {
    for (const NamedDouble& number : doubles) {
      Admin("DELETE FROM source");
      server_->Execute("INSERT INTO source VALUES (?)", List({number.value}));
      // This stops the test, because without the stored number there is nothing to read back. It
      // also empties the error list, so the checks below see only errors of the path under test.
      ASSERT_EQ(TakeErrors(), std::vector<ReportedError>{}) << number.name;
      const auto source = server_->Query("SELECT d FROM source");
      const Value read = source->FieldGet("d");
      source->End();
      for (const auto& [value, how] : {std::pair{Value(number.value), ", given"},
                                       std::pair{read, ", read from a DOUBLE column"}}) {
        const std::string label = path.name + ", " + number.name + how;
        ResetRows(path.needs_row_1);
        path.write(*server_, "d", value);
        EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;
        const std::string stored = AdminValue("SELECT d FROM n WHERE id = 1");
        // Comparing bit patterns allows no rounding at all, where a floating-point comparison with
        // a tolerance would accept a neighbouring double.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(stored.c_str(), nullptr)),
                  std::bit_cast<std::uint64_t>(number.value))
            << label << ": " << stored;
        EXPECT_TRUE(SecondRowIntact()) << label;
      }
    }
  }
}

struct NamedBytes {
  std::string name;
  std::string bytes;
};

// The same bytes go to a BLOB, a VARBINARY and a VARCHAR column, so the column's type decides
// whether the blanks must survive.
TEST_F(ExactValueTest, BinaryValuesKeepTheirBlanksAndTextsAreTrimmed) {
  // The explicit length keeps the zero byte and the blank after it; without it the string would
  // end at the zero.
  const std::vector<NamedBytes> values = {
      {"zero byte between blanks", std::string(" \0 ", 3)},
      {"blanks only", "   "},
      {"one blank", " "},
      {"tab, blank and line feed around", "\t x \n"},
      {"trailing blank", "x "},
  };
  for (const WritePath& path : WritePaths()) {
    // Adding to a column is addition; only a BLOB appends.
    if (path.name == "Update adding") continue;
    for (const std::string column : {"b", "vb", "c"}) {
      for (const NamedBytes& value : values) {
        const std::string label = path.name + ", " + column + ", " + value.name;
        ResetRows(path.needs_row_1);
        path.write(*server_, column, Value(value.bytes));
        EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{}) << label;
        // Texts are trimmed as specified, except where a placeholder sends them whole.
        const bool whole = column != "c" || path.name == "Execute with placeholders";
        const std::string expected = whole ? value.bytes : std::string(TrimText(value.bytes));
        // Hexadecimal shows zero bytes and blanks that plain text would hide: "x " is 7820. When
        // trimming leaves nothing, the literal is X'', an empty string.
        EXPECT_EQ(AdminValue("SELECT HEX(" + column + ") FROM n WHERE id = 1"),
                  AdminValue("SELECT HEX(_binary X'" + Hex(expected) + "')"))
            << label;
        EXPECT_TRUE(SecondRowIntact()) << label;
      }
    }
  }
}

// The first update replaces 'old' with 4 bytes and the second appends 3, giving 20 61 00 20 20 62
// 20. The two blanks in the middle, one from each value, are the ones a trim at the join would
// lose.
TEST_F(ExactValueTest, BlobAppendingKeepsTheBlanksOfBoth) {
  ResetRows(true);
  server_->Update("n", List({"b"}), List({std::string(" a\0 ", 4)}), "id = 1");
  server_->Update("n", List({"b"}), List({List({" b ", true})}), "id = 1");
  EXPECT_EQ(TakeErrors(), std::vector<ReportedError>{});
  EXPECT_EQ(AdminValue("SELECT HEX(b) FROM n WHERE id = 1"), Hex(std::string(" a\0  b ", 7)));
}

TEST_F(ExactValueTest, NumbersSqlCannotHoldAreRefusedWithNothingSent) {
  const std::vector<NamedDouble> numbers = {
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"negative infinity", -std::numeric_limits<double>::infinity()},
  };
  // The callback shares ownership of the list, so the list lives as long as the server object may
  // still call it.
  auto sent = std::make_shared<std::vector<std::string>>();
  server_->SetStatementLog([sent](const StatementLogEntry& entry) { sent->push_back(entry.text); });
  for (const NamedDouble& number : numbers) {
    EXPECT_FALSE(
        server_->Execute("INSERT INTO n (id, d) VALUES (1, ?)", List({number.value})).AsBool())
        << number.name;
    EXPECT_FALSE(
        server_->SqlQuery("INSERT INTO n (id, d) VALUES (1, ?)", List({number.value})).AsBool())
        << number.name;
    // A refused Query returns a null pointer, where Execute and SqlQuery return false.
    EXPECT_EQ(server_->Query("SELECT ? FROM n", List({number.value})), nullptr) << number.name;
    // One error for each of the three calls. TakeErrors empties the list, so the next number
    // starts from none.
    EXPECT_EQ(TakeErrors(),
              (std::vector<ReportedError>{Internal(9029), Internal(9029), Internal(9029)}))
        << number.name;
    // The list is not cleared between numbers, so it must still be empty after the last one.
    EXPECT_EQ(*sent, std::vector<std::string>{}) << number.name;
  }
  server_->SetStatementLog({});
}

}  // namespace
}  // namespace kestrin::testing
