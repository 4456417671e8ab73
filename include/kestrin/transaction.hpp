/// @file
/// kestrin::Transaction: a transaction that ends with its scope, and Transaction::Run, which runs
/// a block of work as one transaction and runs it again when a fault that it may outlive broke it.
///
/// Life: the constructor sends BEGIN on the server object (or, inside a transaction already
/// open, SAVEPOINT), which the guard shares until it is destroyed; Commit() commits. A guard left
/// without a successful Commit() (an early return, an exception, a failed COMMIT) rolls back in
/// its destructor, which never throws. A guard is neither copied nor moved.
///
/// Threads: a guard belongs to the thread of its server object.
#pragma once

#include <functional>
#include <memory>

#include "kestrin/server.hpp"

namespace kestrin {

/// A transaction guard: `kestrin::Transaction tx(server);` begins, `tx.Commit()` commits, and
/// leaving the scope in any other way rolls back.
///
/// A guard made while a transaction is open on the server object (an outer guard, BEGIN of the
/// caller) nests: it sets a savepoint, Commit() releases it (the work joins the outer
/// transaction, which may still roll back) and its end without Commit() rolls back to it, so
/// only the nested work is undone.
///
/// A connection lost meanwhile, or a transaction the server rolled back as a whole (a deadlock,
/// a node without quorum), ends the transaction: the error check reports that once, and every
/// later statement on the server object is refused (kTransactionLost) until the guard ends, so
/// none of the block's later statements can run outside the transaction; Commit() then returns
/// false with the outcome kRolledBack.
class Transaction {
 public:
  /// Begins a transaction on `server` (BeginTransaction, so a refused BEGIN is reported through
  /// the server's error check), or a savepoint inside the transaction open there. The guard
  /// shares `server` until it is destroyed. A null server makes a guard that holds no
  /// transaction.
  explicit Transaction(std::shared_ptr<TKestrinSrv> server);
  /// Rolls back (to the savepoint, for a nested guard) unless Commit() succeeded or its outcome
  /// is unknown; never throws. A ROLLBACK that fails closes the connection (see
  /// TKestrinSrv::RollBack) and is reported; that report is dropped if the error handler throws.
  ~Transaction();
  Transaction(const Transaction&) = delete;             ///< Neither copied nor moved.
  Transaction& operator=(const Transaction&) = delete;  ///< Neither copied nor moved.

  /// Commits (releases the savepoint, for a nested guard). Returns true when the server
  /// committed; false when no transaction is open (BEGIN was refused, Commit already ran), when
  /// the transaction was lost, or when COMMIT failed, which is reported through the server's
  /// error check and leaves the rollback to the destructor. Outcome() tells the cases apart.
  bool Commit();
  /// Whether BEGIN (SAVEPOINT) went through and neither a successful Commit() nor the destructor
  /// has ended the transaction.
  bool Active() const { return active_; }
  /// What Commit() achieved: kCommitted after it returned true, kUnknown when its answer was
  /// lost, kRolledBack otherwise (also before Commit() ran).
  TransactionOutcome Outcome() const { return outcome_; }

  /// Runs `block` inside a guard on `server` and commits when it returns true; when it returns
  /// false or throws, rolls back (an exception goes on to the caller). When the attempt was
  /// rolled back because of a fault that running it again may mend (a deadlock or a cluster's
  /// certification conflict 1213, a lock wait timeout 1205, a node without quorum 1047, a lost
  /// connection before COMMIT, also when COMMIT itself was refused for a conflict), `block` runs
  /// again from the start in a new transaction, up to `nRetries` more times, after a short pause
  /// that grows with each attempt (10 ms doubled up to 1 s). An unknown outcome is never run
  /// again. An attempt that met such a fault is never committed, whatever `block` returned (a
  /// lock wait timeout undoes only the statement that waited). A block run inside a transaction
  /// already open runs once, as a nested guard: such a fault ends the outer transaction too.
  ///
  /// This is the way to write a transaction for a Galera cluster, where any transaction may
  /// lose a certification conflict at COMMIT and any node may go away: `block` must do all of
  /// its work through `server` (so all of it is rolled back together) and must expect to run
  /// more than once, keeping no effects outside the database from an attempt that failed.
  ///
  /// Returns the outcome of the last attempt. The faults are reported through the server's error
  /// check as they happen (a bOnError callback hears of each).
  static TransactionOutcome Run(const std::shared_ptr<TKestrinSrv>& server,
                                const std::function<bool()>& block, int nRetries = 3);

 private:
  std::shared_ptr<TKestrinSrv> server_;
  bool active_ = false;
  int savepoint_ = 0;  // the nested guard's depth; 0 for the outermost
  TransactionOutcome outcome_ = TransactionOutcome::kRolledBack;
};

}  // namespace kestrin
