// The schema objects that RENAME TABLE cannot carry from the staging database into the target:
// triggers (a table with triggers cannot change database, 1435), views (1450), procedures,
// functions and events. They are read, dropped where they are, and made again where they go.
#pragma once

#include <string>
#include <vector>

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::dump {

// `name` in backquotes with each backquote doubled, as a statement names a database, table or
// other object.
std::string Quoted(const std::string& name);

// The two databases a restore into `database` works in, named after this process: at most 64
// characters whatever the target's name (of which they hold only a hash), and recognisable by
// the next restore should this process be killed (see DropStagingOfEndedRestores).
struct StagingNames {
  std::string staging;   // the dump is restored here first
  std::string replaced;  // the target's tables that the restore replaces wait here
};
StagingNames StagingNamesFor(const std::string& database);

// Drops the staging databases that restores run from this machine left behind when they were
// killed: those whose process is gone. Those of live restores, and of other machines, stay.
void DropStagingOfEndedRestores(TKestrinSrv& server);

// One object as SHOW CREATE gives it, with the sql_mode it was made in.
struct SchemaObject {
  std::string kind;  // TRIGGER, VIEW, PROCEDURE, FUNCTION or EVENT
  std::string name;
  std::string table;  // a trigger's table; empty for the others
  std::string sql_mode;
  std::string create;
};

// The objects of `database` other than its tables, triggers only of `tables` when it is not
// null; views are read with `database` selected, so their names of its tables stay unqualified,
// and come last, each after the views it uses.
// The connection's current database is `database` afterwards.
std::vector<SchemaObject> ReadObjects(TKestrinSrv& server, const std::string& database,
                                      const std::vector<std::string>* tables);

// Drops each object from `database`; false when one could not be dropped (reported).
bool DropObjects(TKestrinSrv& server, const std::string& database,
                 const std::vector<SchemaObject>& objects);

// Makes each object in `database` in the given order, replacing one of the same name; false when
// one failed (reported). The connection's sql_mode is put back afterwards.
bool CreateObjects(TKestrinSrv& server, const std::string& database,
                   const std::vector<SchemaObject>& objects);

}  // namespace kestrin::dump
