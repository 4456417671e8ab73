// Tested by tests/server/backup_test.cpp.
#include "server/backup_portable.hpp"

#include <optional>

#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "server/backup_file.hpp"
#include "server/backup_objects.hpp"
#include "server/backup_session.hpp"

namespace kestrin::backup {

void WritePortableHeader(const std::string& database, DumpFile& file) {
  file.WriteLine("-- Kestrin SQL dump of the database " + Backquoted(database));
  file.WriteLine("-- Load it with: mariadb DATABASE < FILE");
  file.WriteLine("");
  // The loading session's settings are kept in user variables for WritePortableFooter. This must
  // come before SET NAMES, which changes the first three of them.
  file.WriteLine(
      "SET @KESTRIN_CHARACTER_SET_CLIENT = @@SESSION.character_set_client, "
      "@KESTRIN_CHARACTER_SET_RESULTS = @@SESSION.character_set_results, "
      "@KESTRIN_COLLATION_CONNECTION = @@SESSION.collation_connection, "
      "@KESTRIN_SQL_MODE = @@SESSION.sql_mode, @KESTRIN_TIME_ZONE = @@SESSION.time_zone, "
      "@KESTRIN_FOREIGN_KEY_CHECKS = @@SESSION.foreign_key_checks;");
  file.WriteLine("SET NAMES utf8mb4;");
  // With the foreign key checks off, a table can be dropped or filled before the tables it refers
  // to or that refer to it. The fixed time zone makes TIMESTAMP values independent of the loading
  // session's own zone.
  file.WriteLine("SET SESSION sql_mode = " + Quoted(kReadingSqlMode) +
                 ", SESSION time_zone = '+00:00', SESSION foreign_key_checks = 0;");
  file.WriteLine("");
}

bool WritePortableTable(TKestrinSrv& server, const std::string& table, bool drop, DumpFile& file) {
  file.WriteLine("--");
  file.WriteLine("-- Table " + Backquoted(table));
  file.WriteLine("--");
  // Without `drop` the table gets only its heading, and the server is not asked for its
  // definition.
  if (!drop) return true;
  const std::optional<Rows> created = Select(server, "SHOW CREATE TABLE " + Backquoted(table));
  if (!created) return false;
  // The single row holds the table's name and then its CREATE statement, read as column 1 below.
  if (created->size() != 1 || created->front().size() < 2) {
    server.nInternalError = static_cast<int>(InternalError::kObjectUnreadable);
    server.CheckError(Value(0), "TABLE " + table);
    return false;
  }
  file.WriteLine("DROP TABLE IF EXISTS " + Backquoted(table) + ";");
  // The statement keeps its line breaks here, since the client reads up to the ";" and not line by
  // line.
  file.WriteLine(created->front()[1] + ";");
  return true;
}

void WritePortableObject(const ObjectDefinition& object, DumpFile& file) {
  file.WriteLine("DROP " + object.kind + " IF EXISTS " + Backquoted(object.name) + ";");
  if (object.kind == "VIEW") {
    file.WriteLine(object.create + ";");
    return;
  }
  // The body goes as a literal: the client then sends it as it is, its comments included (it
  // drops the comments of the statements it reads), and needs no DELIMITER for its own ";".
  file.WriteLine("SET SESSION sql_mode = " + Quoted(object.sql_mode) + ";");
  file.WriteLine("EXECUTE IMMEDIATE " + Quoted(object.create) + ";");
  // Back to the header's mode for whatever follows; the loading session's own mode returns only
  // with the footer.
  file.WriteLine("SET SESSION sql_mode = " + Quoted(kReadingSqlMode) + ";");
}

void WritePortableFooter(std::string_view completed, DumpFile& file) {
  file.WriteLine("");
  file.WriteLine(
      "SET SESSION sql_mode = @KESTRIN_SQL_MODE, SESSION time_zone = @KESTRIN_TIME_ZONE, "
      "SESSION foreign_key_checks = @KESTRIN_FOREIGN_KEY_CHECKS;");
  // Undoes the header's SET NAMES, which set these three together.
  file.WriteLine(
      "SET SESSION character_set_client = @KESTRIN_CHARACTER_SET_CLIENT, "
      "SESSION character_set_results = @KESTRIN_CHARACTER_SET_RESULTS, "
      "SESSION collation_connection = @KESTRIN_COLLATION_CONNECTION;");
  // Written without a line end, so the file ends with exactly the bytes of `completed`.
  file.Write(completed);
}

}  // namespace kestrin::backup
