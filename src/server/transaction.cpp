#include "kestrin/transaction.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

namespace kestrin {

namespace {

// Before attempt `attempt` (1 for the first repetition): 10 ms doubled each time up to 1 s, and
// a random part of it, so that two transactions that met in a deadlock do not meet again.
void PauseBeforeAttempt(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const long limit = std::min(1000L, 10L << std::min(attempt - 1, 7));
  std::uniform_int_distribution<long> milliseconds(limit / 2, limit);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
}

}  // namespace

Transaction::Transaction(std::shared_ptr<TKestrinSrv> server) : server_(std::move(server)) {
  if (!server_) return;
  if (server_->InTransaction().AsBool() && !server_->transaction_lost_) {
    savepoint_ = server_->BeginSavepoint();
    active_ = savepoint_ > 0;
    return;
  }
  server_->retryable_fault_ = false;
  active_ = server_->BeginTransaction().AsBool();
}

Transaction::~Transaction() {
  if (!active_) return;
  try {
    if (savepoint_ > 0) {
      server_->RollBackToSavepoint(savepoint_);
    } else {
      server_->RollBack();
    }
  } catch (...) {
    // A destructor may run while an exception unwinds: nothing may leave it.
  }
}

bool Transaction::Commit() {
  if (!active_) return false;
  if (savepoint_ > 0) {
    if (!server_->ReleaseSavepoint(savepoint_)) return false;
    outcome_ = TransactionOutcome::kCommitted;
  } else {
    server_->CommitOrReport(&outcome_);
  }
  // After an unknown outcome there is nothing left to roll back either.
  if (outcome_ != TransactionOutcome::kRolledBack) active_ = false;
  if (outcome_ == TransactionOutcome::kUnknown) server_->RollBack();
  return outcome_ == TransactionOutcome::kCommitted;
}

TransactionOutcome Transaction::Run(const std::shared_ptr<TKestrinSrv>& server,
                                    const std::function<bool()>& block, int nRetries) {
  for (int attempt = 1;; ++attempt) {
    TransactionOutcome outcome = TransactionOutcome::kRolledBack;
    const bool nested = server && server->InTransaction().AsBool();
    {
      Transaction tx(server);
      // A lock wait timeout undoes only its statement: the attempt is not whole either.
      if (tx.Active() && block() && !server->retryable_fault_) tx.Commit();
      outcome = tx.Outcome();
    }
    const bool retry = outcome == TransactionOutcome::kRolledBack && !nested && server &&
                       server->retryable_fault_ && attempt <= nRetries;
    if (!retry) return outcome;
    PauseBeforeAttempt(attempt);
  }
}

}  // namespace kestrin
