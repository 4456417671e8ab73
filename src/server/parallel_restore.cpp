// Tested by tests/server/parallel_dump_test.cpp and tests/server/parallel_script_test.cpp.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "kestrin/server.hpp"
#include "kestrin/value.hpp"
#include "server/backup_session.hpp"
#include "server/helper_connections.hpp"
#include "server/parallel_restore_engine.hpp"

namespace kestrin::backup {

void RestoreShared::StartTable(std::string_view table) {
  const std::lock_guard lock(mutex_);
  table_ = table;
}

void RestoreShared::ReadFailed(const std::string& what) {
  {
    const std::lock_guard lock(mutex_);
    if (read_failure_.empty()) read_failure_ = what;
  }
  Abort(false);
}

std::string RestoreShared::read_failure() const {
  const std::lock_guard lock(mutex_);
  return read_failure_;
}

void RestoreShared::Progress() {
  std::string table;
  {
    const std::lock_guard lock(mutex_);
    table = table_;
  }
  if (main_.bOnRestore.IsCallback()) {
    main_.nRestoredRows = static_cast<std::int64_t>(rows_.load());
    main_.bOnRestore.Call({3, table, steps_, steps_done_.load()});
  }
}

namespace {

constexpr std::chrono::milliseconds kSectionWait{20};

// The sections of one restore, taken by its connections one at a time.
class ParallelRestore {
 public:
  ParallelRestore(TKestrinSrv& main, RestoreFormat& format, RestoreShared& shared)
      : main_(main), format_(format), shared_(shared) {}

  ParallelRestoreOutcome Run(std::size_t connections);

 private:
  // Loads sections not yet taken on `server` until none is left or the restore stops.
  void LoadSections(TKestrinSrv& server);
  // Commits what the section ran; UNLOCK TABLES commits a section that locked its table, COMMIT
  // one that did not.
  static bool Commit(TKestrinSrv& server);
  // Opens the helpers in the session the restore reads in; false when that failed (reported).
  bool OpenHelpers(HelperConnections& helpers, std::deque<SessionChange>& settings);
  void StartLoaders(HelperConnections& helpers, std::vector<std::thread>& threads);
  // Waits for the helpers to end, telling the progress meanwhile; the main thread.
  void AwaitSections(const HelperConnections& helpers);
  // Runs the tables' definitions; false when the restore stopped.
  bool DefineTables();
  // Loads the tables; false when the restore stopped.
  bool LoadTables(std::size_t connections);
  // `end`: how the last run on the main connection ended.
  ParallelRestoreOutcome Outcome(RunEnd end) const;

  TKestrinSrv& main_;
  RestoreFormat& format_;
  RestoreShared& shared_;
  std::uint64_t failures_before_ = HelperConnections::FailuresFound(main_);
  std::atomic<std::size_t> next_section_ = 0;
  std::atomic<std::size_t> loaders_running_ = 0;  // helper threads that have not ended yet
  bool main_refused_ = false;                     // the main thread only
  std::mutex mutex_;
  std::condition_variable section_done_;
};

bool ParallelRestore::Commit(TKestrinSrv& server) {
  return RunStatement(server, "UNLOCK TABLES") && RunStatement(server, "COMMIT");
}

void ParallelRestore::LoadSections(TKestrinSrv& server) {
  Loader loader;
  for (;;) {
    const std::size_t index = next_section_.fetch_add(1);
    if (index >= format_.Sections()) return;
    RunEnd end = format_.RunSection(server, loader, index);
    if (end == RunEnd::kDone && !Commit(server)) end = RunEnd::kRefused;
    if (end != RunEnd::kDone) shared_.Abort(end == RunEnd::kRefused);
    if (end == RunEnd::kRefused && &server == &main_) main_refused_ = true;
    section_done_.notify_all();
    if (end != RunEnd::kDone) return;
  }
}

bool ParallelRestore::OpenHelpers(HelperConnections& helpers, std::deque<SessionChange>& settings) {
  for (std::size_t i = 0; helpers.ok() && i < helpers.size(); ++i) {
    if (!SetDumpSettings(helpers[i], DumpUse::kReading, settings.emplace_back(helpers[i]))) {
      return false;
    }
  }
  return helpers.ok();
}

void ParallelRestore::StartLoaders(HelperConnections& helpers, std::vector<std::thread>& threads) {
  for (std::size_t i = 0; !shared_.aborted() && i < helpers.size(); ++i) {
    ++loaders_running_;
    threads.emplace_back([this, &helper = helpers[i], &helpers] {
      try {
        LoadSections(helper);
      } catch (const std::exception& error) {
        helpers.RecordFailure(error.what());
      } catch (...) {
        helpers.RecordFailure("unknown exception");
      }
      if (helpers.Failed()) shared_.Abort(true);
      --loaders_running_;
      section_done_.notify_all();
    });
  }
}

void ParallelRestore::AwaitSections(const HelperConnections& helpers) {
  // Until the helpers end, not only until the sections taken so far are done: a helper may not
  // have taken its first section yet.
  while (loaders_running_.load() > 0 && !helpers.Failed()) {
    std::unique_lock lock(mutex_);
    section_done_.wait_for(lock, kSectionWait);
    lock.unlock();
    shared_.Progress();
  }
  // Each loader looks at the cancel before each statement; the wait ends with theirs.
  if (shared_.Cancelled()) shared_.Abort(false);
}

bool ParallelRestore::DefineTables() {
  if (format_.MainLoads()) {
    RunEnd end = format_.RunDefinitions(main_);
    if (end == RunEnd::kDone && !Commit(main_)) end = RunEnd::kRefused;
    if (end != RunEnd::kDone) shared_.Abort(end == RunEnd::kRefused);
    main_refused_ = end == RunEnd::kRefused;
    return end == RunEnd::kDone;
  }
  HelperConnections definer(main_, 1);
  std::deque<SessionChange> settings;
  RunEnd end = RunEnd::kRefused;
  if (OpenHelpers(definer, settings)) {
    end = format_.RunDefinitions(definer[0]);
    if (end == RunEnd::kDone && !Commit(definer[0])) end = RunEnd::kRefused;
  }
  if (end != RunEnd::kDone || definer.Failed()) {
    shared_.Abort(end == RunEnd::kRefused || definer.Failed());
    definer.ReportFailure(failures_before_);
    return false;
  }
  return true;
}

bool ParallelRestore::LoadTables(std::size_t connections) {
  if (format_.Sections() == 0) return !shared_.Stop();
  const bool main_loads = format_.MainLoads();
  const std::size_t loaders = std::min(connections, format_.Sections());
  // The helpers connect to the database the statements before the sections chose.
  HelperConnections helpers(main_, main_loads ? loaders - 1 : loaders);
  std::deque<SessionChange> settings;
  if (!OpenHelpers(helpers, settings)) {
    shared_.Abort(true);
    return false;
  }
  std::vector<std::thread> threads;
  StartLoaders(helpers, threads);
  if (main_loads && !shared_.aborted()) LoadSections(main_);
  AwaitSections(helpers);
  for (std::thread& thread : threads) thread.join();
  if (helpers.Failed()) {
    shared_.Abort(true);
    helpers.ReportFailure(failures_before_);
  }
  return !shared_.Stop();
}

ParallelRestoreOutcome ParallelRestore::Outcome(RunEnd end) const {
  ParallelRestoreOutcome outcome;
  outcome.every_line = end == RunEnd::kDone && !shared_.Stop();
  outcome.refused = shared_.refused() || end == RunEnd::kRefused;
  outcome.main_refused = main_refused_ || end == RunEnd::kRefused;
  outcome.read_failure = shared_.read_failure();
  outcome.rows = shared_.rows();
  return outcome;
}

ParallelRestoreOutcome ParallelRestore::Run(std::size_t connections) {
  const RunEnd before = format_.RunBefore(main_);
  if (before != RunEnd::kDone) return Outcome(before);
  if (format_.Sections() > 0 && !DefineTables()) return Outcome(RunEnd::kStopped);
  if (!LoadTables(connections)) return Outcome(RunEnd::kStopped);
  return Outcome(format_.RunAfter(main_));
}

}  // namespace

ParallelRestoreOutcome RunParallelRestore(TKestrinSrv& main, RestoreFormat& format,
                                          RestoreShared& shared, std::size_t connections) {
  ParallelRestore restore(main, format, shared);
  return restore.Run(connections);
}

}  // namespace kestrin::backup
