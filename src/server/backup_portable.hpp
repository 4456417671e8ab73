// The portable dump: a standard SQL script that the mariadb client loads into the database it is
// given (mariadb DB < FILE) and that Restore reads too. It carries its own session settings and
// puts the loading session's back at its end; every statement is ended, every name backquoted.
#pragma once

#include <string>
#include <string_view>

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::backup {

class DumpFile;
struct ObjectDefinition;

// The comment lines naming the dump and the settings it loads in: utf8mb4, the sql_mode
// NO_AUTO_VALUE_ON_ZERO (backslash escapes), time zone +00:00 (the one its TIMESTAMP values were
// read in), foreign key checks off; the session's own are kept in user variables.
void WritePortableHeader(const std::string& database, DumpFile& file);

// A table's comment and, with `drop`, its DROP TABLE IF EXISTS and its CREATE TABLE as SHOW
// CREATE TABLE gives it. False when that failed (reported; kObjectUnreadable when the server
// answered with no definition).
bool WritePortableTable(TKestrinSrv& server, const std::string& table, bool drop, DumpFile& file);

// The statements that replace the object: a view as its CREATE VIEW, the others as EXECUTE
// IMMEDIATE of their CREATE statement written as a literal (its body exact, comments and line
// breaks included), inside their own sql_mode.
void WritePortableObject(const ObjectDefinition& object, DumpFile& file);

// The statements that put the loading session's settings back, then `completed` (the line
// "-- Dump completed on ..."), which ends the file.
void WritePortableFooter(std::string_view completed, DumpFile& file);

}  // namespace kestrin::backup
