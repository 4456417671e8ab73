#include "staging.hpp"

#include <algorithm>

#include "kestrin/kestrin.hpp"

namespace kestrin::dump {
namespace {

std::string Quoted(const std::string& name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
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
  if (shown.size() != 1 || static_cast<long>(shown[0].size()) < create) return;
  objects.push_back(
      SchemaObject{kind, name, table, mode > 0 ? shown[0][mode - 1] : "", shown[0][create - 1]});
}

}  // namespace

std::vector<SchemaObject> ReadObjects(TKestrinSrv& server, const std::string& database,
                                      const std::vector<std::string>* tables) {
  std::vector<SchemaObject> objects;
  if (!server.SelectDB(database).AsBool()) return objects;
  for (const auto& row : Rows(server,
                              "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM "
                              "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? ORDER BY "
                              "EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER",
                              {database})) {
    if (tables && std::find(tables->begin(), tables->end(), row[1]) == tables->end()) continue;
    AddShown(server, objects, "TRIGGER", row[0], row[1], 2, 3);
  }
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
    auto ready = std::find_if(views.begin(), views.end(), [&](const SchemaObject& view) {
      return std::none_of(views.begin(), views.end(), [&](const SchemaObject& other) {
        return &other != &view && view.create.find(Quoted(other.name)) != std::string::npos;
      });
    });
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
  if (!server.SelectDB(database).AsBool()) return false;
  const auto mode = server.Query("SELECT @@SESSION.sql_mode");
  const std::string saved = mode && mode->RecCount().AsInt() > 0 ? mode->FieldRaw(1).Text() : "";
  if (mode) mode->End();
  bool created = true;
  for (const SchemaObject& object : objects) {
    created =
        server.Execute("DROP " + object.kind + " IF EXISTS " + Quoted(object.name)).AsBool() &&
        created;
    if (object.kind != "VIEW") server.Execute("SET SESSION sql_mode = ?", {object.sql_mode});
    created = server.Execute(object.create).AsBool() && created;
  }
  server.Execute("SET SESSION sql_mode = ?", {saved});
  return created;
}

}  // namespace kestrin::dump
