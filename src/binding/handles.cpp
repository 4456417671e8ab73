// Tested by tests/binding/connection_test.cpp (the Handles cases) and results_test.cpp.
#include "binding/handles.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "binding/library.hpp"

namespace kestrin::binding {

namespace {

// Live objects by handle. Handles count up from 1 and are never reused. Server objects in
// several threads share the table, so it is locked; the entries themselves belong to the one
// thread that uses their handle at a time. Each thread remembers its last lookup, since the hot
// paths ask for the same handle row after row; any release anywhere forgets it, so a
// remembered entry is always still live.
template <typename Entry>
class HandleTable {
 public:
  Entry* Find(std::int64_t handle) {
    LastLookup& last = last_lookup();
    if (handle == last.handle && last.releases == releases_.load(std::memory_order_acquire))
      return last.entry;
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    last = {handle, &found->second, releases_.load(std::memory_order_relaxed)};
    return last.entry;
  }

  std::int64_t Add(Entry entry) {
    const std::lock_guard lock(mutex_);
    const std::int64_t handle = next_handle_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }

  void Release(std::int64_t handle) {
    // Taken out under the lock, destroyed outside it: closing a connection waits for the network.
    std::optional<Entry> leaving;
    {
      const std::lock_guard lock(mutex_);
      auto found = entries_.find(handle);
      if (found == entries_.end()) return;
      releases_.fetch_add(1, std::memory_order_acq_rel);
      leaving.emplace(std::move(found->second));
      entries_.erase(found);
    }
  }

  void Clear() {
    std::unordered_map<std::int64_t, Entry> leaving;
    {
      const std::lock_guard lock(mutex_);
      releases_.fetch_add(1, std::memory_order_acq_rel);
      leaving.swap(entries_);
    }
  }

  // Calls `visit` with each live entry, under the lock.
  template <typename Visit>
  void ForEach(Visit visit) const {
    const std::lock_guard lock(mutex_);
    for (const auto& [handle, entry] : entries_) visit(entry);
  }

 private:
  struct LastLookup {
    std::int64_t handle = 0;  // 0 is never live, so the empty entry answers "none"
    Entry* entry = nullptr;
    std::uint64_t releases = 0;
  };
  static LastLookup& last_lookup() {
    thread_local LastLookup last;
    return last;
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::int64_t next_handle_ = 1;
  std::atomic<std::uint64_t> releases_{0};
};

// Results go before connections at exit: a result may belong to one of the connections.
struct Tables {
  HandleTable<LiveConnection> connections;
  HandleTable<StoredResult> results;

  ~Tables() { results.Clear(); }
};

Tables& tables() {
  static Tables instance;
  return instance;
}

}  // namespace

void StoredResult::BuildRowIndex() {
  MYSQL_RES* result = result_.get();
  row_offsets_.reserve(row_count());
  mysql_data_seek(result, 0);
  for (;;) {
    // Taken before the fetch, because fetching moves the cursor on to the next row.
    MYSQL_ROW_OFFSET offset = mysql_row_tell(result);
    if (!mysql_fetch_row(result)) break;
    row_offsets_.push_back(offset);
  }
  indexed_ = true;
}

void StoredResult::Seek(std::int64_t row) {
  MYSQL_RES* result = result_.get();
  const MYSQL_ROW_OFFSET here = mysql_row_tell(result);
  if (last_offset_ != nullptr) {
    // The row last sought again (a walk's move past the end stays on the last row): its offset
    // is known, though the cursor has moved past it.
    if (row == last_row_) {
      if (here != last_offset_) mysql_row_seek(result, last_offset_);
      return;
    }
    if (row == last_row_ + 1 && here != nullptr && here == last_offset_->next) {
      last_row_ = row;
      last_offset_ = here;
      return;
    }
  }
  if (row == 0) {
    mysql_data_seek(result, 0);  // the client library's seek to the first row walks no row
  } else {
    if (!indexed_) BuildRowIndex();
    const bool exists = row > 0 && static_cast<std::uint64_t>(row) < row_offsets_.size();
    mysql_row_seek(result, exists ? row_offsets_[row] : nullptr);
  }
  last_offset_ = mysql_row_tell(result);
  last_row_ = last_offset_ != nullptr ? row : -1;
}

const unsigned long* StoredResult::FetchedLengths(std::int64_t row) const {
  if (row != last_row_ || last_offset_ == nullptr) return nullptr;
  MYSQL_RES* result = result_.get();
  // A seek to the row after it leaves the cursor there too, but no current row: the client
  // library then gives no lengths.
  if (mysql_row_tell(result) != last_offset_->next) return nullptr;
  return mysql_fetch_lengths(result);
}

std::int64_t HandleNumber(const Value& handle) {
  if (!handle.IsNumber()) return 0;
  const std::int64_t number = handle.AsInt();
  return number > 0 ? number : 0;
}

LiveConnection* FindConnection(std::int64_t handle) {
  RegisterThread();  // a connection made in another thread may be used in this one
  return tables().connections.Find(handle);
}

LiveConnection* FindIdleConnection(const Value& handle) {
  LiveConnection* connection = FindConnection(HandleNumber(handle));
  if (!connection) return nullptr;
  if (connection->Streaming()) {
    connection->refused = true;
    return nullptr;
  }
  // This call makes the connection's error its own; statements closed while a stream was open
  // are closed before it.
  connection->kept_error = 0;
  connection->statements_to_close.clear();
  return connection;
}
StoredResult* FindResult(std::int64_t handle) {
  return tables().results.Find(handle);
}

Value AddConnection(LiveConnection connection) {
  return Value(static_cast<long long>(tables().connections.Add(std::move(connection))));
}

unsigned BytesPerCharacter(MYSQL* mysql) {
  MY_CHARSET_INFO charset{};
  mysql_get_character_set_info(mysql, &charset);
  return charset.mbmaxlen > 0 ? charset.mbmaxlen : 1;
}

Value AddResult(ResultOwner result, MYSQL* made_on) {
  return Value(static_cast<long long>(
      tables().results.Add(StoredResult(std::move(result), BytesPerCharacter(made_on)))));
}

void ReleaseConnection(std::int64_t handle) {
  tables().connections.Release(handle);
}
void ReleaseResult(std::int64_t handle) {
  tables().results.Release(handle);
}

std::size_t LiveConnectionCount() {
  std::size_t count = 0;
  tables().connections.ForEach([&](const LiveConnection&) { ++count; });
  return count;
}

std::size_t LiveEmbeddedConnectionCount() {
  std::size_t count = 0;
  tables().connections.ForEach([&](const LiveConnection& connection) {
    if (connection.embedded) ++count;
  });
  return count;
}

void PrepareHandleTables() {
  tables();
}

void ReleaseAllHandles() {
  tables().results.Clear();
  tables().connections.Clear();
}

}  // namespace kestrin::binding
