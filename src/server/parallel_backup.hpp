// The reading of a backup over several connections that share one snapshot.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/backup_file.hpp"
#include "server/backup_rows.hpp"
#include "server/backup_session.hpp"
#include "server/helper_connections.hpp"

namespace kestrin {
class TKestrinSrv;
}

namespace kestrin::backup {

// The tables' rows read in parts, each part by whichever connection is free, into a temporary
// file of its own beside the dump; a thread of its own, the joiner, joins the parts of each table
// into the dump in table order while the connections read on. Memory per connection is one
// streamed row, one INSERT line and one file buffer, whatever the tables' sizes. The helpers' and
// the joiner's threads run only inside this object: every callback and error report happens on
// the main thread.
class ParallelReading {
 public:
  // For `connections` connections in all (the main one included), its parts beside `target`.
  // `cancel` may be null.
  ParallelReading(TKestrinSrv& main, std::size_t connections, std::string target,
                  const std::atomic<bool>* cancel);
  // Stops the helpers and waits for them, closes their connections, removes the parts.
  ~ParallelReading();
  ParallelReading(const ParallelReading&) = delete;
  ParallelReading& operator=(const ParallelReading&) = delete;

  // Opens the helpers in the session of the dump's format (`portable`) and the shared snapshot
  // (the main connection's is ended by `view`), and plans the parts of `tables`, read with the
  // caller's row condition `where` ("" for every row). False on a failure (reported).
  bool Open(const std::vector<TableFacts>& tables, bool portable, const std::string& where,
            SessionChange& view);
  // The header's comment line: the binary log and GTID position of the snapshot and how long
  // writers were held.
  const std::string& SnapshotComment() const { return snapshot_comment_; }
  // Writes the data block of table `index` of the list given to Open, as DumpTableData does,
  // reading parts of any table on the main connection while it waits. `reading` gives the
  // progress step and callback, the main thread's stop condition and the format; the helpers
  // start reading at the first call, in its format. False when stopped or on a failure (reported
  // once).
  bool DumpTable(std::size_t index, const TableReading& reading, DumpFile& file);

 private:
  struct Part {
    std::size_t table = 0;
    std::string range;
    std::unique_ptr<DumpFile> file;
    std::uint64_t rows = 0;
    bool done = false;  // guarded by mutex_
    bool ok = false;    // guarded by mutex_
  };
  struct TableParts {
    std::string name;
    std::size_t first = 0;  // its parts are parts_[first, first + count)
    std::size_t count = 0;
    std::atomic<std::uint64_t> rows = 0;  // read so far by every connection
    // A name the server did not list: read by the main connection alone, so that it fails
    // there, as with one connection.
    bool unknown = false;
    // Learned by the main connection for a table split into parts, before the helpers start;
    // read only afterwards. A table read whole learns it on the connection that reads it.
    std::optional<TableShape> shape;
  };

  // The joining of the parts of the table being written into the dump.
  struct Joining {
    TableParts& table;
    DumpFile& file;
    std::size_t next = 0;    // the first part not joined yet; guarded by mutex_
    std::uint64_t rows = 0;  // rows joined so far; guarded by mutex_
    bool busy = false;       // a thread is joining, and owns the dump; guarded by mutex_
  };

  bool OpenSnapshot(SessionChange& view);
  bool PlanParts(const std::vector<TableFacts>& tables);
  // The key ranges table `facts` is read in (one empty range for the whole table), and the shape
  // of `table` when it is split.
  std::vector<std::string> RangesOf(const TableFacts& facts, TableParts& table);
  void HelperLoop(TKestrinSrv& helper);
  // Reads the next part not yet taken on `server`; false when none is left or the part failed.
  bool ReadNextPart(TKestrinSrv& server, const std::function<bool()>& stop,
                    const std::function<void()>& progress);
  // Starts the helpers' threads, reading with the longest statement of `reading`.
  void StartHelpers(const TableReading& reading);
  // Joins into the dump the parts of the table being written that are read, in order, up to
  // the first that is not.
  void JoinReadParts();
  // Whether the next part of the table being written is read and no thread joins; with mutex_
  // held.
  bool NextPartJoinable() const;
  // The joiner's thread: joins parts as they are read until the reading ends. The readers never
  // wait for a copy.
  void JoinerLoop();
  // The loop of JoinReadParts, with `lock` held between the parts; the dump's failure stops it.
  void JoinWhileRead(Joining& joining, std::unique_lock<std::mutex>& lock);
  // Whether every part of the table is joined, or the reading stopped.
  bool JoinedOrStopped(const Joining& joining);
  // Waits for the thread joining, if any; from then on no part is joined. Again: nothing.
  void EndJoining();
  // Reports why the reading stopped, when a helper failed or a part's file did.
  void ReportStop();

  TKestrinSrv& main_;
  std::size_t connections_;
  std::string target_;
  const std::atomic<bool>* cancel_;
  std::uint64_t failures_before_ = 0;
  std::optional<HelperConnections> helpers_;
  std::deque<SessionChange> helper_settings_;
  std::string snapshot_comment_;
  bool portable_ = false;
  std::size_t max_statement_ = kMaxInsertLine;
  std::string where_;  // the caller's row condition, for every part

  std::deque<TableParts> tables_;
  std::deque<Part> parts_;
  std::atomic<std::size_t> next_part_ = 0;
  std::atomic<bool> abort_ = false;
  std::mutex mutex_;
  std::condition_variable part_done_;
  std::string file_failure_;    // guarded by mutex_
  Joining* joining_ = nullptr;  // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace kestrin::backup
