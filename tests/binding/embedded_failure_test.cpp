// An embedded server that cannot start. It can be tried once per process, so this executable
// holds this one case.
#include <gtest/gtest.h>

#include <string>

#include "kestrin/native.hpp"

namespace kestrin {
namespace {

TEST(EmbeddedFailure, BadDataDirectoryGivesZeroNowAndOnEveryLaterCall) {
  const Value options = {"kestrin-embedded-test", "--datadir=/nonexistent/kestrin/data",
                         "--skip-innodb", "--default-storage-engine=Aria"};
  EXPECT_EQ(MYSQLEMBEDDED(Value{}, options).AsInt(), 0);
  EXPECT_NE(MYSQLGETERRNO(0).AsInt(), 0);
  EXPECT_NE(MYSQLERROR(0).Text().find("could not start"), std::string::npos)
      << MYSQLERROR(0).Text();

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(MYSQLEMBEDDED(Value{}, {"kestrin-embedded-test"}).AsInt(), 0);
    EXPECT_NE(MYSQLERROR(0).Text().find("cannot start again"), std::string::npos)
        << MYSQLERROR(0).Text();
    EXPECT_EQ(MYSQLCONNECT("127.0.0.1", "nobody").AsInt(), 0);
    EXPECT_EQ(MYSQLQUERY(0, "SELECT 1").AsInt(), 1);
  }
}

}  // namespace
}  // namespace kestrin
