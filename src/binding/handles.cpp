// Tested by tests/binding/connection_test.cpp (the Handles cases) and results_test.cpp.
#include "binding/handles.hpp"

#include <unordered_map>

namespace kestrin::binding {

namespace {

// Live objects by handle. Handles count up from 1 and are never reused. The last lookup is
// remembered: the hot paths ask for the same handle row after row.
template <typename Entry>
class HandleTable {
 public:
  Entry* Find(std::int64_t handle) {
    if (handle == last_handle_) return last_entry_;
    auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    last_handle_ = handle;
    last_entry_ = &found->second;
    return last_entry_;
  }

  std::int64_t Add(Entry entry) {
    const std::int64_t handle = next_handle_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }

  void Release(std::int64_t handle) {
    if (handle == last_handle_) Forget();
    entries_.erase(handle);
  }

  void Clear() {
    Forget();
    entries_.clear();
  }

  const std::unordered_map<std::int64_t, Entry>& entries() const { return entries_; }

 private:
  void Forget() {
    last_handle_ = 0;
    last_entry_ = nullptr;
  }

  std::unordered_map<std::int64_t, Entry> entries_;
  std::int64_t next_handle_ = 1;
  std::int64_t last_handle_ = 0;  // 0 is never live, so the empty cache answers "none"
  Entry* last_entry_ = nullptr;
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
    MYSQL_ROW_OFFSET offset = mysql_row_tell(result);
    if (!mysql_fetch_row(result)) break;
    row_offsets_.push_back(offset);
  }
  indexed_ = true;
}

void StoredResult::Seek(std::int64_t row) {
  MYSQL_RES* result = result_.get();
  const MYSQL_ROW_OFFSET here = mysql_row_tell(result);
  if (last_offset_ != nullptr && here != nullptr &&
      ((row == last_row_ && here == last_offset_) ||
       (row == last_row_ + 1 && here == last_offset_->next))) {
    last_row_ = row;
    last_offset_ = here;
    return;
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

std::int64_t HandleNumber(const Value& handle) {
  if (!handle.IsNumber()) return 0;
  const std::int64_t number = handle.AsInt();
  return number > 0 ? number : 0;
}

LiveConnection* FindConnection(std::int64_t handle) {
  return tables().connections.Find(handle);
}

LiveConnection* FindIdleConnection(const Value& handle) {
  LiveConnection* connection = FindConnection(HandleNumber(handle));
  if (connection && connection->stream) {
    connection->refused = true;
    return nullptr;
  }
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
  return tables().connections.entries().size();
}

std::size_t LiveEmbeddedConnectionCount() {
  std::size_t count = 0;
  for (const auto& [handle, connection] : tables().connections.entries())
    if (connection.embedded) ++count;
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
