// The part of a restore over several connections that every dump format shares: the extra
// connections and their threads, the stop on the first failure, and the progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "server/parallel_restore.hpp"

namespace kestrin {

class TKestrinSrv;

namespace backup {

// How a run of statements ended.
enum class RunEnd { kDone, kStopped, kRefused };

// What the connections of one restore share; any thread but where noted.
class RestoreShared {
 public:
  RestoreShared(TKestrinSrv& main, std::size_t steps, const std::atomic<bool>* cancel)
      : main_(main), steps_(steps), cancel_(cancel) {}

  // Whether the restore stops: cancelled, or failed on some connection.
  bool Stop() const { return abort_.load() || Cancelled(); }
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }
  // Stops every connection; `refused`: a statement failed (reported).
  void Abort(bool refused) {
    refused_ = refused_.load() || refused;
    abort_ = true;
  }
  bool aborted() const { return abort_.load(); }
  bool refused() const { return refused_.load(); }
  // One more step (line or statement) begun.
  void Step() { ++steps_done_; }
  void Inserted(std::uint64_t rows) { rows_ += rows; }
  // The table being loaded, for the progress.
  void StartTable(std::string_view table);
  // Keeps the first failure to read the file and stops every connection.
  void ReadFailed(const std::string& what);
  std::string read_failure() const;
  std::uint64_t rows() const { return rows_.load(); }
  // Tells the main object's bOnRestore how far the restore is; the main thread only.
  void Progress();

 private:
  TKestrinSrv& main_;
  std::size_t steps_;
  const std::atomic<bool>* cancel_;
  std::atomic<std::size_t> steps_done_ = 0;
  std::atomic<std::uint64_t> rows_ = 0;
  std::atomic<bool> abort_ = false;
  std::atomic<bool> refused_ = false;
  mutable std::mutex mutex_;
  std::string table_;         // guarded by mutex_
  std::string read_failure_;  // guarded by mutex_
};

// What a connection that loads tables has done on its session before the section it is given.
struct Loader {
  std::size_t settings_run = 0;  // of the script's session settings, those run on it
  // unique_checks turned on for a piece of a script's table, and whether it was on before.
  bool unique_checks_on = false;
  bool unique_checks_were_on = true;
};

// A dump format as a restore over several connections runs it: statements before the tables on
// the main connection, then every table's definition on one connection, in order (a table
// locked for its rows must not meet a table made meanwhile that refers to it by a foreign
// key), the tables' rows on any connection, and the rest on the main connection.
class RestoreFormat {
 public:
  virtual ~RestoreFormat() = default;
  virtual RunEnd RunBefore(TKestrinSrv& main) = 0;
  // Runs the definitions of every section's table on `server`, in the dump's order.
  virtual RunEnd RunDefinitions(TKestrinSrv& server) = 0;
  virtual std::size_t Sections() const = 0;
  // Whether the main connection defines and loads tables too; else its session must follow the
  // dump's order for the statements after the tables, and it waits while the others work.
  virtual bool MainLoads() const = 0;
  // Runs the rows of section `index` on `server`, an uncommitted transaction afterwards.
  virtual RunEnd RunSection(TKestrinSrv& server, Loader& loader, std::size_t index) = 0;
  virtual RunEnd RunAfter(TKestrinSrv& main) = 0;
};

// Runs `format` with `connections` connections loading its sections (the main one among them
// when it loads; else one more connection defines the tables); each section is committed after
// its last statement. The first failure stops
// every connection and is reported once (a helper's as kHelperFailed).
ParallelRestoreOutcome RunParallelRestore(TKestrinSrv& main, RestoreFormat& format,
                                          RestoreShared& shared, std::size_t connections);

}  // namespace backup
}  // namespace kestrin
