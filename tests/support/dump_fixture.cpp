/*
 * Builds a database with awkward content for backup tests, takes a comparable snapshot of a
 * database, and runs mariadb-dump on one. The statement arrays are plain SQL that
 * CreateDumpFixture sends over a single connection, in an order that matters. DatabaseState does
 * not use those arrays: it asks information_schema what exists, so an object that a restore lost
 * or added shows up as a missing or extra key. A test would take one snapshot of the source and
 * one of the restored copy, then compare the two maps.
 */
#include "tests/support/dump_fixture.hpp"

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {
namespace {

// Run from top to bottom, so a table that is referenced stands before the one whose foreign key
// names it: z_parent before a_child, and customers, orders, order_items in that order.
// Alphabetical order would put a_child first, which is the trap for a restore. Three tables stay
// special after the rows are in: audit_log is filled only by a trigger, empty_table gets no rows,
// and no_key holds two identical rows that no key tells apart.
constexpr const char* kTables[] = {
    // Foreign keys: a child whose name sorts before its parent, a chain of three, a
    // self-reference, ON DELETE CASCADE.
    "CREATE TABLE z_parent (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL)",
    "CREATE TABLE a_child (id INT PRIMARY KEY, parent_id INT NOT NULL, FOREIGN KEY (parent_id) "
    "REFERENCES z_parent (id) ON DELETE CASCADE)",
    "CREATE TABLE customers (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(60) CHARACTER SET "
    "utf8mb4 NOT NULL, UNIQUE KEY (name))",
    "CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, customer_id INT NOT NULL, total "
    "DECIMAL(12,2) NOT NULL DEFAULT 0, CONSTRAINT orders_customer FOREIGN KEY (customer_id) "
    "REFERENCES customers (id))",
    "CREATE TABLE order_items (order_id INT NOT NULL, line SMALLINT NOT NULL, qty INT NOT NULL, "
    "PRIMARY KEY (order_id, line), FOREIGN KEY (order_id) REFERENCES orders (id) ON DELETE "
    "CASCADE, CONSTRAINT qty_positive CHECK (qty > 0))",
    "CREATE TABLE employee (id INT PRIMARY KEY, manager_id INT NULL, FOREIGN KEY (manager_id) "
    "REFERENCES employee (id))",
    // Every common type with its edge values.
    "CREATE TABLE ints (id INT PRIMARY KEY, t TINYINT, tu TINYINT UNSIGNED, s SMALLINT, m "
    "MEDIUMINT, i INT, iu INT UNSIGNED, b BIGINT, bu BIGINT UNSIGNED, flag TINYINT(1))",
    "CREATE TABLE decimals (id INT PRIMARY KEY, wide DECIMAL(65,30), money DECIMAL(10,2))",
    "CREATE TABLE floats (id INT PRIMARY KEY, f FLOAT, d DOUBLE)",
    "CREATE TABLE texts (id INT PRIMARY KEY, c CHAR(10), v VARCHAR(200) CHARACTER SET utf8mb4, "
    "t TEXT CHARACTER SET utf8mb4, l LONGTEXT) CHARACTER SET latin1",
    "CREATE TABLE binaries (id INT PRIMARY KEY, fixed BINARY(4), v VARBINARY(300), b BLOB)",
    "CREATE TABLE dates (id INT PRIMARY KEY, d DATE, dt DATETIME(6), ts TIMESTAMP NULL, tm "
    "TIME(3), y YEAR)",
    "CREATE TABLE bits (id INT PRIMARY KEY, one BIT(1), wide BIT(64))",
    "CREATE TABLE choices (id INT PRIMARY KEY, e ENUM('a','b c','d''e'), s SET('x','y','z'))",
    "CREATE TABLE documents (id INT PRIMARY KEY, body JSON)",
    "CREATE TABLE priced (id INT PRIMARY KEY, price INT NOT NULL, doubled INT AS (price * 2) "
    "PERSISTENT, CHECK (price >= 0))",
    "CREATE TABLE counters (id INT AUTO_INCREMENT PRIMARY KEY, n INT)",
    "CREATE TABLE no_key (v VARCHAR(10))",
    "CREATE TABLE audit_log (id INT AUTO_INCREMENT PRIMARY KEY, note TEXT NOT NULL)",
    "CREATE TABLE empty_table (id INT PRIMARY KEY)",
};

// Order counts here too. The orders refer to customers 1 to 3 and the order items to orders 1 and
// 3, ids that AUTO_INCREMENT hands out in a new database, and the UPDATE of binaries needs row 2
// to exist. Backslashes pass through two layers, C++ and then SQL: the four in the JSON text reach
// the server as two and are stored as one, leaving the JSON escape \n inside the string. The wide
// decimal uses all 65 digits, 35 before the point and 30 after it.
constexpr const char* kRows[] = {
    "INSERT INTO z_parent VALUES (1, 'one'), (2, 'two')",
    "INSERT INTO a_child VALUES (10, 1), (11, 1), (20, 2)",
    "INSERT INTO customers (name) VALUES ('Ann'), ('B\xC3\xA9la'), ('\xF0\x9F\x98\x80 emoji')",
    "INSERT INTO orders (customer_id, total) VALUES (1, 10.50), (2, 0), (3, 99999.99)",
    "INSERT INTO order_items VALUES (1, 1, 2), (1, 2, 1), (3, 1, 7)",
    "INSERT INTO employee VALUES (1, NULL), (2, 1), (3, 2)",
    "INSERT INTO ints VALUES (1, -128, 255, -32768, -8388608, -2147483648, 4294967295, "
    "-9223372036854775808, 18446744073709551615, 0), (2, 127, 0, 32767, 8388607, 2147483647, 0, "
    "9223372036854775807, 0, 1), (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 2)",
    "INSERT INTO decimals VALUES (1, "
    "12345678901234567890123456789012345.123456789012345678901234567"
    "890, -99999999.99), (2, -0.000000000000000000000000000001, 0), (3, NULL, NULL)",
    "INSERT INTO floats VALUES (1, 3.40282e38, 1.7976931348623157e308), (2, -1.17549e-38, "
    "2.2250738585072014e-308), (3, 0.1, 0.1), (4, NULL, NULL)",
    "INSERT INTO texts VALUES (1, 'abc', 'quote '' backslash \\\\ semicolon ; dq \"', "
    "'line\\nbreak "
    "cr\\r\\nlf', ''), (2, '', '\xE2\x82\xAC \xF0\x9F\x98\x80', NULL, REPEAT('long ', 20000)), "
    "(3, NULL, NULL, '-- not a comment; /* nor this */', '\\0zero')",
    "INSERT INTO binaries VALUES (1, 0x00010203, 0x5C27220D0A1A00FF, NULL), (2, NULL, '', '')",
    "UPDATE binaries SET b = (SELECT GROUP_CONCAT(CHAR(seq) SEPARATOR '') FROM seq_0_to_255) "
    "WHERE id = 2",
    "INSERT INTO dates VALUES (1, '1000-01-01', '1000-01-01 00:00:00.000000', "
    "'1970-01-01 00:00:01', '-838:59:59.000', 1901), (2, '9999-12-31', "
    "'9999-12-31 23:59:59.999999', '2038-01-19 03:14:07', '838:59:59.999', 2155), (3, NULL, NULL, "
    "NULL, NULL, NULL)",
    "INSERT INTO bits VALUES (1, b'1', 0xFFFFFFFFFFFFFFFF), (2, b'0', 0), (3, NULL, NULL)",
    "INSERT INTO choices VALUES (1, 'b c', 'x,z'), (2, 'd''e', ''), (3, NULL, NULL)",
    "INSERT INTO documents VALUES (1, '{\"a\": [1, \"two\", null], \"b\": \"x\\\\ny\"}'), "
    "(2, NULL)",
    "INSERT INTO priced (id, price) VALUES (1, 0), (2, 21)",
    // A stored 0 in an AUTO_INCREMENT column stays 0 only under NO_AUTO_VALUE_ON_ZERO.
    "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO')",
    "INSERT INTO counters VALUES (0, 0), (5, 5)",
    "INSERT INTO no_key VALUES ('same'), ('same'), (NULL)",
};

// Views on views; a_top sorts before the views it uses. v_doubled calls the function.
constexpr const char* kViews[] = {
    "CREATE VIEW v_customer_orders AS SELECT c.name, o.id AS order_id, o.total FROM customers c "
    "JOIN orders o ON o.customer_id = c.id",
    "CREATE VIEW v_big_orders AS SELECT name, total FROM v_customer_orders WHERE total > 5",
    "CREATE VIEW a_top AS SELECT name FROM v_big_orders ORDER BY total DESC LIMIT 1",
    "CREATE VIEW v_doubled AS SELECT id, doubled_of(price) AS twice FROM priced",
};

constexpr const char* kRoutines[] = {
    // Bodies over several lines, with ';', quotes, comments and line breaks inside literals.
    "CREATE TRIGGER orders_ai AFTER INSERT ON orders FOR EACH ROW\n"
    "BEGIN\n"
    "  -- a comment; with a semicolon and a 'quote\n"
    "  INSERT INTO audit_log (note) VALUES (CONCAT('order ''', NEW.id, '''; line one\n"
    "line two\\\\ \"end\"'));\n"
    "  SET @last_order = NEW.id; /* ; */\n"
    "END",
    "CREATE TRIGGER orders_bu BEFORE UPDATE ON orders FOR EACH ROW\r\n"
    "  SET NEW.total = GREATEST(NEW.total, 0)",
    "CREATE TRIGGER orders_ai_second AFTER INSERT ON orders FOR EACH ROW FOLLOWS orders_ai\n"
    "  SET @second = 'x;\ny'",
    "CREATE PROCEDURE add_order(IN customer INT, OUT made INT)\n"
    "BEGIN\n"
    "  INSERT INTO orders (customer_id) VALUES (customer);\n"
    "  SET made = LAST_INSERT_ID(); -- 'done;'\n"
    "  SELECT 'made;\n  one' AS message;\n"
    "END",
    "CREATE FUNCTION doubled_of(x INT) RETURNS INT DETERMINISTIC\n  RETURN x * 2",
    "CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00' DISABLE\n"
    "  COMMENT 'cleans; up'\n"
    "  DO DELETE FROM audit_log WHERE note = 'old;\nline'",
};

// Keeps just the first cell of each row, for queries that select a list of names. The order is
// whatever the server returns, which does no harm in DatabaseState because its map sorts by key.
std::vector<std::string> FirstColumn(const std::string& database, const std::string& sql) {
  std::vector<std::string> values;
  for (const Row& row : RunAdmin(sql, database)) values.push_back(row.at(0));
  return values;
}

}  // namespace

void CreateDumpFixture(const std::string& database) {
  // One connection for the whole build: the SET SESSION in kRows has to be in force still when the
  // next statement stores id 0 in counters.
  const Connection connection(database);
  for (const char* statement : kTables) connection.Run(statement);
  // Before the rows, so that the three inserted orders fire orders_ai and leave three notes in
  // audit_log. It also means the bodies are recorded with the sql_mode the connection started
  // with, not the one kRows changes.
  for (const char* statement : kRoutines) connection.Run(statement);
  for (const char* statement : kRows) connection.Run(statement);
  // After the routines, because v_doubled calls doubled_of.
  for (const char* statement : kViews) connection.Run(statement);
}

// Kept by hand: a table or view added to the arrays above must be added here as well. The views
// are not in an order they could be created in, as a_top stands before v_big_orders, which it
// reads.
std::vector<std::string> DumpFixtureTables() {
  return {
      "z_parent",  "a_child",     "customers", "orders",       "order_items",       "employee",
      "ints",      "decimals",    "floats",    "texts",        "binaries",          "dates",
      "bits",      "choices",     "documents", "priced",       "counters",          "no_key",
      "audit_log", "empty_table", "a_top",     "v_big_orders", "v_customer_orders", "v_doubled"};
}

// The kind of object starts each key, so a table and a trigger of the same name get separate
// entries.
std::map<std::string, std::string> DatabaseState(const std::string& database) {
  std::map<std::string, std::string> state;
  const std::string in = "'" + database + "'";
  // information_schema.TABLES lists views as well; the TABLE_TYPE condition leaves them to the
  // loop below.
  for (const std::string& table :
       FirstColumn(database,
                   "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                   "TABLE_SCHEMA = " +
                       in + " AND TABLE_TYPE = 'BASE TABLE'")) {
    // The second column holds the checksum; the first is the table's name.
    state["CHECKSUM " + table] = RunAdmin("CHECKSUM TABLE `" + table + "`", database).at(0).at(1);
    // This text includes the next AUTO_INCREMENT value, so a restore must bring that back too:
    // counters, whose highest id is 5, continues at 6.
    state["TABLE " + table] = RunAdmin("SHOW CREATE TABLE `" + table + "`", database).at(0).at(1);
  }
  for (const std::string& view :
       FirstColumn(database,
                   "SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " + in)) {
    state["VIEW " + view] = RunAdmin("SHOW CREATE VIEW `" + view + "`", database).at(0).at(1);
  }
  // ACTION_ORDER tells apart triggers with the same table, timing and event. If a restore swapped
  // orders_ai and orders_ai_second, their bodies would still match but these numbers would not.
  for (const Row& trigger :
       RunAdmin("SELECT TRIGGER_NAME, CONCAT_WS(' / ', EVENT_OBJECT_TABLE, ACTION_TIMING, "
                "EVENT_MANIPULATION, ACTION_ORDER, SQL_MODE) FROM information_schema.TRIGGERS "
                "WHERE TRIGGER_SCHEMA = " +
                in)) {
    const Row shown = RunAdmin("SHOW CREATE TRIGGER `" + trigger.at(0) + "`", database).at(0);
    // Column 2 is the trigger's statement. Column 1, its sql_mode, is already part of the joined
    // text from information_schema.
    state["TRIGGER " + trigger.at(0)] = trigger.at(1) + "\n" + shown.at(2);
  }
  for (const Row& routine :
       RunAdmin("SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
                "ROUTINE_SCHEMA = " +
                in)) {
    // ROUTINE_TYPE reads PROCEDURE or FUNCTION for the fixture's routines, the very word that SHOW
    // CREATE expects and that the key begins with.
    const Row shown =
        RunAdmin("SHOW CREATE " + routine.at(0) + " `" + routine.at(1) + "`", database).at(0);
    // Columns 1 and 2 are the sql_mode and the CREATE text. The mode is compared because it
    // decides how the server reads the body.
    state[routine.at(0) + " " + routine.at(1)] = shown.at(1) + "\n" + shown.at(2);
  }
  for (const std::string& event :
       FirstColumn(database,
                   "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + in)) {
    const Row shown = RunAdmin("SHOW CREATE EVENT `" + event + "`", database).at(0);
    // For events the CREATE text is in column 3, since column 2 holds the time zone, which is not
    // compared.
    state["EVENT " + event] = shown.at(1) + "\n" + shown.at(3);
  }
  return state;
}

// The connection arguments come first, then the caller's options, so an option given again by the
// caller is read later by mariadb-dump.
std::string MariadbDumpOf(const std::string& database, const std::vector<std::string>& options) {
  const TestServer configured = ConfiguredServer();
  std::vector<std::string> arguments = {"/usr/bin/mariadb-dump", "--host=" + configured.host,
                                        "--port=" + std::to_string(configured.port),
                                        "--user=" + configured.user,
                                        "--password=" + configured.password};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Last, as the argument without dashes that mariadb-dump takes for the database name.
  arguments.push_back(database);
  const ChildResult run = RunProgram(arguments);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failed run the caller therefore still receives whatever output there was.
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  return run.out;
}

}  // namespace kestrin::testing
