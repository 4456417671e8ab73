// Column descriptions of any client library result, stored or streamed.
#pragma once

#include "binding/client.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

// One FieldInfo per column of `result`, as MYSQLRESULTSTRUCTURE describes them; text widths are
// in characters of `bytes_per_character` bytes.
Value ResultStructure(MYSQL_RES* result, unsigned bytes_per_character, bool case_sensitive);

}  // namespace kestrin::binding
