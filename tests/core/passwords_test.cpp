// Passwords hidden in statement texts: each way a statement carries one, and the look-alikes
// that are not passwords.
#include "core/passwords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin {
namespace {

TEST(HidePasswords, ReplacesEveryPasswordLiteralAndNothingElse) {
  struct Case {
    std::string sql;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"CREATE USER 'ann'@'%' IDENTIFIED BY 's3cret'",
       "CREATE USER 'ann'@'%' IDENTIFIED BY <password hidden>"},
      {"grant all on db.* to ann@localhost identified by \"it's\" with grant option",
       "grant all on db.* to ann@localhost identified by <password hidden> with grant option"},
      {"GRANT ALL ON *.* TO a IDENTIFIED BY 'x\\'y' WITH GRANT OPTION",
       "GRANT ALL ON *.* TO a IDENTIFIED BY <password hidden> WITH GRANT OPTION"},
      {"CREATE USER a IDENTIFIED BY PASSWORD '*94BDCEBE19083CE2A1F959FD02F964C7AF4CFC29'",
       "CREATE USER a IDENTIFIED BY PASSWORD <password hidden>"},
      {"CREATE USER a IDENTIFIED VIA ed25519 USING PASSWORD('pw')",
       "CREATE USER a IDENTIFIED VIA ed25519 USING PASSWORD(<password hidden>)"},
      {"ALTER USER a IDENTIFIED WITH mysql_native_password USING 'hash'",
       "ALTER USER a IDENTIFIED WITH mysql_native_password USING <password hidden>"},
      {"SET PASSWORD FOR 'a'@'h' = PASSWORD('pw')",
       "SET PASSWORD FOR 'a'@'h' = PASSWORD(<password hidden>)"},
      {"set password = 'pw'", "set password = <password hidden>"},
      {"SELECT OLD_PASSWORD ( 'pw' )", "SELECT OLD_PASSWORD ( <password hidden> )"},
      {"CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD='pw'",
       "CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD=<password hidden>"},
      {"CREATE USER a /* IDENTIFIED BY */ 'not hidden'",
       "CREATE USER a /* IDENTIFIED BY */ 'not hidden'"},
      {"SELECT 'identified by' AS x, `by` FROM t WHERE password = 'kept?'",
       "SELECT 'identified by' AS x, `by` FROM t WHERE password = <password hidden>"},
      {"INSERT INTO t VALUES ('IDENTIFIED BY', 'plain')",
       "INSERT INTO t VALUES ('IDENTIFIED BY', 'plain')"},
      // A doubled quote, and a backslash as a session with NO_BACKSLASH_ESCAPES reads it (the
      // password a\'b escaped there): the whole literal is hidden.
      {"CREATE USER a IDENTIFIED BY 'it''s' WITH x",
       "CREATE USER a IDENTIFIED BY <password hidden> WITH x"},
      {"CREATE USER a IDENTIFIED BY 'a\\''b'", "CREATE USER a IDENTIFIED BY <password hidden>"},
      {"CREATE USER a IDENTIFIED BY 'x\\' WITH y'",
       "CREATE USER a IDENTIFIED BY <password hidden>"},
      {"SELECT 1", "SELECT 1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HidePasswords(c.sql), c.shown) << c.sql;
}

}  // namespace
}  // namespace kestrin
