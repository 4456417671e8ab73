// The process-wide identifier case switch and the folding of names put into SQL.
#include <atomic>

#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/sql.hpp"

namespace kestrin {

namespace {

// Off at start: names are folded to lower case. Read and set from any thread.
std::atomic<bool> identifiers_case_sensitive = false;

}  // namespace

Value K_SETCASESENSITIVE(Value lOn) {
  if (lOn.IsLogical()) return identifiers_case_sensitive.exchange(lOn.AsBool());
  return identifiers_case_sensitive.load();
}

Value K_LOWERCASE(Value cName) {
  if (!cName.IsText()) throw Error("K_LOWERCASE: the name must be text");
  const std::string_view trimmed = TrimText(cName.View());
  if (identifiers_case_sensitive) return trimmed;
  return AsciiLower(trimmed);
}

}  // namespace kestrin
