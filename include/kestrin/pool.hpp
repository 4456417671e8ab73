/// @file
/// kestrin::Pool: connected server objects shared by the threads of a program, each lent to
/// one thread at a time through a kestrin::PoolLease.
///
/// Life: a pool is made from one PoolSettings and makes its server objects (NewOnHosts with the
/// settings) when a lease finds none idle, up to max_size. A lease gives its object back when it
/// is destroyed (or on Return); the pool cleans it first. The pool's state is shared by the pool
/// and its leases: a lease may outlive the pool, and its object is then closed when it comes back.
/// Destroying the pool closes the idle objects.
///
/// Threads: a pool is shared between threads; every member of Pool may be called from any thread
/// at once. A leased server object, and the query objects and streams made on it, belong to the
/// thread holding the lease until the lease ends; they must not be used after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/server.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

/// One host of a PoolSettings' list.
struct PoolHost {
  std::string host;      ///< The host name or address.
  unsigned port = 3306;  ///< Its port.
};

/// Everything a pool's server objects are made with; copied by the pool.
struct PoolSettings {
  /// The hosts each server object connects to, in order (see TKestrinSrv::NewOnHosts); at least
  /// one.
  std::vector<PoolHost> hosts;
  std::string user;         ///< The account's user.
  std::string password;     ///< The account's password.
  std::string database;     ///< The database each connection starts in; "" for none.
  unsigned long flags = 0;  ///< Client connection flags.
  /// Seconds, as TKestrinSrv::nConnectTimeout, nReadTimeout and nWriteTimeout (0: the client
  /// library's own limit).
  unsigned connect_timeout = 10;
  unsigned read_timeout = 0;   ///< See connect_timeout.
  unsigned write_timeout = 0;  ///< See connect_timeout.
  /// Statements each connection runs first (TKestrinSrv::SetSessionInit).
  std::vector<std::string> session_init;
  /// The error callback of every server object (TKestrinSrv::bOnError), also told when a lease
  /// finds no free object in time; undefined for the process-wide handler. It runs in the thread
  /// whose object met the error, so it may run in several threads at once.
  Value on_error;
  std::size_t max_size = 8;  ///< Server objects at most, leased and idle together; at least 1.
  /// How long Lease waits for a free object when max_size are leased.
  std::chrono::milliseconds wait_timeout{5000};
  /// An idle object is asked whether its connection still works and its node is usable (one
  /// round trip) before it is lent, when it has been idle at least this long; zero asks every
  /// time. An object used moments ago is lent without the question; a connection that broke
  /// meanwhile is then found by its next statement, as on any server object.
  std::chrono::milliseconds check_idle_after{500};
};

/// The pool's counters at one moment, read together.
struct PoolCounters {
  std::size_t size = 0;        ///< Server objects that exist: idle + in_use (+ being made).
  std::size_t idle = 0;        ///< Objects waiting to be lent.
  std::size_t in_use = 0;      ///< Objects lent out now.
  std::uint64_t leases = 0;    ///< Leases handed out so far.
  std::uint64_t waits = 0;     ///< Leases that had to wait for an object to come free.
  std::uint64_t timeouts = 0;  ///< Leases that found none within wait_timeout (kPoolExhausted).
  /// Objects dropped instead of lent or kept: a lost connection, a node no longer usable, or
  /// cleaning on return that failed.
  std::uint64_t replaced = 0;
};

class PoolState;

/// A server object lent by a Pool: it goes back to the pool when the lease is destroyed or
/// Return is called. Movable, not copyable. An empty lease (Lease found none) holds nothing.
class PoolLease {
 public:
  /// An empty lease.
  PoolLease() = default;
  /// Gives the object back (Return).
  ~PoolLease();
  PoolLease(PoolLease&& other) noexcept;             ///< Takes over `other`'s object.
  PoolLease& operator=(PoolLease&& other) noexcept;  ///< Returns its own object first.
  PoolLease(const PoolLease&) = delete;              ///< One holder per object.
  PoolLease& operator=(const PoolLease&) = delete;   ///< One holder per object.

  /// Whether the lease holds an object.
  explicit operator bool() const { return server_ != nullptr; }
  /// The leased server object; valid (and this thread's alone) until the lease ends. Do not keep
  /// the pointer beyond the lease. REQUIRES: the lease holds an object.
  TKestrinSrv* operator->() const { return server_.get(); }
  /// The leased server object, as for operator->; null for an empty lease.
  const std::shared_ptr<TKestrinSrv>& server() const { return server_; }

  /// Gives the object back now: an open stream on it is closed, an open transaction rolled back,
  /// its registered queries closed, its database, error callback, statement log, lReConnect and
  /// timeouts put back as the pool set them; an object that cannot be cleaned so is dropped.
  /// Session state the holder set on the server (SET SESSION, user variables, SetSessionInit)
  /// stays with the object: keep it in the settings' session_init. The lease is empty
  /// afterwards. Never throws.
  void Return() noexcept;

 private:
  friend class Pool;
  PoolLease(std::shared_ptr<PoolState> pool, std::shared_ptr<TKestrinSrv> server)
      : pool_(std::move(pool)), server_(std::move(server)) {}

  std::shared_ptr<PoolState> pool_;
  std::shared_ptr<TKestrinSrv> server_;
};

/// A thread-safe pool of connected server objects made from one PoolSettings. See the header's
/// opening paragraphs for life and threads.
class Pool {
 public:
  /// A pool with no objects yet (they are made on demand). Throws kestrin::Error when the
  /// settings have no host or max_size is 0.
  explicit Pool(PoolSettings settings);
  /// Closes the idle objects; leased ones are closed when they come back.
  ~Pool();
  Pool(const Pool&) = delete;             ///< One owner of the objects.
  Pool& operator=(const Pool&) = delete;  ///< One owner of the objects.

  /// Lends a server object: an idle one (asked first whether it is still usable when it has been
  /// idle check_idle_after or longer; one that is not is dropped and counted in `replaced`), or
  /// a new one while fewer than max_size exist, or the first to come back within wait_timeout.
  /// Returns an empty lease when no object came free in time, after reporting kPoolExhausted
  /// (to on_error, called with an undefined server, or else to the process-wide handler, as a
  /// server object's error check reports), or when a new object could not connect (its New
  /// reported why). May not return when the handler ends the program or throws.
  PoolLease Lease();

  /// The counters now, read together under the pool's lock.
  PoolCounters Counters() const;

 private:
  std::shared_ptr<PoolState> state_;
};

}  // namespace kestrin
