// Server objects in many threads at once, each with its own connection, queries and statement
// lists, share only the library's process-wide state: the handle tables, the query counter, the
// client library and the error handler. Run under ThreadSanitizer by the test command, where any
// race on that state is a report and fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 200;  // each round sends about nine statements and reads back its rows

// What one thread saw: its failures as text, and the query identifiers it was handed.
struct ThreadOutcome {
  std::vector<std::string> failures;
  std::vector<std::int64_t> query_ids;
};

// One thread's work on its own table: rows written one by one and as a statement list, read
// back through queries, counts and listings, each result checked as it comes.
void Work(const std::string& database, int number, ThreadOutcome& outcome) {
  auto fail = [&](const std::string& what) { outcome.failures.push_back(what); };
  const Value on_error = Value::Callback([&](const std::vector<Value>& args) {
    fail("error " + args.at(1).Num().Digits() + " " + args.at(3).Text());
    return Value{};
  });
  const std::shared_ptr<TKestrinSrv> server = testing::NewServer(database, on_error);
  if (server->lError.AsBool()) return fail("no connection");
  const std::string table = "t" + std::to_string(number);
  if (!server->Execute("CREATE TABLE " + table + " (id INT PRIMARY KEY, n INT)").AsBool()) return;

  for (int round = 1; round <= kRounds; ++round) {
    const int first = 2 * round - 1;
    server->Insert(table, {"id", "n"}, {first, round});
    const Value statements{
        "INSERT INTO " + table + " VALUES (" + std::to_string(first + 1) + ", " +
            std::to_string(round) + ")",
        "UPDATE " + table + " SET n = n + 1 WHERE id = " + std::to_string(first)};
    if (!server->MultiQuery(statements).AsBool())
      fail("MultiQuery in round " + std::to_string(round));

    const std::shared_ptr<TKestrinQry> query =
        server->Query("SELECT id, n FROM " + table + " ORDER BY id");
    if (!query || query->nRecCount != Value(2 * round)) {
      fail("query in round " + std::to_string(round));
      continue;
    }
    outcome.query_ids.push_back(query->nQryId.AsInt());
    std::int64_t sum = 0;
    for (query->GoTop(); !query->Eof().AsBool(); query->Skip()) sum += query->FieldGet(2).AsInt();
    // Rounds 1..round, each twice, and one more for every updated row.
    const std::int64_t expected = static_cast<std::int64_t>(round) * (round + 1) + round;
    if (sum != expected) fail("sum " + std::to_string(sum) + " in round " + std::to_string(round));
    query->End();

    if (server->GetRowsFromTable(table) != Value(2 * round)) fail("count");
    if (server->ListTables(table).Len() != 1) fail("listing");
    if (!server->Ping().AsBool()) fail("ping");
    if (K_LOWERCASE("T").Text() != "t") fail("case folding");
  }
  server->End();
}

TEST(Threads, SixteenServerObjectsWorkAtOnce) {
  KESTRIN_REQUIRE_SERVER();
  const testing::ScratchDatabase database;
  std::vector<ThreadOutcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int number = 0; number < kThreads; ++number)
    threads.emplace_back(Work, database.name(), number, std::ref(outcomes[number]));
  for (std::thread& thread : threads) thread.join();

  std::set<std::int64_t> ids;
  std::size_t handed_out = 0;
  for (int number = 0; number < kThreads; ++number) {
    for (const std::string& failure : outcomes[number].failures)
      ADD_FAILURE() << "thread " << number << ": " << failure;
    handed_out += outcomes[number].query_ids.size();
    ids.insert(outcomes[number].query_ids.begin(), outcomes[number].query_ids.end());
  }
  // The counter handed each query of every thread an identifier of its own.
  EXPECT_EQ(handed_out, static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(ids.size(), handed_out);
  for (int number = 0; number < kThreads; ++number) {
    const testing::Rows rows = testing::RunAdmin(
        "SELECT COUNT(*), SUM(n) FROM t" + std::to_string(number), database.name());
    EXPECT_EQ(rows.at(0).at(0), std::to_string(2 * kRounds)) << "thread " << number;
    EXPECT_EQ(rows.at(0).at(1), std::to_string(kRounds * (kRounds + 1) + kRounds))
        << "thread " << number;
  }
}

// Backups in two threads at once name their temporary files from one process-wide counter.
TEST(Threads, TwoServerObjectsBackUpAtOnce) {
  KESTRIN_REQUIRE_SERVER();
  constexpr int kBackups = 20;
  const testing::ScratchDatabase database;
  const demo::testing::ScratchDirectory directory;
  std::vector<std::string> failures[2];
  const auto back_up = [&](int number) {
    const std::shared_ptr<TKestrinSrv> server = testing::NewServer(database.name());
    const std::string table = "b" + std::to_string(number);
    server->Execute("CREATE TABLE " + table + " (id INT)");
    server->Execute("INSERT INTO " + table + " VALUES (1), (2)");
    const std::string dump = (directory.path() / (table + ".sql")).string();
    for (int round = 0; round < kBackups; ++round) {
      server->Backup(Value{table}, dump, false, true);
      if (server->lError.AsBool()) failures[number].push_back("backup " + std::to_string(round));
    }
    server->End();
  };
  std::thread first(back_up, 0);
  std::thread second(back_up, 1);
  first.join();
  second.join();
  for (const auto& thread_failures : failures) {
    for (const std::string& failure : thread_failures) ADD_FAILURE() << failure;
  }
}

// Protected blocks belong to their thread: an error raised in one thread while another has a
// MultiQuery running reaches the process-wide handler, not the other thread's block.
TEST(Threads, AProtectedBlockCatchesOnlyItsOwnThreadsErrors) {
  const testing::RecordedErrors errors;
  std::atomic<bool> inside = false;
  std::atomic<bool> raised = false;
  std::thread blocked([&] {
    RunProtected([&] {
      inside = true;
      while (!raised) std::this_thread::yield();
    });
  });
  while (!inside) std::this_thread::yield();
  ErrorRecord record;
  record.SUBCODE = 1;
  EXPECT_NO_THROW(RaiseError(record));
  raised = true;
  blocked.join();
  EXPECT_EQ(errors.records().size(), 1u);
}

}  // namespace
}  // namespace kestrin
