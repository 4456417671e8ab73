// A database of the kind administrators back up: about twenty tables with every common type and
// its edge values, foreign key chains (a child whose name sorts before its parent's, a
// self-reference, ON DELETE CASCADE), a generated column, CHECK constraints, views on views,
// triggers with bodies over several lines, a procedure, a function and an event. And what a
// restore of it must bring back: every table's CHECKSUM TABLE and the SHOW CREATE of every object.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrin::testing {

// Makes the fixture's objects and rows in `database`, which must be empty.
void CreateDumpFixture(const std::string& database);

// The fixture's tables and views, tables first, as a table list for Backup.
std::vector<std::string> DumpFixtureTables();

// What a restore of `database` must bring back, by object ("CHECKSUM t", "TABLE t", "VIEW v",
// "TRIGGER t", "PROCEDURE p", "FUNCTION f", "EVENT e"): checksums, SHOW CREATE texts and the
// sql_mode each body was made in. Compare two of them with EXPECT_EQ.
std::map<std::string, std::string> DatabaseState(const std::string& database);

// What mariadb-dump writes of `database` on the configured server, `options` before the name;
// a run that does not exit with 0 fails the test.
std::string MariadbDumpOf(const std::string& database, const std::vector<std::string>& options);

}  // namespace kestrin::testing
