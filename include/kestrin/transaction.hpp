/// @file
/// kestrin::Transaction: a transaction that ends with its scope.
///
/// Life: the constructor sends BEGIN on the server object, which the guard shares until it is
/// destroyed; Commit() commits. A guard left without a successful Commit() (an early return, an
/// exception, a failed COMMIT) rolls back in its destructor, which never throws. A guard is
/// neither copied nor moved.
///
/// Threads: a guard belongs to the thread of its server object.
#pragma once

#include <memory>

#include "kestrin/server.hpp"

namespace kestrin {

/// A transaction guard: `kestrin::Transaction tx(server);` begins, `tx.Commit()` commits, and
/// leaving the scope in any other way rolls back. A connection lost meanwhile takes the
/// transaction with it; the server object's error check reports that loss.
class Transaction {
 public:
  /// Begins a transaction on `server` (BeginTransaction, so a refused BEGIN is reported through
  /// the server's error check). The guard shares `server` until it is destroyed. A null server
  /// makes a guard that holds no transaction.
  explicit Transaction(std::shared_ptr<TKestrinSrv> server);
  /// Rolls back unless Commit() succeeded; reports nothing and never throws.
  ~Transaction();
  Transaction(const Transaction&) = delete;             ///< Neither copied nor moved.
  Transaction& operator=(const Transaction&) = delete;  ///< Neither copied nor moved.

  /// Commits. Returns true when the server committed; false when no transaction is open (BEGIN
  /// was refused, or Commit already ran) or COMMIT failed, which is reported through the server's
  /// error check and leaves the rollback to the destructor.
  bool Commit();
  /// Whether BEGIN went through and neither a successful Commit() nor the destructor has ended
  /// the transaction.
  bool Active() const { return active_; }

 private:
  std::shared_ptr<TKestrinSrv> server_;
  bool active_ = false;
};

}  // namespace kestrin
