// Galera needs primary keys: the library sends what it is asked for. A table without one is
// created, and the query object finds a row to change or delete by all of its columns with
// LIMIT 1, which row-based replication applies alike on every node; a cluster that requires
// primary keys refuses the table, and the library reports the server's error.
#include <string>
#include <vector>

#include "kestrin/query.hpp"
#include "tests/support/cluster_support.hpp"

namespace kestrin {
namespace {

using testing::kNodeCount;

constexpr long kGaleraUnsupported = 4165;

Value Structure() {
  return Value{Value{"a", "N", 5, 0, Value{}, Value{}}, Value{"b", "C", 10, 0, Value{}, Value{}}};
}

class TableWithoutPrimaryKey : public testing::ClusterTest {
 protected:
  testing::Rows RowsOn(int node) {
    return testing::RunOnNode(node, "SELECT a, b FROM nk ORDER BY a, b", database());
  }
};

TEST_F(TableWithoutPrimaryKey, RowsChangedThroughAQueryAreAlikeOnEveryNode) {
  const auto server = Connect(cluster().proxy);
  ASSERT_EQ(server->CreateTable("nk", Structure()), Value(true))
      << "reported " << ::testing::PrintToString(TakeErrors()) << ": " << server->ErrorTxt().Text();
  for (const auto& [a, b] : std::vector<std::pair<int, std::string>>{{1, "x"}, {1, "x"}, {2, "y"}})
    ASSERT_EQ(server->Insert("nk", Value{"a", "b"}, Value{a, b}), Value(true));

  // One of two equal rows changes, and the other row is deleted.
  const auto query = server->Query("SELECT a, b FROM nk ORDER BY a");
  query->GoTop();
  query->Set("b", "changed");
  query->Save();
  query->GoBottom();
  EXPECT_EQ(query->FieldGet("a").AsInt(), 2);
  EXPECT_EQ(query->Delete(), Value(true));
  EXPECT_EQ(TakeErrors(), std::vector<std::int64_t>{});

  const testing::Rows expected = {{"1", "changed"}, {"1", "x"}};
  for (int node = 1; node <= kNodeCount; ++node) EXPECT_EQ(RowsOn(node), expected) << node;
}

TEST_F(TableWithoutPrimaryKey, IsRefusedWhereTheClusterRequiresPrimaryKeys) {
  // The setting is the node's own: it holds on node 1 only, until the case ends.
  testing::RunOnNode(1, "SET GLOBAL wsrep_mode = 'REQUIRED_PRIMARY_KEY'");
  struct Restore {
    ~Restore() {
      try {
        testing::RunOnNode(1, "SET GLOBAL wsrep_mode = ''");
      } catch (const std::exception& error) {
        ADD_FAILURE() << "node 1 still requires primary keys: " << error.what();
      }
    }
  } const restore;
  const auto server = Connect(cluster().nodes[0]);
  EXPECT_EQ(server->CreateTable("nk", Structure()), Value(false));
  EXPECT_EQ(TakeErrors(), std::vector<std::int64_t>{kGaleraUnsupported});
  EXPECT_EQ(server->TableExist("nk"), Value(false));
  EXPECT_EQ(server->CreateTable("nk", Structure(), "a"), Value(true));
  EXPECT_EQ(TakeErrors(), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace kestrin
