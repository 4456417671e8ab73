/*
 * Gives the client library's type codes and flag bits external definitions, and packs one column's
 * description into an array whose positions come from ColumnFacts, so writer and reader share one
 * order.
 */
#include "binding/column_facts.hpp"

#include <utility>

#include "binding/client.hpp"

namespace kestrin::binding {

// These have external linkage only because the included header declares them extern first; a
// namespace-scope const is otherwise local to its file.
const std::int64_t kFloatType = MYSQL_TYPE_FLOAT;
const std::int64_t kDoubleType = MYSQL_TYPE_DOUBLE;
const std::int64_t kBitType = MYSQL_TYPE_BIT;

bool IsIntegerType(std::int64_t type_code) {
  // INT24 is MEDIUMINT and LONG the 4-byte INT; unsigned columns have the same codes.
  return type_code == MYSQL_TYPE_TINY || type_code == MYSQL_TYPE_SHORT ||
         type_code == MYSQL_TYPE_INT24 || type_code == MYSQL_TYPE_LONG ||
         type_code == MYSQL_TYPE_LONGLONG;
}

const std::int64_t kNotNullFlag = NOT_NULL_FLAG;
const std::int64_t kPrimaryKeyFlag = PRI_KEY_FLAG;
const std::int64_t kMultipleKeyFlag = MULTIPLE_KEY_FLAG;
const std::int64_t kBinaryFlag = BINARY_FLAG;
const std::int64_t kEnumFlag = ENUM_FLAG;
const std::int64_t kAutoIncrementFlag = AUTO_INCREMENT_FLAG;
const std::int64_t kSetFlag = SET_FLAG;

// Five adjacent parameters share one integer type, so swapped arguments would compile unnoticed.
Value MakeFieldInfo(Value name, Value table, Value default_text, std::int64_t type_code,
                    std::int64_t width, std::int64_t longest, std::int64_t flags,
                    std::int64_t decimals, Value type_letter) {
  using Facts = ColumnFacts;
  // kElements follows the last position, so it equals the element count.
  Value::Array info(Facts::kElements);
  info[Facts::kName] = std::move(name);
  info[Facts::kTable] = std::move(table);
  info[Facts::kDefaultText] = std::move(default_text);
  info[Facts::kTypeCode] = Value(static_cast<long long>(type_code));
  info[Facts::kWidth] = Value(static_cast<long long>(width));
  info[Facts::kLongest] = Value(static_cast<long long>(longest));
  info[Facts::kFlags] = Value(static_cast<long long>(flags));
  info[Facts::kDecimals] = Value(static_cast<long long>(decimals));
  info[Facts::kTypeLetter] = std::move(type_letter);
  return Value::MakeArray(std::move(info));
}

}  // namespace kestrin::binding
