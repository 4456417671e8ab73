// The bank: accounts holding a fixed total, writers moving random amounts between them in
// transactions (Transaction::Run), each transfer with a ledger row under a key of its own, and
// readers summing the balances, while a nemesis of the caller's breaks things. Afterwards the
// money is all there, each account's balance is what the ledger says, every transfer reported
// committed is in the ledger and none reported rolled back is. Used on the private server and on
// the private cluster.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/server.hpp"
#include "kestrin/transaction.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {

// What one run of the bank did.
struct BankFigures {
  int committed = 0;
  int rolled_back = 0;  // given up after the retries
  int declined = 0;     // rolled back for want of money
  int unknown = 0;
  int unknown_found_committed = 0;  // unknown ones whose ledger row is there (Check fills it)
  int reads = 0;
  int failed_reads = 0;
  std::vector<double> latencies_ms;  // of the committed transfers, retries included
  std::vector<std::string> wrong_reads;

  // Prints the counts and the latency's p50, p99 and maximum as one line, named `phase`.
  void Print(std::ostream& out, std::string_view phase) const;
};

class Bank {
 public:
  static constexpr int kAccounts = 10;
  static constexpr std::int64_t kTotal = 10000;
  static constexpr int kWriters = 8;
  static constexpr int kReaders = 2;

  // Runs the work it is given with a server object on the bank's database, for one transfer or
  // one read; false when it had none to give.
  using WithServer =
      std::function<bool(const std::function<void(const std::shared_ptr<TKestrinSrv>&)>& work)>;

  // `connect` makes a new server object on the bank's database with the error callback it is
  // given; each writer and reader has one of its own, in its thread. `admin` runs one statement
  // in the bank's database over a connection of the test's (for setting up and checking).
  Bank(std::function<std::shared_ptr<TKestrinSrv>(Value bOnError)> connect,
       std::function<Rows(std::string_view)> admin);
  // `with_server` is called by every writer and reader, from their threads at once, for each
  // transfer and read (as a pool's lease); its server objects must let errors pass (see
  // IgnoreErrors).
  Bank(WithServer with_server, std::function<Rows(std::string_view)> admin);

  // An error callback that lets the thread go on: the faults are the point of the bank.
  static Value IgnoreErrors();

  // The accounts and the ledger, the total spread evenly.
  void Create() const;
  // Runs writers and readers for `duration`; `nemesis`, when given, runs in a thread of its own
  // meanwhile and must return once `stop` is set. A nemesis that returns of itself (its faults
  // done) and is still at work after `duration` is given up to `grace` more before the run
  // stops. The writers retry each transfer up to `retries` times.
  BankFigures Run(std::chrono::seconds duration, int retries,
                  const std::function<void(const std::atomic<bool>& stop)>& nemesis = {},
                  std::chrono::seconds grace = std::chrono::seconds(0));
  // Checks the invariants against what the writers were told (gtest failures name the transfer)
  // and counts the unknown transfers found in the ledger into `figures`.
  void Check(BankFigures& figures) const;

 private:
  struct Transfer {
    std::int64_t id;
    TransactionOutcome outcome;
  };

  // Makes the WithServer of one writer or reader, in its thread.
  std::function<WithServer()> open_;
  std::function<Rows(std::string_view)> admin_;
  std::vector<Transfer> transfers_;  // of every run so far
  std::atomic<std::int64_t> next_id_{1};
};

// The seconds a fault test runs under its nemesis: KESTRIN_BANK_SECONDS, else `fallback`.
std::chrono::seconds BankSeconds(std::chrono::seconds fallback);

}  // namespace kestrin::testing
