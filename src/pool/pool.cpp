// Pool and PoolLease: server objects lent to one thread at a time, checked before they are lent
// and cleaned when they come back.
#include "kestrin/pool.hpp"

#include <condition_variable>
#include <mutex>

#include "binding/connection.hpp"
#include "binding/stream.hpp"
#include "kestrin/error.hpp"

namespace kestrin {

using Clock = std::chrono::steady_clock;

namespace {

bool Connected(const TKestrinSrv& server) {
  return server.hMysql.AsInt() > 0;
}

// One round trip: the connection answers and its node takes statements.
bool Usable(const TKestrinSrv& server) {
  return Connected(server) && binding::NodeUnusable(server.hMysql).empty();
}

}  // namespace

// What the pool and its leases share; every member after `settings` is guarded by `mutex`.
class PoolState {
 public:
  explicit PoolState(PoolSettings pool_settings) : settings(std::move(pool_settings)) {}

  // A new server object connected with the settings; null when it could not connect (reported).
  std::shared_ptr<TKestrinSrv> Make() const;
  // Puts a returned object back among the idle ones once it is clean; drops it otherwise.
  void GiveBack(std::shared_ptr<TKestrinSrv> server) noexcept;
  // Tells on_error, or else the process-wide handler, that no object came free in time.
  void ReportExhausted() const;

  const PoolSettings settings;

  struct Idle {
    std::shared_ptr<TKestrinSrv> server;
    Clock::time_point since;
  };
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<Idle> idle;  // the one returned last is lent first: its connection is warmest
  PoolCounters counters;   // idle is idle.size(), filled in when read
  bool closed = false;     // the pool is gone: objects that come back are closed

 private:
  // The settings' timeouts on the object, read at its next connection attempt.
  void SetTimeouts(TKestrinSrv& server) const {
    server.nConnectTimeout = static_cast<long long>(settings.connect_timeout);
    server.nReadTimeout = static_cast<long long>(settings.read_timeout);
    server.nWriteTimeout = static_cast<long long>(settings.write_timeout);
  }
  // The leased object as the pool set it, with nothing of the last holder's left on it; false
  // when that cannot be done (the object is then dropped).
  bool Clean(TKestrinSrv& server) const;
};

std::shared_ptr<TKestrinSrv> PoolState::Make() const {
  auto server = std::make_shared<TKestrinSrv>();
  SetTimeouts(*server);
  // Values of this object's own, so that no array is shared with another thread's object.
  Value statements = Value::MakeArray();
  for (const std::string& statement : settings.session_init) statements.Append(statement);
  server->SetSessionInit(statements);
  Value hosts = Value::MakeArray();
  for (const PoolHost& host : settings.hosts)
    hosts.Append(Value{Value(host.host), Value(static_cast<long long>(host.port))});
  const Value database = settings.database.empty() ? Value{} : Value(settings.database);
  server->NewOnHosts(hosts, settings.user, settings.password,
                     static_cast<long long>(settings.flags), database, settings.on_error);
  if (!Connected(*server)) return nullptr;
  return server;
}

bool PoolState::Clean(TKestrinSrv& server) const {
  try {
    // First of all, so that no failure while cleaning reaches the last holder's callback.
    server.bOnError = settings.on_error;
    server.SetStatementLog({});
    server.lReConnect = true;
    SetTimeouts(server);
    if (binding::OpenStreamNumber(server.hMysql) != 0) binding::CloseStream(server.hMysql);
    server.CloseAllQuery();
    if (!Connected(server)) return false;
    // Also a transaction the server or a lost connection ended, which the holder did not end:
    // until it is, the object would refuse the next holder's statements.
    if (server.InTransaction().AsBool() && server.RollBack().AsInt() != 0) return false;
    if (!settings.database.empty() && server.cDBName.Text() != settings.database &&
        !server.SelectDB(settings.database).AsBool())
      return false;
    server.lError = false;
    return Connected(server);
  } catch (...) {
    return false;  // an error handler that throws: the object is not known to be clean
  }
}

void PoolState::GiveBack(std::shared_ptr<TKestrinSrv> server) noexcept {
  const bool clean = Clean(*server);
  {
    const std::lock_guard lock(mutex);
    --counters.in_use;
    if (clean && !closed) {
      idle.push_back({server, Clock::now()});
      server.reset();
    } else {
      --counters.size;
      if (!clean) ++counters.replaced;
    }
  }
  returned.notify_one();
  if (server) {
    try {
      server->End();
    } catch (...) {
    }
  }
}

void PoolState::ReportExhausted() const {
  const std::string text = "no pooled connection came free within " +
                           std::to_string(settings.wait_timeout.count()) + " ms (" +
                           std::to_string(settings.max_size) + " lent out)";
  const auto code = static_cast<long long>(InternalError::kPoolExhausted);
  if (settings.on_error.IsCallback()) {
    settings.on_error.Call({Value{}, code, true, text});
    return;
  }
  ErrorRecord record;
  record.SUBSYSTEM = "TKESTRIN";
  record.SUBCODE = code;
  record.DESCRIPTION = "Internal Error " + text;
  RaiseError(record);
}

Pool::Pool(PoolSettings settings) {
  if (settings.hosts.empty()) throw Error("Pool: the settings name no host");
  if (settings.max_size == 0) throw Error("Pool: max_size must be at least 1");
  state_ = std::make_shared<PoolState>(std::move(settings));
}

Pool::~Pool() {
  std::vector<PoolState::Idle> idle;
  {
    const std::lock_guard lock(state_->mutex);
    state_->closed = true;
    idle.swap(state_->idle);
    state_->counters.size -= idle.size();
  }
  for (const PoolState::Idle& entry : idle) {
    try {
      entry.server->End();
    } catch (...) {
    }
  }
}

PoolLease Pool::Lease() {
  PoolState& state = *state_;
  std::unique_lock lock(state.mutex);
  const Clock::time_point deadline = Clock::now() + state.settings.wait_timeout;
  bool waited = false;
  for (;;) {
    if (!state.idle.empty()) {
      PoolState::Idle entry = std::move(state.idle.back());
      state.idle.pop_back();
      ++state.counters.in_use;
      lock.unlock();
      const bool fresh = Clock::now() - entry.since < state.settings.check_idle_after;
      if (fresh || Usable(*entry.server)) {
        lock.lock();
        ++state.counters.leases;
        return {state_, std::move(entry.server)};
      }
      entry.server->End();
      lock.lock();
      --state.counters.in_use;
      --state.counters.size;
      ++state.counters.replaced;
      continue;  // the next idle one, or a new one in its place
    }
    if (state.counters.size < state.settings.max_size) {
      ++state.counters.size;
      ++state.counters.in_use;
      lock.unlock();
      std::shared_ptr<TKestrinSrv> server;
      try {
        server = state.Make();
      } catch (...) {
        const std::lock_guard relock(state.mutex);
        --state.counters.size;
        --state.counters.in_use;
        state.returned.notify_one();
        throw;
      }
      lock.lock();
      if (!server) {
        --state.counters.size;
        --state.counters.in_use;
        state.returned.notify_one();  // the place is free again for a waiting lease
        return {};
      }
      ++state.counters.leases;
      return {state_, std::move(server)};
    }
    if (!waited) {
      waited = true;
      ++state.counters.waits;
    }
    if (state.returned.wait_until(lock, deadline) == std::cv_status::timeout &&
        state.idle.empty() && state.counters.size >= state.settings.max_size) {
      ++state.counters.timeouts;
      lock.unlock();
      state.ReportExhausted();
      return {};
    }
  }
}

PoolCounters Pool::Counters() const {
  const std::lock_guard lock(state_->mutex);
  PoolCounters counters = state_->counters;
  counters.idle = state_->idle.size();
  return counters;
}

PoolLease::~PoolLease() {
  Return();
}

PoolLease::PoolLease(PoolLease&& other) noexcept
    : pool_(std::move(other.pool_)), server_(std::move(other.server_)) {}

PoolLease& PoolLease::operator=(PoolLease&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::move(other.pool_);
    server_ = std::move(other.server_);
  }
  return *this;
}

void PoolLease::Return() noexcept {
  if (!server_) return;
  pool_->GiveBack(std::move(server_));
  server_.reset();
  pool_.reset();
}

}  // namespace kestrin
