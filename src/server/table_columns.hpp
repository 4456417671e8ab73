// The columns of a table as the row writers need them: the FieldInfo of each and the form that
// decides how its values are written.
#pragma once

#include <vector>

#include "binding/rows.hpp"
#include "kestrin/server.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

struct TableColumns {
  Value structure;                         // as TableStructure gives it
  std::vector<binding::ColumnForm> forms;  // one per element of `structure`
};

// The columns of `table`, read in one listing; empty (and reported) when the server gives none.
TableColumns ReadTableColumns(TKestrinSrv& server, const Value& table);

}  // namespace kestrin
