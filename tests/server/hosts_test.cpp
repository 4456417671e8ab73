// A server object given several hosts: it connects to the first usable one, a reconnection moves
// on to the next, and when none is usable it says so with every host's reason. One server stands
// for several hosts here: a relay gives it a second address, and ports that refuse or never
// answer stand for hosts that are down or hung.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::ErrorCalls;

constexpr long kLostDuringQuery = 2013;

Value Host(int port) {
  return Value{"127.0.0.1", port};
}

std::string Address(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

class Hosts : public testing::TableTest {
 protected:
  const std::shared_ptr<TKestrinSrv>& ConnectOn(const Value& hosts, Value bOnError) {
    const testing::TestServer configured = testing::ConfiguredServer();
    server_ = std::make_shared<TKestrinSrv>();
    server_->nConnectTimeout = 1;
    server_->NewOnHosts(hosts, configured.user, configured.password, Value{}, name(),
                        std::move(bOnError));
    return server_;
  }
  int port() const { return testing::ConfiguredServer().port; }
};

TEST_F(Hosts, ConnectsToTheFirstHostThatAnswersAndIsUsable) {
  const testing::SilentPort silent;
  const int closed = testing::ClosedPort();
  struct Case {
    const char* name;
    Value hosts;
  };
  const Case cases[] = {
      {"first host answers", Value{Host(port()), Host(closed)}},
      {"first host refuses", Value{Host(closed), Host(port())}},
      {"first host never answers", Value{Host(silent.port()), Host(closed), Host(port())}},
  };
  for (const Case& c : cases) {
    const ErrorCalls calls;
    const auto started = std::chrono::steady_clock::now();
    const auto& server = ConnectOn(c.hosts, calls.Callback());
    // The hung host costs one connect timeout (1 s), not the client library's own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    EXPECT_TRUE(calls.calls().empty())
        << c.name << ": " << calls.calls().front().nError.Num().Digits() << " "
        << calls.calls().front().cExtra.Text();
    EXPECT_EQ(server->CurrentHost(), Value(Address(port()))) << c.name;
    EXPECT_EQ(server->Execute("INSERT INTO t VALUES (1)"), Value(true)) << c.name;
    EXPECT_EQ(IdsInT(), std::vector<std::string>{"1"}) << c.name;
    testing::RunAdmin("DELETE FROM t", name());
    server->End();
    EXPECT_EQ(server->CurrentHost(), Value("")) << c.name;
  }
}

// Each reconnection goes on to the host after the current one, the list wrapping around: a read
// runs again there unseen, a write is reported once, as on a single host.
TEST_F(Hosts, AReconnectionMovesToTheNextHost) {
  testing::RunAdmin("INSERT INTO t VALUES (1), (2)", name());
  const testing::TcpRelay relay(port());
  ErrorCalls calls;
  const auto& server = ConnectOn(Value{Host(relay.port()), Host(port())}, calls.Callback());
  ASSERT_EQ(server->CurrentHost(), Value(Address(relay.port())));

  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server->hMysql)));
  EXPECT_EQ(server->ListTables().Len(), 1u);
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(server->CurrentHost(), Value(Address(port())));

  ASSERT_TRUE(testing::KillConnection(testing::ConnectionId(server->hMysql)));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(false));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(kLostDuringQuery));
  EXPECT_EQ(server->CurrentHost(), Value(Address(relay.port())));
  EXPECT_EQ(IdsInT(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(server->Execute("INSERT INTO t VALUES (3)"), Value(true));
  EXPECT_EQ(calls.calls().size(), 1u);
}

TEST_F(Hosts, NoUsableHostIsReportedWithEveryHostsReason) {
  const testing::SilentPort silent;
  const int closed = testing::ClosedPort();
  const ErrorCalls calls;
  const auto& server = ConnectOn(Value{Host(closed), Host(silent.port())}, calls.Callback());
  EXPECT_EQ(server->lError, Value(true));
  EXPECT_EQ(server->hMysql, Value(0));
  EXPECT_EQ(server->CurrentHost(), Value(""));
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].nError, Value(static_cast<int>(InternalError::kNoUsableHost)));
  EXPECT_EQ(calls.calls()[0].lInternal, Value(true));
  const std::string reasons = calls.calls()[0].cExtra.Text();
  EXPECT_NE(reasons.find(Address(closed) + ": 2002"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find(Address(silent.port()) + ": "), std::string::npos) << reasons;
}

TEST(HostList, ListsOfTheWrongShapeThrowBeforeConnecting) {
  struct Case {
    const char* name;
    Value hosts;
  };
  const Case cases[] = {
      {"undefined", Value{}},
      {"empty", Value::MakeArray()},
      {"a text", Value("127.0.0.1")},
      {"a bare text element", Value{"127.0.0.1", "127.0.0.2"}},
      {"port as text", Value::MakeArray({Value{"127.0.0.1", "3306"}})},
      {"host as number", Value::MakeArray({Value{1, 3306}})},
      {"three elements", Value::MakeArray({Value{"127.0.0.1", 3306, 1}})},
  };
  for (const Case& c : cases) {
    const auto server = std::make_shared<TKestrinSrv>();
    EXPECT_THROW(server->NewOnHosts(c.hosts), Error) << c.name;
    EXPECT_EQ(server->hMysql.AsInt(), 0) << c.name;
  }
}

}  // namespace
}  // namespace kestrin
