// What the client library says about a result column: its type codes and flag bits, and the
// elements of a FieldInfo, the description MYSQLRESULTSTRUCTURE gives of one column.
//
// The codes and bits are declared here without <mysql.h> and defined in column_facts.cpp from
// the client library's own constants, so their values cannot drift from the library's. Inside the
// library a FieldInfo is read only through ColumnFacts and built only by MakeFieldInfo, which
// keep its element order in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrin/value.hpp"

namespace kestrin::binding {

// Column type codes (ColumnFacts::TypeCode).
extern const std::int64_t kFloatType;
extern const std::int64_t kDoubleType;
extern const std::int64_t kBitType;
// Whether `type_code` is one of the integer types, TINYINT to BIGINT (not BIT, YEAR or DECIMAL).
bool IsIntegerType(std::int64_t type_code);

// Column flag bits (ColumnFacts::Flags).
extern const std::int64_t kNotNullFlag;
extern const std::int64_t kPrimaryKeyFlag;
extern const std::int64_t kMultipleKeyFlag;
// Set for binary columns and also for columns with a binary collation (utf8mb4_bin), whose
// texts are UTF-8 like any other.
extern const std::int64_t kBinaryFlag;
extern const std::int64_t kEnumFlag;
extern const std::int64_t kAutoIncrementFlag;
extern const std::int64_t kSetFlag;

// The elements of one FieldInfo by name, as stored. Holds a reference to `info`: valid, like the
// references it returns, while `info` is.
class ColumnFacts {
 public:
  explicit ColumnFacts(const Value& info) : info_(info) {}

  const Value& Name() const { return info_[kName]; }
  const Value& Table() const { return info_[kTable]; }
  const Value& DefaultText() const { return info_[kDefaultText]; }
  const Value& TypeCode() const { return info_[kTypeCode]; }
  // The declared width in characters (bytes for binary columns); -1 when unbounded.
  const Value& Width() const { return info_[kWidth]; }
  // The longest value of a stored result in characters; 0 for a streamed one.
  const Value& Longest() const { return info_[kLongest]; }
  const Value& Flags() const { return info_[kFlags]; }
  // True when every bit of `flag` is set.
  bool Has(std::int64_t flag) const { return (Flags().AsInt() & flag) == flag; }
  const Value& Decimals() const { return info_[kDecimals]; }
  const Value& TypeLetter() const { return info_[kTypeLetter]; }

 private:
  friend Value MakeFieldInfo(Value name, Value table, Value default_text, std::int64_t type_code,
                             std::int64_t width, std::int64_t longest, std::int64_t flags,
                             std::int64_t decimals, Value type_letter);

  // Element positions, counted from 0, in the order native.hpp documents.
  enum Element : std::size_t {
    kName,
    kTable,
    kDefaultText,
    kTypeCode,
    kWidth,
    kLongest,
    kFlags,
    kDecimals,
    kTypeLetter,
    kElements
  };

  const Value& info_;
};

// One FieldInfo from its elements.
Value MakeFieldInfo(Value name, Value table, Value default_text, std::int64_t type_code,
                    std::int64_t width, std::int64_t longest, std::int64_t flags,
                    std::int64_t decimals, Value type_letter);

}  // namespace kestrin::binding
