// Values rendered as SQL literals, comma lists, and the SELECT and INSERT composers.
#include "kestrin/sql.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/arguments.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {

namespace {

using arguments::WrongArgument;

// Texts up to this size are escaped without a connection; longer ones go through MYSQLESCAPE.
constexpr std::size_t kShortTextLimit = 65535;

// Passes the reference from `value.Num()` straight on, so the caller must keep `value` alive while
// using it. The type letter is there only for the error text.
const Number& RequireNumber(const Value& value, std::string_view type_letter) {
  if (!value.IsNumber())
    WrongArgument("CLIPVALUE2SQL", "type " + std::string(type_letter) + " needs a number");
  return value.Num();
}

// A blank clause adds neither keyword nor text, which is how the optional parts of a query vanish.
// The clause goes in exactly as given, with no quoting or escaping, and the keyword brings its own
// spaces.
void AppendClause(std::string& statement, std::string_view keyword, std::string_view clause) {
  if (IsBlankText(clause)) return;
  statement += keyword;
  statement += clause;
}

// A null pointer stands for a list that was not given and yields empty text. The separator depends
// on `joined` already holding text, so none is put before the first name.
std::string JoinNames(const Value::Array* names) {
  std::string joined;
  if (names == nullptr) return joined;
  for (const Value& name : *names) {
    if (!joined.empty()) joined += ", ";
    joined += K_LOWERCASE(name).View();
  }
  return joined;
}

// A run of decimal digits at `position`, or -1 when the text holds no such run there.
int DigitsAt(std::string_view text, std::size_t position, std::size_t count) {
  // Checked before `substr`, which throws when the position lies past the end and silently
  // shortens a run that is too long.
  if (position + count > text.size()) return -1;
  int number = 0;
  for (const char digit : text.substr(position, count)) {
    if (digit < '0' || digit > '9') return -1;
    // For "07" the value goes 0, then 0 * 10 + 7 = 7. Callers ask for four digits at most, so an
    // int cannot overflow.
    number = number * 10 + (digit - '0');
  }
  return number;
}

}  // namespace

// The type letter picks the branch, and without one the value's own type does. Types C and M are
// trimmed and quoted but not escaped, so their text must arrive already escaped, as BUILDINSERT
// arranges; type B does its own escaping.
Value CLIPVALUE2SQL(Value uValue, Value cType, Value lQuote) {
  if (!cType.IsUndefined() && !cType.IsText())
    WrongArgument("CLIPVALUE2SQL", "the type letter must be text");
  const std::string type = cType.IsUndefined() ? std::string(1, uValue.Type()) : cType.Text();
  const std::string quote = arguments::RequiredFlagOr(lQuote, true, "CLIPVALUE2SQL") ? "'" : "";
  // Comes before the type branches so that a null is the bare word NULL under every letter, never
  // a quoted text.
  if (uValue.IsNull()) return "NULL";

  if (type == "N" || type == "I") {
    const Number& number = RequireNumber(uValue, type);
    if (!number.IsFinite()) WrongArgument("CLIPVALUE2SQL", "SQL holds no NaN or infinity");
    return number.SqlDigits();
  }
  if (type == "T") {
    const Number& number = RequireNumber(uValue, type);
    return number.IsNegative() ? std::string("NULL") : number.Digits();
  }
  if (type == "D") {
    if (!uValue.IsDate()) WrongArgument("CLIPVALUE2SQL", "type D needs a date");
    const Date date = uValue.AsDate();
    // An empty date has no digits to print, so it becomes an unquoted NULL.
    if (date.IsEmpty()) return "NULL";
    const Date::Ymd parts = date.ToYmd();
    char ymd[24];  // room for any int16 year and int8 month and day
    // Zero padding keeps the fields at fixed places: year 476 is written as 0476, and
    // DateOfSqlText finds the month at offset 5.
    std::snprintf(ymd, sizeof ymd, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    return quote + ymd + quote;
  }
  if (type == "C" || type == "M") {
    if (!uValue.IsText()) WrongArgument("CLIPVALUE2SQL", "type " + type + " needs a text");
    return quote + std::string(TrimText(uValue.View())) + quote;
  }
  if (type == "B") {
    // Unlike C and M, a value that is not text is no error here and gives an empty literal.
    if (!uValue.IsText() || uValue.IsEmpty()) return quote + quote;
    return quote + VAL2ESCAPE(uValue).Text() + quote;
  }
  if (type == "L") {
    if (!uValue.IsLogical()) WrongArgument("CLIPVALUE2SQL", "type L needs a logical");
    return uValue.AsBool() ? "1" : "0";
  }
  // A letter without a branch of its own ends here as an empty literal instead of an error.
  return quote + quote;
}

Value SQLDATE2CLIP(Value cDate) {
  if (!cDate.IsText()) WrongArgument("SQLDATE2CLIP", "the date must be text");
  return DateOfSqlText(cDate.View());
}

// Reads the year at offset 0, the month at offset 5 and the day from the last two characters. The
// separators are not looked at. If one of the three is not all digits, the result is a default
// Date.
Date DateOfSqlText(std::string_view text) {
  const int year = DigitsAt(text, 0, 4);
  const int month = DigitsAt(text, 5, 2);
  // The size test must come first: for one character, size() - 2 wraps around, adding 2 wraps it
  // back to 1, and the bounds check in DigitsAt would let it through to a throwing `substr`.
  const int day = text.size() < 2 ? -1 : DigitsAt(text, text.size() - 2, 2);
  if (year < 0 || month < 0 || day < 0) return Date{};
  return Date::FromYmd(year, month, day);
}

Value SQLSTRINGFROMARRAY(Value aNames) {
  if (!aNames.IsArray()) WrongArgument("SQLSTRINGFROMARRAY", "the list must be an array");
  return JoinNames(&aNames.Elements());
}

// Splits at each comma, so n commas give n + 1 pieces and empty text gives one empty piece. Pieces
// are not trimmed: "a, b" becomes "a" and " b".
Value ARRAYFROMSQLSTRING(Value cText) {
  if (!cText.IsText()) WrongArgument("ARRAYFROMSQLSTRING", "the list must be text");
  const std::string_view text = cText.View();
  Value pieces = Value::MakeArray();
  std::size_t start = 0;
  for (std::size_t comma = text.find(','); comma != std::string_view::npos;
       comma = text.find(',', start)) {
    pieces.Append(text.substr(start, comma - start));
    start = comma + 1;
  }
  // After a trailing comma `start` equals the size, which `substr` accepts, and the last piece is
  // empty.
  pieces.Append(text.substr(start));
  return pieces;
}

Value BUILDQUERY(Value aColumns, Value aTables, Value cWhere, Value cGroup, Value cHaving,
                 Value cOrder, Value cLimit, Value cExt, Value lWithRollup) {
  constexpr std::string_view kFunction = "BUILDQUERY";
  const std::string columns = JoinNames(arguments::RequiredListOrNone(aColumns, kFunction));
  const std::string tables = JoinNames(arguments::RequiredListOrNone(aTables, kFunction));
  const std::string_view group = arguments::RequiredTextOrEmpty(cGroup, kFunction);
  const bool with_rollup = arguments::RequiredFlagOr(lWithRollup, false, kFunction);

  std::string statement = "SELECT " + (columns.empty() ? std::string("*") : columns);
  if (!tables.empty()) statement += " FROM " + tables;
  AppendClause(statement, " WHERE ", arguments::RequiredTextOrEmpty(cWhere, kFunction));
  // ROLLUP modifies GROUP BY, so the flag has no effect without a group.
  if (!IsBlankText(group)) {
    AppendClause(statement, " GROUP BY ", group);
    if (with_rollup) statement += " WITH ROLLUP";
  }
  AppendClause(statement, " HAVING ", arguments::RequiredTextOrEmpty(cHaving, kFunction));
  AppendClause(statement, " ORDER BY ", arguments::RequiredTextOrEmpty(cOrder, kFunction));
  AppendClause(statement, " LIMIT ", arguments::RequiredTextOrEmpty(cLimit, kFunction));
  // Unlike the clauses above, this text gets no leading space, so the caller has to supply one.
  statement += arguments::RequiredTextOrEmpty(cExt, kFunction);
  return statement;
}

Value BUILDINSERT(Value cTable, Value aColumns, Value aValues, Value hMysql) {
  if (!aColumns.IsArray() || !aValues.IsArray())
    WrongArgument("BUILDINSERT", "the columns and the values must be arrays");
  const Value::Array& columns = aColumns.Elements();
  const Value::Array& values = aValues.Elements();
  // The loop indexes `values` by column number, so a shorter list would be read past its end.
  // Surplus values are ignored.
  if (values.size() < columns.size()) WrongArgument("BUILDINSERT", "fewer values than columns");

  const bool on_connection = !hMysql.IsUndefined();
  std::string statement =
      "INSERT INTO " + FoldedSqlName(cTable, SessionCharacterLength(hMysql)) + " SET ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].IsText()) WrongArgument("BUILDINSERT", "a column name must be text");
    // A copy, because escaping replaces the value while the caller's array stays as it is.
    Value value = values[i];
    if (on_connection) {
      value = EscapedForSql(value, hMysql);
    } else if (value.IsText()) {
      value = value.Len() <= kShortTextLimit ? VAL2ESCAPE(value) : MYSQLESCAPE(value);
    }
    statement += SqlName(columns[i].View(), SessionCharacterLength(hMysql));
    statement += " = ";
    // Runs after the escaping, since this call puts quotes around text without escaping it.
    statement += CLIPVALUE2SQL(value).View();
    statement += ',';
  }
  // Each column leaves a comma behind it, and the last one has to go.
  statement.pop_back();
  return statement;
}

}  // namespace kestrin
