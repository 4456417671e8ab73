// Tested by tests/server/backup_test.cpp.
#include "server/backup_objects.hpp"

#include <algorithm>
#include <cstddef>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "server/backup_file.hpp"
#include "server/backup_session.hpp"
#include "server/dump_check.hpp"
#include "sql/identifier.hpp"

namespace kestrin::backup {
namespace {

// The end of the backquoted name that starts at `at` (one past its closing quote), or npos.
std::size_t QuotedNameEnd(std::string_view text, std::size_t at) {
  // In "`a``b`@" from 0, the pair of quotes at 2 and 3 is skipped, the quote at 5 closes the name
  // and the result is 6.
  if (at >= text.size() || text[at] != '`') return std::string_view::npos;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] != '`') continue;
    if (i + 1 < text.size() && text[i + 1] == '`') {
      ++i;  // a doubled quote inside the name
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// The SHOW CREATE of one object: `create_column` holds the statement, `mode_column` the sql_mode
// (npos for none). Nothing on a failure (reported), also when the account may not read it.
std::optional<ObjectDefinition> ShowCreate(TKestrinSrv& server, std::string kind,
                                           const std::string& name, std::size_t mode_column,
                                           std::size_t create_column) {
  // `kind` goes into the statement unquoted, so it must be a keyword: callers pass a literal or
  // the ROUTINE_TYPE they have limited to PROCEDURE and FUNCTION.
  const std::optional<Rows> rows = Select(
      server, "SHOW CREATE " + kind + " " + SqlName(name, SessionCharacterLength(server.hMysql)));
  if (!rows) return std::nullopt;
  // A NULL column is recognised here by the text "NULL". Checking the width against create_column
  // covers mode_column too, because callers that pass a mode column pass one that lies before it;
  // a new caller must keep to that order.
  if (rows->size() != 1 || rows->front().size() <= create_column ||
      rows->front()[create_column] == "NULL") {
    server.nInternalError = static_cast<int>(InternalError::kObjectUnreadable);
    server.CheckError(Value(0), kind + " " + name);
    return std::nullopt;
  }
  const std::vector<std::string>& row = rows->front();
  // `kind` is moved only here, after its last use in the statement and the error text.
  return ObjectDefinition{std::move(kind), name,
                          mode_column == std::string_view::npos ? "" : row[mode_column],
                          WithoutDefiner(row[create_column])};
}

// The first column of every row of `statement`; nothing on a failure (reported).
std::optional<std::vector<std::string>> Names(TKestrinSrv& server, const std::string& statement) {
  const std::optional<Rows> rows = Select(server, statement);
  // A failure is kept apart from an empty result: a table without triggers gives an empty list,
  // not nothing.
  if (!rows) return std::nullopt;
  std::vector<std::string> names;
  for (const std::vector<std::string>& row : *rows) names.push_back(row.at(0));
  return names;
}

}  // namespace

// "CREATE DEFINER=`root`@`%` TRIGGER ..." becomes "CREATE TRIGGER ...": the text before the clause
// ends ahead of its leading space, and the text after it starts with its own, so exactly one space
// remains.
std::string WithoutDefiner(std::string_view create) {
  constexpr std::string_view kClause = " DEFINER=";
  const std::size_t clause = create.find(kClause);
  if (clause == std::string_view::npos) return std::string(create);
  std::size_t end = QuotedNameEnd(create, clause + kClause.size());
  // The host is optional: a definer that is a single quoted name, such as a role, ends after that
  // name.
  if (end != std::string_view::npos && end < create.size() && create[end] == '@') {
    end = QuotedNameEnd(create, end + 1);
  }
  // A clause that does not consist of backquoted names is left in place rather than cut at a
  // guessed position.
  if (end == std::string_view::npos) return std::string(create);
  return std::string(create.substr(0, clause)) + std::string(create.substr(end));
}

std::optional<std::vector<ObjectDefinition>> ViewsInOrder(TKestrinSrv& server,
                                                          const std::vector<std::string>& names) {
  constexpr std::size_t kCreateView = 1;
  std::vector<ObjectDefinition> views;
  // All definitions are read before any is ordered, because the order comes from searching each
  // statement for the names of the others.
  for (const std::string& name : names) {
    std::optional<ObjectDefinition> view =
        ShowCreate(server, "VIEW", name, std::string_view::npos, kCreateView);
    if (!view) return std::nullopt;
    views.push_back(std::move(*view));
  }
  // SHOW CREATE VIEW backquotes every name, so a view that uses another holds its quoted name. A
  // column of the same name only moves a view later, which is harmless; a cycle cannot be a
  // real one, and its views keep the list's order.
  const sql::CharacterLength character_length = SessionCharacterLength(server.hMysql);
  const auto uses = [character_length](const ObjectDefinition& view,
                                       const ObjectDefinition& other) {
    // A view's own statement contains its own name, so without the first test no view would ever
    // be ready.
    return &view != &other &&
           view.create.find(SqlName(other.name, character_length)) != std::string::npos;
  };
  std::vector<ObjectDefinition> ordered;
  std::vector<bool> placed(views.size(), false);
  // Each pass places one view: the first in the list that uses no view still waiting. For a, b, c
  // where a uses c, the passes give b, c, a. Views that do not depend on each other keep the
  // list's order.
  while (ordered.size() < views.size()) {
    std::size_t next = views.size();
    // views.size() stands for "none found yet", so the search stops at the first ready view.
    for (std::size_t i = 0; i < views.size() && next == views.size(); ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (std::size_t j = 0; j < views.size() && ready; ++j) {
        ready = placed[j] || !uses(views[i], views[j]);
      }
      if (ready) next = i;
    }
    // Every remaining view waits for another one. Taking the first of them lets each pass place a
    // view, so the outer loop ends.
    if (next == views.size()) {
      next =
          static_cast<std::size_t>(std::find(placed.begin(), placed.end(), false) - placed.begin());
    }
    placed[next] = true;
    ordered.push_back(views[next]);
  }
  return ordered;
}

std::optional<std::vector<ObjectDefinition>> TriggersOf(TKestrinSrv& server,
                                                        const std::string& table) {
  // Columns are counted from 0: the trigger's name, its sql_mode, then its statement.
  constexpr std::size_t kMode = 1;
  constexpr std::size_t kStatement = 2;
  const std::optional<std::vector<std::string>> names =
      Names(server,
            "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
            "DATABASE() AND EVENT_OBJECT_TABLE = " +
                Quoted(table) + " ORDER BY ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER");
  if (!names) return std::nullopt;
  std::vector<ObjectDefinition> triggers;
  for (const std::string& name : *names) {
    std::optional<ObjectDefinition> trigger =
        ShowCreate(server, "TRIGGER", name, kMode, kStatement);
    // One unreadable trigger gives up the whole list, so the caller never gets a partial one that
    // looks complete.
    if (!trigger) return std::nullopt;
    triggers.push_back(std::move(*trigger));
  }
  return triggers;
}

std::optional<std::vector<ObjectDefinition>> RoutinesAndEvents(TKestrinSrv& server, bool routines,
                                                               bool events) {
  constexpr std::size_t kMode = 1;
  constexpr std::size_t kRoutineStatement = 2;
  constexpr std::size_t kEventStatement = 3;  // after the event's time zone
  std::vector<ObjectDefinition> objects;
  // With both flags off the result is an empty list, which is not a failure. Routines come before
  // events, and the descending type puts procedures ahead of functions.
  if (routines) {
    const std::optional<Rows> rows =
        Select(server,
               "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
               "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_TYPE IN ('PROCEDURE', 'FUNCTION') "
               "ORDER BY ROUTINE_TYPE DESC, ROUTINE_NAME");
    if (!rows) return std::nullopt;
    for (const std::vector<std::string>& row : *rows) {
      // The row's type doubles as the keyword after SHOW CREATE and later after DROP, which is why
      // the query admits only types that fit both.
      std::optional<ObjectDefinition> routine =
          ShowCreate(server, row.at(0), row.at(1), kMode, kRoutineStatement);
      if (!routine) return std::nullopt;
      objects.push_back(std::move(*routine));
    }
  }
  if (events) {
    const std::optional<std::vector<std::string>> names =
        Names(server,
              "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE() "
              "ORDER BY EVENT_NAME");
    if (!names) return std::nullopt;
    for (const std::string& name : *names) {
      std::optional<ObjectDefinition> event =
          ShowCreate(server, "EVENT", name, kMode, kEventStatement);
      if (!event) return std::nullopt;
      objects.push_back(std::move(*event));
    }
  }
  return objects;
}

void WriteObjectLines(const ObjectDefinition& object, DumpFile& file) {
  file.WriteLine("DROP " + object.kind + " IF EXISTS " + SqlName(object.name));
  const bool own_mode = object.kind != "VIEW";
  // This has to precede the CREATE, because the server stores the session's mode with the object
  // and runs its body under it later.
  if (own_mode) file.WriteLine("SET SESSION sql_mode = " + Quoted(object.sql_mode));
  // DumpLines splits at every LF, so a body with raw line breaks would be read back as several
  // lines.
  file.WriteLine(EncodeLineBreaks(object.create));
  // Without this, the lines that follow would be read under the object's mode.
  if (own_mode) file.WriteLine("SET SESSION sql_mode = " + Quoted(kReadingSqlMode));
}

}  // namespace kestrin::backup
