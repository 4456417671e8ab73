#include "kestrin/transaction.hpp"

#include <utility>

namespace kestrin {

Transaction::Transaction(std::shared_ptr<TKestrinSrv> server) : server_(std::move(server)) {
  active_ = server_ && server_->BeginTransaction().AsBool();
}

Transaction::~Transaction() {
  if (!active_) return;
  try {
    server_->RollBack();
  } catch (...) {
    // A destructor may run while an exception unwinds: nothing may leave it.
  }
}

bool Transaction::Commit() {
  if (!active_) return false;
  if (!server_->CommitOrReport()) return false;
  active_ = false;
  return true;
}

}  // namespace kestrin
