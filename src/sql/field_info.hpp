// Elements of a FieldInfo, the description MYSQLRESULTSTRUCTURE gives of one result column,
// counted from 0, for the builders that read result structures.
#pragma once

#include <cstddef>

namespace kestrin {

constexpr std::size_t kInfoName = 0;
constexpr std::size_t kInfoType = 3;  // the client library's column type code
constexpr std::size_t kInfoFlags = 6;
constexpr std::size_t kInfoTypeLetter = 8;

}  // namespace kestrin
