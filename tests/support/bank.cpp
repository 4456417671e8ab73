#include "tests/support/bank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "kestrin/query.hpp"

namespace kestrin::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kOpeningBalance = Bank::kTotal / Bank::kAccounts;
// How long a writer waits before its next transfer when it was given no server object.
constexpr std::chrono::milliseconds kNoServerPause{100};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
  return values[std::min(at, values.size() - 1)];
}

std::int64_t Number(const std::string& text) {
  return std::stoll(text);
}

// A server object ended when the last holder lets go of it.
struct OwnServer {
  explicit OwnServer(std::shared_ptr<TKestrinSrv> own) : server(std::move(own)) {}
  ~OwnServer() { server->End(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  std::shared_ptr<TKestrinSrv> server;
};

}  // namespace

void BankFigures::Print(std::ostream& out, std::string_view phase) const {
  char latency[128];
  std::snprintf(latency, sizeof latency, "latency p50 %.1f ms, p99 %.1f ms, max %.0f ms",
                Percentile(latencies_ms, 0.5), Percentile(latencies_ms, 0.99),
                Percentile(latencies_ms, 1.0));
  out << "bank, " << phase << ": " << committed << " committed, " << rolled_back << " rolled back, "
      << declined << " declined, " << unknown << " unknown (" << unknown_found_committed
      << " of them found committed), " << reads << " reads (" << failed_reads << " failed); "
      << latency << "\n";
}

Bank::Bank(std::function<std::shared_ptr<TKestrinSrv>(Value)> connect,
           std::function<Rows(std::string_view)> admin)
    : open_([connect = std::move(connect)]() -> WithServer {
        // One server object for all of the thread's work, ended with the thread's WithServer.
        const auto own = std::make_shared<OwnServer>(connect(IgnoreErrors()));
        return [own](const std::function<void(const std::shared_ptr<TKestrinSrv>&)>& work) {
          work(own->server);
          return true;
        };
      }),
      admin_(std::move(admin)) {}

Bank::Bank(WithServer with_server, std::function<Rows(std::string_view)> admin)
    : open_([with_server = std::move(with_server)] { return with_server; }),
      admin_(std::move(admin)) {}

Value Bank::IgnoreErrors() {
  return Value::Callback([](const std::vector<Value>&) { return Value{}; });
}

void Bank::Create() const {
  admin_("CREATE TABLE account (id INT PRIMARY KEY, balance BIGINT NOT NULL) ENGINE = InnoDB");
  admin_(
      "CREATE TABLE ledger (id BIGINT PRIMARY KEY, from_id INT NOT NULL, to_id INT NOT NULL, "
      "amount BIGINT NOT NULL) ENGINE = InnoDB");
  std::string insert = "INSERT INTO account VALUES ";
  for (int account = 0; account < kAccounts; ++account) {
    if (account > 0) insert += ", ";
    insert.append("(").append(std::to_string(account)).append(", ");
    insert.append(std::to_string(kOpeningBalance)).append(")");
  }
  admin_(insert);
}

BankFigures Bank::Run(std::chrono::seconds duration, int retries,
                      const std::function<void(const std::atomic<bool>&)>& nemesis,
                      std::chrono::seconds grace) {
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards figures and transfers_
  BankFigures figures;

  const auto writer = [&](unsigned seed) {
    const WithServer with_server = open_();
    std::minstd_rand random(seed);
    std::uniform_int_distribution<int> account(0, kAccounts - 1);
    std::uniform_int_distribution<int> amount_of(1, 100);
    while (!stop) {
      const int from = account(random);
      const int to = (from + 1 + account(random) % (kAccounts - 1)) % kAccounts;
      const int amount = amount_of(random);
      const auto id = static_cast<long>(next_id_++);
      const Clock::time_point started = Clock::now();
      bool declined = false;
      TransactionOutcome outcome{};
      const auto transfer = [&](const std::shared_ptr<TKestrinSrv>& server) {
        outcome = Transaction::Run(
            server,
            [&] {
              // No overdraft: a debit that finds too little matches no row and declines.
              const bool debited = server
                                       ->Execute(
                                           "UPDATE account SET balance = balance - ? WHERE id = ? "
                                           "AND balance >= ?",
                                           {amount, from, amount})
                                       .AsBool();
              declined = debited && server->AffectedRows().AsInt() == 0;
              if (declined) return false;
              // The rest runs whatever happened to the debit, as a careless caller would write it:
              // nothing of a transaction that broke may take effect on its own.
              const bool credited =
                  server
                      ->Execute("UPDATE account SET balance = balance + ? WHERE id = ?",
                                {amount, to})
                      .AsBool();
              const bool logged =
                  server->Execute("INSERT INTO ledger VALUES (?, ?, ?, ?)", {id, from, to, amount})
                      .AsBool();
              return debited && credited && logged;
            },
            retries);
      };
      if (!with_server(transfer)) {
        std::this_thread::sleep_for(kNoServerPause);
        continue;
      }
      const std::chrono::duration<double, std::milli> took = Clock::now() - started;
      const std::lock_guard lock(mutex);
      transfers_.push_back({id, outcome});
      switch (outcome) {
        case TransactionOutcome::kCommitted:
          ++figures.committed;
          figures.latencies_ms.push_back(took.count());
          break;
        case TransactionOutcome::kRolledBack:
          ++(declined ? figures.declined : figures.rolled_back);
          break;
        case TransactionOutcome::kUnknown:
          ++figures.unknown;
          break;
      }
    }
  };

  const auto read = [&](const std::shared_ptr<TKestrinSrv>& server) {
    // lError tells of the latest error check only: a recovered read leaves it as it was.
    server->lError = false;
    // A locking read: it waits for the transfers that hold the rows and so sees only committed
    // states. A plain consistent read of MariaDB 10.11 has been seen to break the invariant on
    // its own, about once in a few minutes of this load: one transfer's change of one row visible
    // without the rest of it, in a snapshot of a plain C API client with no part of this library
    // in it, while every transfer was a whole BEGIN ... COMMIT in the server's query log.
    const std::shared_ptr<TKestrinQry> sum =
        server->Query("SELECT SUM(balance) FROM account LOCK IN SHARE MODE");
    if (sum && !server->lError.AsBool() && sum->nRecCount.AsInt() == 1) {
      const Value total = sum->FieldGet(1);
      const std::lock_guard lock(mutex);
      ++figures.reads;
      if (!total.IsNumber() || total.AsInt() != kTotal) {
        std::string seen(1, total.Type());
        seen.append(" ").append(total.IsNumber() ? std::to_string(total.AsInt()) : total.Text());
        seen.append(", error found: ").append(std::to_string(server->lError.AsBool()));
        figures.wrong_reads.push_back(seen);
      }
    } else {
      const std::lock_guard lock(mutex);
      ++figures.failed_reads;
    }
    if (sum) sum->End();
  };
  const auto reader = [&] {
    const WithServer with_server = open_();
    while (!stop) {
      if (!with_server(read)) {
        const std::lock_guard lock(mutex);
        ++figures.failed_reads;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  std::vector<std::thread> threads;
  for (int k = 0; k < kWriters; ++k) threads.emplace_back(writer, static_cast<unsigned>(k + 1));
  for (int k = 0; k < kReaders; ++k) threads.emplace_back(reader);
  std::atomic<bool> nemesis_done{false};
  std::thread breaker;
  if (nemesis) {
    breaker = std::thread([&] {
      nemesis(stop);
      nemesis_done = true;
    });
  }
  std::this_thread::sleep_for(duration);
  // A node slow to come back may hold the nemesis beyond the run's time.
  const Clock::time_point latest = Clock::now() + grace;
  while (nemesis && !nemesis_done && Clock::now() < latest)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  if (breaker.joinable()) breaker.join();
  for (std::thread& thread : threads) thread.join();
  return figures;
}

void Bank::Check(BankFigures& figures) const {
  std::map<int, std::int64_t> expected;
  for (int account = 0; account < kAccounts; ++account) expected[account] = kOpeningBalance;
  std::set<std::int64_t> ledger;
  for (const Row& row : admin_("SELECT id, from_id, to_id, amount FROM ledger")) {
    ledger.insert(Number(row.at(0)));
    expected[static_cast<int>(Number(row.at(1)))] -= Number(row.at(3));
    expected[static_cast<int>(Number(row.at(2)))] += Number(row.at(3));
  }
  std::int64_t total = 0;
  for (const Row& row : admin_("SELECT id, balance FROM account ORDER BY id")) {
    const int account = static_cast<int>(Number(row.at(0)));
    total += Number(row.at(1));
    EXPECT_EQ(Number(row.at(1)), expected[account])
        << "account " << account << " differs from its ledger";
  }
  EXPECT_EQ(total, kTotal);

  std::set<std::int64_t> attempted;
  figures.unknown_found_committed = 0;
  for (const Transfer& transfer : transfers_) {
    attempted.insert(transfer.id);
    const bool in_ledger = ledger.count(transfer.id) > 0;
    switch (transfer.outcome) {
      case TransactionOutcome::kCommitted:
        EXPECT_TRUE(in_ledger) << "transfer " << transfer.id << " was reported committed";
        break;
      case TransactionOutcome::kRolledBack:
        EXPECT_FALSE(in_ledger) << "transfer " << transfer.id << " was reported rolled back";
        break;
      case TransactionOutcome::kUnknown:
        figures.unknown_found_committed += in_ledger;
        break;
    }
  }
  for (const std::int64_t id : ledger)
    EXPECT_TRUE(attempted.count(id) > 0) << "ledger row " << id << " of no transfer";
  EXPECT_TRUE(figures.wrong_reads.empty())
      << figures.wrong_reads.size() << " reads saw another total, the first "
      << figures.wrong_reads[0];
}

std::chrono::seconds BankSeconds(std::chrono::seconds fallback) {
  const int seconds = ParseNumber(Environment("KESTRIN_BANK_SECONDS"));
  return seconds > 0 ? std::chrono::seconds(seconds) : fallback;
}

}  // namespace kestrin::testing
