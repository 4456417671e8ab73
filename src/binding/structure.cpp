#include "binding/structure.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "binding/column_facts.hpp"
#include "binding/handles.hpp"
#include "binding/rows.hpp"
#include "core/text.hpp"
#include "kestrin/native.hpp"

namespace kestrin {

using namespace binding;

namespace {

// MySQL's number for the binary character set. Numeric and date columns carry it too, so their
// lengths are not divided by the character size.
constexpr unsigned kBinaryCharset = 63;
// What the client library reports as the length of LONGTEXT and LONGBLOB columns.
constexpr unsigned long kUnboundedLength = 4294967295UL;

// A column or table name as FieldInfo gives it: folded to lower case (ASCII letters) unless the
// caller reads names case-sensitively (K_SETCASESENSITIVE), as K_LOWERCASE folds the names of
// statements, so that the two compare alike.
Value FieldInfoName(const char* text, unsigned length, bool case_sensitive) {
  const std::string_view name = text ? std::string_view(text, length) : std::string_view();
  return case_sensitive ? Value(name) : Value(AsciiLower(name));
}

// The client library counts text columns in bytes of the connection's character set; the
// declared width counts characters.
long long DeclaredWidth(const MYSQL_FIELD& field, unsigned bytes_per_character) {
  // Tested before the character set, so LONGBLOB gives -1 just as LONGTEXT does.
  if (field.length >= kUnboundedLength) return -1;
  if (field.charsetnr == kBinaryCharset) return static_cast<long long>(field.length);
  // A VARCHAR(30) in a four-byte character set is reported as 120 bytes, and 120 / 4 gives back
  // 30. The divisor must not be 0.
  return static_cast<long long>(field.length / bytes_per_character);
}

// Connector/C fills in the default's text but not always its length.
Value DefaultText(const MYSQL_FIELD& field) {
  // A column without a default and one whose default is the empty text look the same to the
  // caller.
  if (!field.def) return Value("");
  return Value(field.def_length ? std::string_view(field.def, field.def_length)
                                : std::string_view(field.def));
}

std::int64_t Signed32(unsigned long number) {
  return static_cast<std::int32_t>(number);
}

// The type code's letter, except for the two codes whose letter depends on the declared width: a
// TINYINT of display width 1 (BOOL) and a BIT(1) are logicals, any other TINYINT or BIT is a
// number that keeps its value.
Value ColumnLetter(const MYSQL_FIELD& field) {
  if ((field.type == MYSQL_TYPE_TINY || field.type == MYSQL_TYPE_BIT) && field.length != 1) {
    return "N";
  }
  return MYSQLTYPELETTER(static_cast<int>(field.type));
}

// The longest value of a text column in characters; the client library counts bytes. Only a
// column whose longest value may be wider than its declared width is counted (its rows walked).
long long LongestValue(MYSQL_RES* result, const MYSQL_FIELD& field, unsigned column,
                       unsigned bytes_per_character) {
  const long long bytes = static_cast<std::int32_t>(field.max_length);
  const long long declared = DeclaredWidth(field, bytes_per_character);
  // An unbuffered result counts nothing (0), and its rows cannot be walked twice.
  if (bytes == 0 || field.charsetnr == kBinaryCharset || bytes_per_character == 1 ||
      bytes <= declared) {
    return bytes;
  }
  long long longest = 0;
  mysql_data_seek(result, 0);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    PrefetchNextRow(result);
    if (!row[column]) continue;
    // A value has no more characters than bytes: one no longer in bytes than the longest so far
    // cannot be longer in characters.
    const unsigned long bytes = mysql_fetch_lengths(result)[column];
    if (static_cast<long long>(bytes) <= longest) continue;
    longest = std::max(longest, static_cast<long long>(Utf8Length({row[column], bytes})));
  }
  mysql_data_seek(result, 0);
  return longest;
}

Value FieldInfo(MYSQL_RES* result, unsigned column, unsigned bytes_per_character,
                bool case_sensitive) {
  const MYSQL_FIELD& field = *mysql_fetch_field_direct(result, column);
  return MakeFieldInfo(FieldInfoName(field.name, field.name_length, case_sensitive),
                       FieldInfoName(field.table, field.table_length, case_sensitive),
                       DefaultText(field), Signed32(field.type),
                       DeclaredWidth(field, bytes_per_character),
                       LongestValue(result, field, column, bytes_per_character),
                       Signed32(field.flags), Signed32(field.decimals), ColumnLetter(field));
}

}  // namespace

namespace binding {

Value ResultStructure(MYSQL_RES* result, unsigned bytes_per_character, bool case_sensitive) {
  Value structure = Value::MakeArray();
  // Read by position, so that the structure does not depend on the result's column cursor.
  const unsigned columns = mysql_num_fields(result);
  for (unsigned i = 0; i < columns; ++i)
    structure.Append(FieldInfo(result, i, bytes_per_character, case_sensitive));
  return structure;
}

}  // namespace binding

Value MYSQLRESULTSTRUCTURE(Value hResult, Value lCaseSensitive) {
  StoredResult* result = FindResult(hResult);
  if (!result) return Value::MakeArray();
  return ResultStructure(result->get(), result->bytes_per_character(), lCaseSensitive.AsBool());
}

namespace binding {

ColumnForm FormOfType(int type_code, bool binary_charset) {
  switch (type_code) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return ColumnForm::kTemporal;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return ColumnForm::kNumber;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColumnForm::kFloating;
    case MYSQL_TYPE_BIT:
      return ColumnForm::kBit;
    default:
      return binary_charset ? ColumnForm::kBinary : ColumnForm::kCharacter;
  }
}

ColumnForm FormOfColumn(std::int64_t result_handle, std::size_t column) {
  StoredResult* result = FindResult(result_handle);
  if (!result || column >= mysql_num_fields(result->get())) return ColumnForm::kCharacter;
  const MYSQL_FIELD& field =
      *mysql_fetch_field_direct(result->get(), static_cast<unsigned>(column));
  return FormOfType(static_cast<int>(field.type), field.charsetnr == kBinaryCharset);
}

}  // namespace binding

// Sorts the types into a few classes; a type without a case, such as ENUM or NULL, gives "U".
Value MYSQLTYPELETTER(Value nType) {
  switch (nType.AsInt()) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_NEWDECIMAL:
      return "N";
    // BOOL is only another name for TINYINT(1) in MySQL, so each TINYINT counts as logical, even
    // one used for small numbers.
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_BIT:
      return "L";
    case MYSQL_TYPE_TIMESTAMP:
      return "T";
    case MYSQL_TYPE_DATE:
      return "D";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
      return "C";
    // TEXT and BLOB columns share these type numbers, so the letter does not tell text from binary
    // data.
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return "M";
    default:
      return "U";
  }
}

// The names mostly follow the client library's constants, not SQL: an INT column gives "LONG" and
// a BIGINT column "LONGLONG".
Value MYSQLTYPENAME(Value nType) {
  switch (nType.AsInt()) {
    case MYSQL_TYPE_DECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_TINY:
      return "TINY";
    case MYSQL_TYPE_SHORT:
      return "SHORT";
    case MYSQL_TYPE_LONG:
      return "LONG";
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
      return "TIME STAMP";
    case MYSQL_TYPE_LONGLONG:
      return "LONGLONG";
    case MYSQL_TYPE_INT24:
      return "INT24";
    case MYSQL_TYPE_DATE:
      return "DATE";
    case MYSQL_TYPE_TIME:
      return "TIME";
    case MYSQL_TYPE_DATETIME:
      return "DATETIME";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_NEWDATE:
      return "NEW DATE";
    // BIT keeps the name TINYINT it has always reported here, since callers compare the
    // names they read.
    case MYSQL_TYPE_BIT:
      return "TINYINT";
    // Both decimal types give the same name, so a name cannot be turned back into one type number.
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_TINY_BLOB:
      return "TINY BLOB";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return "MEDIUM BLOB";
    case MYSQL_TYPE_LONG_BLOB:
      return "LONG BLOB";
    case MYSQL_TYPE_BLOB:
      return "BLOB";
    case MYSQL_TYPE_VAR_STRING:
      return "VAR STRING";
    case MYSQL_TYPE_STRING:
      return "STRING";
    default:
      return "U";
  }
}

}  // namespace kestrin
