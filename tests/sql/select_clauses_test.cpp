// The decomposition of a SELECT into its clauses: every quote kind in both backslash modes and with
// ANSI quotes, comments (nested, executable), and the query members made from it. No server is
// needed.
#include "sql/select_clauses.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrin/query.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using Clause = sql::SelectClauses::Clause;
using Shape = sql::SelectClauses::Shape;

// A query object with the clause members New gives it, on no server: its members come from the
// statement's text alone.
std::shared_ptr<TKestrinQry> Unloaded() {
  auto query = std::make_shared<TKestrinQry>();
  // Both lists start as empty arrays, so a statement from which nothing is taken, such as the
  // UNION case below, can still be compared with the empty vectors its case expects.
  query->aColumns = Value::MakeArray();
  query->aTables = Value::MakeArray();
  // Pointers are listed so that the loop assigns the query's own six members; a list of plain
  // values would hold copies and leave the members as they were.
  for (Value* clause : {&query->cWhere, &query->cGroup, &query->cHaving, &query->cOrder,
                        &query->cLimit, &query->cExt}) {
    *clause = "";
  }
  return query;
}

TEST(SelectClauses, TheQueryTakesItsStatementApartIntoItsMembers) {
  struct Case {
    // The members after this one have defaults, so a case names just what it expects and the
    // omitted ones are still compared, as empty or false. Designated initializers must follow the
    // order of declaration, so a new member has to go where the cases can name it in order.
    const char* statement;
    std::vector<std::string> columns = {};
    // Entries are split at commas and keep their blanks: "FROM student, score" gives "student" and
    // " score".
    std::vector<std::string> tables = {};
    // A clause starts after its keyword and the white space that follows, and loses trailing white
    // space. The newline that ends a line comment stays, as in "b = 1 -- ORDER BY z\n", because
    // text joined on behind it would otherwise become part of the comment.
    const char* where = "";
    const char* group = "";
    const char* having = "";
    const char* order = "";
    const char* limit = "";
    // Receives what is not a clause of a non-SELECT: all of "SHOW TABLES", but just "DELETE " with
    // its blank for a DELETE, whose table and condition go to the other members. A UNION leaves it
    // empty.
    const char* ext = "";
    // True in the cases with exactly one table, the DELETE included; false for two tables, for
    // none, and for a derived table in FROM.
    bool single_table = false;
    // Set for the DELETE alone. SHOW TABLES has its text in `ext` as well but is no command, so
    // the two members can't be derived from each other.
    bool command = false;
  };
  const Case cases[] = {
      {.statement = "SELECT student.name, score.score FROM student, score WHERE score.student_id = "
                    "student.student_id ORDER BY score.score DESC LIMIT 10, 5",
       .columns = {"student.name", " score.score"},
       .tables = {"student", " score"},
       .where = "score.student_id = student.student_id",
       .order = "score.score DESC",
       .limit = "10, 5"},
      {.statement = "SELECT a FROM t ORDER BY a DESC",
       .columns = {"a"},
       .tables = {"t"},
       .order = "a DESC",
       .single_table = true},
      // A limit is kept as written.
      {.statement = "SELECT a FROM t LIMIT 1",
       .columns = {"a"},
       .tables = {"t"},
       .limit = "1",
       .single_table = true},
      {.statement = "SELECT a FROM t LIMIT 0, 20",
       .columns = {"a"},
       .tables = {"t"},
       .limit = "0, 20",
       .single_table = true},
      {.statement = "SELECT a FROM t LIMIT 10, 20",
       .columns = {"a"},
       .tables = {"t"},
       .limit = "10, 20",
       .single_table = true},
      {.statement = "SELECT a FROM t LIMIT 0, 100",
       .columns = {"a"},
       .tables = {"t"},
       .limit = "0, 100",
       .single_table = true},
      // Any white space separates, comments hide keywords, and a statement's end is not a clause.
      {.statement = "SELECT a\nFROM\tt\r\nWHERE b = 1\n\tORDER\n BY a;  ",
       .columns = {"a"},
       .tables = {"t"},
       .where = "b = 1",
       .order = "a",
       .single_table = true},
      {.statement = "SELECT a /* FROM x */ FROM t # WHERE y\nWHERE b = 1 -- ORDER BY z\n",
       .columns = {"a /* FROM x */"},
       .tables = {"t # WHERE y\n"},
       .where = "b = 1 -- ORDER BY z\n",
       .single_table = true},
      // A SELECT that is more than its clauses keeps its own text: nothing is taken from it.
      {.statement = "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1"},
      {.statement = "SELECT a FROM t WHERE b = 1 WHERE c = 2"},
      // A keyword inside a literal, a backquoted name or parentheses starts no clause.
      {.statement = "SELECT a FROM t WHERE name = 'x from y'",
       .columns = {"a"},
       .tables = {"t"},
       .where = "name = 'x from y'",
       .single_table = true},
      {.statement = "SELECT a FROM t WHERE b IN (SELECT e FROM u WHERE f = 1)",
       .columns = {"a"},
       .tables = {"t"},
       .where = "b IN (SELECT e FROM u WHERE f = 1)",
       .single_table = true},
      {.statement = "SELECT a FROM t WHERE c = \"it's where\" AND d = 'x\\' order by y'",
       .columns = {"a"},
       .tables = {"t"},
       .where = "c = \"it's where\" AND d = 'x\\' order by y'",
       .single_table = true},
      {.statement = "SELECT `x from y` FROM t",
       .columns = {"`x from y`"},
       .tables = {"t"},
       .single_table = true},
      {.statement = "SELECT x FROM (SELECT a AS x FROM t) AS s WHERE x > 1"},
      {.statement = "SELECT a | b FROM t WHERE c || d",
       .columns = {"a | b"},
       .tables = {"t"},
       .where = "c || d",
       .single_table = true},
      {.statement =
           "SELECT city, COUNT(*) FROM clients GROUP BY city HAVING COUNT(*) > 1 ORDER BY city ASC",
       .columns = {"city", " COUNT(*)"},
       .tables = {"clients"},
       .group = "city",
       .having = "COUNT(*) > 1",
       .order = "city ASC",
       .single_table = true},
      {.statement = "SHOW TABLES", .ext = "SHOW TABLES"},
      {.statement = "DELETE FROM t WHERE id = 1",
       .tables = {"t"},
       .where = "id = 1",
       .ext = "DELETE ",
       .single_table = true,
       .command = true},
      {.statement = "select a from t", .columns = {"a"}, .tables = {"t"}, .single_table = true},
  };
  for (const Case& c : cases) {
    // The checks below carry no message of their own; the trace adds the statement to each
    // failure.
    SCOPED_TRACE(c.statement);
    // A fresh query for each case, so that a clause left from the previous statement can't satisfy
    // or spoil the next comparison.
    const auto query = Unloaded();
    // With no session to ask, the text is read with backslash escapes on: 'x\' order by y' is one
    // literal, so the condition runs to the end of the statement and the order stays empty.
    query->BuildDatas(c.statement);
    EXPECT_EQ(testing::Texts(query->aColumns), c.columns);
    EXPECT_EQ(testing::Texts(query->aTables), c.tables);
    EXPECT_EQ(query->cWhere.Text(), c.where);
    EXPECT_EQ(query->cGroup.Text(), c.group);
    EXPECT_EQ(query->cHaving.Text(), c.having);
    EXPECT_EQ(query->cOrder.Text(), c.order);
    EXPECT_EQ(query->cLimit.Text(), c.limit);
    EXPECT_EQ(query->cExt.Text(), c.ext);
    EXPECT_EQ(query->IsSingleTable().AsBool(), c.single_table);
    EXPECT_EQ(query->IsCommand().AsBool(), c.command);
  }
}

TEST(SelectClauses, ClausesAreReadInTheSessionsMode) {
  // A default LexMode has backslash escapes on and reads double quotes as text, so each of these
  // two modes differs from it in one setting.
  sql::LexMode no_backslash;
  no_backslash.backslash_escapes = false;
  // Under ANSI quotes "x\" is a complete name, since a backslash escapes nothing in a name, even
  // with backslash escapes left on. Read as text, the literal would run on to the quote before
  // it's and hide both FROM and WHERE.
  sql::LexMode ansi;
  ansi.ansi_quotes = true;
  struct Case {
    const char* name;
    sql::LexMode mode;
    std::string statement;
    // Has to be looked at before the clauses are relied on: they are found even where the
    // statement is more than them. "SHOW TABLES FROM d" is kOwnText and yet has the FROM clause
    // "d", and the WITH statement is kWrapped with "x".
    Shape shape;
    std::string from;   // "-" for none
    std::string where;  // "-" for none
    std::string order;  // "-" for none
  };
  const std::vector<Case> cases = {
      {"backslash escapes the quote",
       {},
       "SELECT a FROM t WHERE b = 'x\\' ORDER BY c'",
       Shape::kClauses,
       "t",
       "b = 'x\\' ORDER BY c'",
       "-"},
      {"backslash without escapes", no_backslash, "SELECT a FROM t WHERE b = 'x\\' ORDER BY c",
       Shape::kClauses, "t", "b = 'x\\'", "c"},
      {"double quotes are text",
       {},
       "SELECT \"a from\" FROM t WHERE b = \"where\"",
       Shape::kClauses,
       "t",
       "b = \"where\"",
       "-"},
      {"double quotes name under ANSI_QUOTES", ansi,
       "SELECT \"x\\\" FROM t WHERE \"it's\" = 1 ORDER BY 1", Shape::kClauses, "t", "\"it's\" = 1",
       "1"},
      {"backquotes",
       {},
       "SELECT `order by` FROM `from` WHERE `where` = 1",
       Shape::kClauses,
       "`from`",
       "`where` = 1",
       "-"},
      {"comments do not nest",
       {},
       "SELECT a /* /* FROM x */ FROM t WHERE b ORDER BY c",
       Shape::kClauses,
       "t",
       "b",
       "c"},
      {"a line comment ends its clause's line",
       {},
       "SELECT a FROM t -- WHERE x\nORDER BY c",
       Shape::kClauses,
       "t -- WHERE x\n",
       "-",
       "c"},
      {"executable comment is code",
       {},
       "SELECT a FROM t /*! WHERE b = 1 */ ORDER BY c",
       Shape::kClauses,
       "t /*!",
       "b = 1 */",
       "c"},
      {"keywords in an executable comment's literal",
       {},
       "SELECT a /*! , 'FROM x' */ FROM t",
       Shape::kClauses,
       "t",
       "-",
       "-"},
      {"qualified names are no keywords",
       {},
       "SELECT t.from, @where FROM t",
       Shape::kClauses,
       "t",
       "-",
       "-"},
      {"WITH is more than clauses",
       {},
       "WITH x AS (SELECT 1) SELECT * FROM x",
       Shape::kWrapped,
       "x",
       "-",
       "-"},
      {"a parenthesised SELECT",
       {},
       "(SELECT a FROM t) ORDER BY a",
       Shape::kWrapped,
       "-",
       "-",
       "a"},
      {"not a SELECT", {}, "SHOW TABLES FROM d", Shape::kOwnText, "d", "-", "-"},
  };
  // Turns an absent clause into "-", so that it differs from a clause that is present but empty,
  // which would compare as "".
  const auto shown = [](const std::optional<std::string>& clause) {
    return clause ? *clause : std::string("-");
  };
  for (const Case& c : cases) {
    // The mode decides where literals end: for b = 'x\' ORDER BY c the default mode reads on past
    // the second quote, and the mode without escapes closes the literal there and finds the order
    // "c".
    const sql::SelectClauses parts(c.statement, c.mode);
    EXPECT_EQ(parts.shape(), c.shape) << c.name;
    EXPECT_EQ(shown(parts.Of(Clause::kFrom)), c.from) << c.name;
    EXPECT_EQ(shown(parts.Of(Clause::kWhere)), c.where) << c.name;
    EXPECT_EQ(shown(parts.Of(Clause::kOrder)), c.order) << c.name;
  }
}

TEST(SelectClauses, TheBodyLosesOnlyWhatEndsTheStatement) {
  // Leading white space goes, and at the end semicolons and white space in any mixture. The
  // newline behind "-- c" goes too, unlike in a clause, so the body ends inside its line comment.
  const sql::SelectClauses parts("  SELECT 1 -- c\n ;; \n");
  EXPECT_EQ(parts.body(), "SELECT 1 -- c");
  // Tells a caller that text can't simply be added on the same line: after "SELECT 1 -- c" it
  // would be read as comment.
  EXPECT_TRUE(parts.body_has_line_comment());
  EXPECT_EQ(parts.lead(), "");
  // The lead is the text before the first clause of a statement that is no SELECT, blank included;
  // it is the same text the DELETE case above expects in cExt.
  EXPECT_EQ(sql::SelectClauses("DELETE FROM t").lead(), "DELETE ");
}

}  // namespace
}  // namespace kestrin
