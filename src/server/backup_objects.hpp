// The schema objects a dump carries beside the tables' rows: views, triggers, procedures,
// functions and events, each read with its SHOW CREATE and written as one line of the own format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::backup {

class DumpFile;

// The sql_mode Restore reads a dump in (SetDumpSettings); the lines of an object that was made
// under its own mode put this one back after it.
inline constexpr std::string_view kReadingSqlMode = "NO_AUTO_VALUE_ON_ZERO";

// One object as SHOW CREATE gives it.
struct ObjectDefinition {
  std::string kind;      // "VIEW", "TRIGGER", "PROCEDURE", "FUNCTION" or "EVENT"
  std::string name;      // as the server names it
  std::string sql_mode;  // the mode its body was made under; empty for a view, which has none
  std::string create;    // the CREATE statement without its DEFINER clause
};

// `create` without its DEFINER=`user`@`host` clause: the object is then made for the account
// that restores it, which needs no privilege over another account to do so. Unchanged when it
// has no such clause.
std::string WithoutDefiner(std::string_view create);

// The definitions of the views `names` (of the current database), each after the views of the
// list that it uses. Nothing when reading one failed (reported).
std::optional<std::vector<ObjectDefinition>> ViewsInOrder(TKestrinSrv& server,
                                                          const std::vector<std::string>& names);

// The triggers of `table`, in the order the server fires them. Nothing on a failure (reported).
std::optional<std::vector<ObjectDefinition>> TriggersOf(TKestrinSrv& server,
                                                        const std::string& table);

// The procedures and functions (`routines`) and the events (`events`) of the current database.
// Nothing on a failure (reported).
std::optional<std::vector<ObjectDefinition>> RoutinesAndEvents(TKestrinSrv& server, bool routines,
                                                               bool events);

// The lines that replace the object: DROP ... IF EXISTS, the CREATE statement with its line
// breaks encoded (EncodeLineBreaks), and around it the object's own sql_mode and then the
// reading mode again.
void WriteObjectLines(const ObjectDefinition& object, DumpFile& file);

}  // namespace kestrin::backup
