/*
 * Names and clears away the staging databases of restores, and moves schema objects between
 * databases by reading, dropping and creating them again. ReadObjects collects SHOW CREATE texts
 * in an order that CreateObjects can replay from front to back, so the list must be read before
 * DropObjects removes its sources. The functions share the state of the one connection:
 * ReadObjects and CreateObjects change its current database, and CreateObjects also changes its
 * sql_mode for a time.
 */
#include "staging.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "kestrin/kestrin.hpp"

namespace kestrin::dump {
namespace {

// Staging databases are "kestrin_restore_HOST_PID_TARGET_new" (and "_old"): HOST and TARGET
// are hashes of this machine's name and of the target's name, PID the restoring process.
constexpr std::string_view kStagingPrefix = "kestrin_restore_";

// Eight hexadecimal digits of the FNV-1a hash of `text`.
std::string Hash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // flip the upper 24 bits too. The multiplication wraps modulo 2^32, as FNV-1a needs. A later
    // process must get the same digits for the same text, or it would not recognise the names made
    // here.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", hash);
  return digits;
}

std::string HostHash() {
  char host[256] = {};
  // One byte less than the buffer is offered, so a name cut to fit still ends in the zero the
  // array was filled with.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return Hash(host);
}

// The rows of a query, each a list of its fields as texts (NULL as "").
std::vector<std::vector<std::string>> Rows(TKestrinSrv& server, const std::string& sql,
                                           Value args) {
  std::vector<std::vector<std::string>> rows;
  const auto query = server.Query(sql, std::move(args));
  if (!query) return rows;
  for (auto& record : *query) {
    std::vector<std::string>& row = rows.emplace_back();
    for (long field = 1; field <= query->FCount().AsInt(); ++field)
      row.emplace_back(record.FieldRaw(field).IsNull() ? "" : record.FieldRaw(field).Text());
  }
  query->End();
  return rows;
}

// Adds the SHOW CREATE of `kind` `name`: the sql_mode in field `mode` (0: none), the statement
// in field `create`.
void AddShown(TKestrinSrv& server, std::vector<SchemaObject>& objects, const std::string& kind,
              const std::string& name, const std::string& table, long mode, long create) {
  const std::vector<std::vector<std::string>> shown =
      Rows(server, "SHOW CREATE " + kind + " " + Quoted(name), Value::MakeArray());
  // Field positions count from 1 as in the SHOW CREATE result, hence the - 1 below. Checking the
  // row's size first keeps those reads inside it.
  if (shown.size() != 1 || static_cast<long>(shown[0].size()) < create) return;
  objects.push_back(
      SchemaObject{kind, name, table, mode > 0 ? shown[0][mode - 1] : "", shown[0][create - 1]});
}

}  // namespace

std::string Quoted(const std::string& name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

StagingNames StagingNamesFor(const std::string& database) {
  // At most 48 characters with a ten-digit process id: 16 for the prefix, 8 and 1 for the host, 10
  // and 1 for the id, 8 for the target and 4 for the suffix.
  const std::string stem = std::string(kStagingPrefix) + HostHash() + "_" +
                           std::to_string(::getpid()) + "_" + Hash(database);
  return {stem + "_new", stem + "_old"};
}

void DropStagingOfEndedRestores(TKestrinSrv& server) {
  const std::string ours = std::string(kStagingPrefix) + HostHash() + "_";
  // In LIKE a bare underscore matches any character, so both are escaped. The pattern finds the
  // names of every host; the prefix test below keeps this machine's.
  for (const auto& row : Rows(server, "SHOW DATABASES LIKE ?", {"kestrin\\_restore\\_%"})) {
    const std::string& name = row.at(0);
    if (!name.starts_with(ours)) continue;
    const std::string_view rest = std::string_view(name).substr(ours.size());
    const std::size_t end = rest.find('_');
    // The process id is the text up to the next underscore: in "4711_1a2b3c4d_new" it is 4711. A
    // name with no id there, or with another character in it, is left alone.
    if (end == 0 || end == std::string_view::npos) continue;
    pid_t pid = 0;
    for (const char c : rest.substr(0, end)) {
      if (c < '0' || c > '9') {
        pid = 0;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    // kill(pid, 0) fails with ESRCH only when no such process exists.
    if (pid > 0 && pid != ::getpid() && kill(pid, 0) != 0 && errno == ESRCH)
      server.Execute("DROP DATABASE IF EXISTS " + Quoted(name));
  }
}

std::vector<SchemaObject> ReadObjects(TKestrinSrv& server, const std::string& database,
                                      const std::vector<std::string>* tables) {
  std::vector<SchemaObject> objects;
  // AddShown names objects without their database, so SHOW CREATE depends on this selection.
  if (!server.SelectDB(database).AsBool()) return objects;
  for (const auto& row : Rows(server,
                              "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM "
                              "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? ORDER BY "
                              "EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER",
                              {database})) {
    if (tables && std::find(tables->begin(), tables->end(), row[1]) == tables->end()) continue;
    AddShown(server, objects, "TRIGGER", row[0], row[1], 2, 3);
  }
  // With a table list the result holds triggers alone; routines, events and views are read only
  // for a whole database.
  if (tables) return objects;
  for (const auto& row :
       Rows(server,
            "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
            "ROUTINE_SCHEMA = ? ORDER BY ROUTINE_TYPE DESC, ROUTINE_NAME",
            {database})) {
    AddShown(server, objects, row[0], row[1], "", 2, 3);
  }
  for (const auto& row : Rows(server,
                              "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE "
                              "EVENT_SCHEMA = ? ORDER BY EVENT_NAME",
                              {database})) {
    // SHOW CREATE EVENT has the time zone as its third field, which puts the statement in the
    // fourth.
    AddShown(server, objects, "EVENT", row[0], "", 2, 4);
  }
  std::vector<SchemaObject> views;
  for (const auto& row : Rows(server,
                              "SELECT TABLE_NAME FROM information_schema.VIEWS WHERE "
                              "TABLE_SCHEMA = ? ORDER BY TABLE_NAME",
                              {database})) {
    AddShown(server, views, "VIEW", row[0], "", 0, 2);
  }
  // Each view after the views it uses, whose backquoted names its definition holds.
  while (!views.empty()) {
    // A view is ready when no other view still waiting is named in its definition. If `a` selects
    // from `b`, `a` is held back while `b` waits, so `b` is moved out first and `a` in the next
    // round.
    auto ready = std::find_if(views.begin(), views.end(), [&](const SchemaObject& view) {
      return std::none_of(views.begin(), views.end(), [&](const SchemaObject& other) {
        return &other != &view && view.create.find(Quoted(other.name)) != std::string::npos;
      });
    });
    // Definitions that name each other, if only through a column called like a view, leave none
    // ready; taking the first ensures that the loop ends.
    if (ready == views.end()) ready = views.begin();
    objects.push_back(std::move(*ready));
    views.erase(ready);
  }
  return objects;
}

bool DropObjects(TKestrinSrv& server, const std::string& database,
                 const std::vector<SchemaObject>& objects) {
  bool dropped = true;
  for (const SchemaObject& object : objects) {
    // Execute stands left of &&, so after one failure the remaining objects are still tried.
    // CreateObjects relies on the same order.
    dropped = server
                  .Execute("DROP " + object.kind + " IF EXISTS " + Quoted(database) + "." +
                           Quoted(object.name))
                  .AsBool() &&
              dropped;
  }
  return dropped;
}

bool CreateObjects(TKestrinSrv& server, const std::string& database,
                   const std::vector<SchemaObject>& objects) {
  // The statements in `create` may name objects without a database, so they take effect in
  // whichever one is selected.
  if (!server.SelectDB(database).AsBool()) return false;
  const auto mode = server.Query("SELECT @@SESSION.sql_mode");
  const std::string saved = mode && mode->RecCount().AsInt() > 0 ? mode->FieldRaw(1).Text() : "";
  if (mode) mode->End();
  bool created = true;
  for (const SchemaObject& object : objects) {
    created =
        server.Execute("DROP " + object.kind + " IF EXISTS " + Quoted(object.name)).AsBool() &&
        created;
    // The server parses a trigger, routine or event under the session's sql_mode and stores that
    // mode with it, so it is set before each one. A view was read without a mode, and setting its
    // empty text would clear the session's.
    if (object.kind != "VIEW") server.Execute("SET SESSION sql_mode = ?", {object.sql_mode});
    created = server.Execute(object.create).AsBool() && created;
  }
  server.Execute("SET SESSION sql_mode = ?", {saved});
  return created;
}

}  // namespace kestrin::dump
