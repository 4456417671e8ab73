// Tested by tests/server/parallel_dump_test.cpp.
#include "server/parallel_restore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kestrin/server.hpp"
#include "kestrin/value.hpp"
#include "server/backup_file.hpp"
#include "server/backup_session.hpp"
#include "server/dump_check.hpp"
#include "server/helper_connections.hpp"

namespace kestrin::backup {
namespace {

constexpr std::chrono::milliseconds kSectionWait{20};
// The part of a line's start that tells its kind.
constexpr std::size_t kLineHead = 64;

// Lines [first, first + count) of the file, from byte `offset` on; `first` counts from 1.
struct LineRun {
  std::uint64_t offset = 0;
  std::size_t first = 1;
  std::size_t count = 0;
  bool object = false;  // a section of a view, routine or event: it waits for every table
};

// Where the sections of the file are: the lines before the first one, the sections, and the
// lines after the last one.
struct DumpMap {
  LineRun before;
  std::vector<LineRun> sections;
  LineRun after;
  std::string failure;
};

bool IsObjectLine(std::string_view start) {
  constexpr std::string_view kObjectStatements[] = {
      "CREATE ALGORITHM=", "CREATE PROCEDURE", "CREATE FUNCTION", "CREATE EVENT",
      "DROP VIEW",         "DROP PROCEDURE",   "DROP FUNCTION",   "DROP EVENT"};
  return std::any_of(std::begin(kObjectStatements), std::end(kObjectStatements),
                     [&](std::string_view keyword) { return start.starts_with(keyword); });
}

// Reads the file once and finds the sections by their BEGIN and END lines.
DumpMap MapDump(const std::string& path) {
  DumpMap map;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    map.failure = path + ": " + std::strerror(errno);
    return map;
  }
  std::string chunk(std::size_t{1} << 20, '\0');
  std::string head;          // the start of the current line
  std::uint64_t offset = 0;  // of the byte after the chunk's bytes read so far
  std::uint64_t line_start = 0;
  std::size_t line = 1;
  std::optional<LineRun> open;  // the section being read
  // Called with `offset` just past the line's end.
  const auto end_line = [&] {
    const std::string_view start = TrimText(head);
    if (!open && start.starts_with(kSectionBegin)) {
      if (map.sections.empty()) map.before.count = line - 1;
      open = LineRun{line_start, line, 0, false};
    }
    if (open) {
      open->object = open->object || IsObjectLine(start);
      if (start.starts_with(kSectionEnd)) {
        open->count = line - open->first + 1;
        map.after.offset = offset;
        map.sections.push_back(*open);
        open.reset();
      }
    }
  };
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      map.failure = path + ": " + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
    while (!bytes.empty()) {
      const std::size_t lf = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, lf);
      if (head.size() < kLineHead) head.append(piece.substr(0, kLineHead - head.size()));
      if (lf == std::string_view::npos) {
        offset += bytes.size();
        break;
      }
      offset += lf + 1;
      bytes.remove_prefix(lf + 1);
      end_line();
      head.clear();
      line_start = offset;
      ++line;
    }
  }
  ::close(fd);
  end_line();  // the last piece, after the last line end
  const LineRun& last = map.sections.empty() ? map.before : map.sections.back();
  const std::size_t first_after = last.first + last.count;
  map.after.first = first_after;
  map.after.count = line + 1 - first_after;
  return map;
}

// One restore in progress.
class ParallelRestore {
 public:
  ParallelRestore(TKestrinSrv& main, const std::string& path, std::size_t steps, bool into_named,
                  const std::atomic<bool>* cancel)
      : main_(main), path_(path), steps_(steps), into_named_(into_named), cancel_(cancel) {}

  ParallelRestoreOutcome Run(std::size_t connections);

 private:
  enum class RunEnd { kDone, kStopped, kRefused };

  bool Stop() const { return abort_.load() || (cancel_ != nullptr && cancel_->load()); }
  // Runs the lines of `run` on `server`; `on_line` is called before each.
  RunEnd RunLines(TKestrinSrv& server, const LineRun& run, const std::function<void()>& on_line);
  // Runs table sections not yet taken on `server` until none is left; false on a failure.
  bool RunSections(TKestrinSrv& server, bool main);
  void Progress();

  TKestrinSrv& main_;
  const std::string& path_;
  std::size_t steps_;
  bool into_named_;
  const std::atomic<bool>* cancel_;
  std::uint64_t failures_before_ = HelperConnections::FailuresFound(main_);
  DumpMap map_;
  std::size_t table_sections_ = 0;
  std::atomic<std::size_t> next_section_ = 0;
  std::atomic<std::size_t> sections_done_ = 0;
  std::atomic<std::size_t> lines_done_ = 0;
  std::atomic<bool> abort_ = false;
  std::atomic<bool> refused_ = false;
  std::mutex mutex_;
  std::condition_variable section_done_;
  std::string table_;         // the latest section started, for the progress; guarded by mutex_
  std::string read_failure_;  // guarded by mutex_
};

void ParallelRestore::Progress() {
  std::string table;
  {
    const std::lock_guard lock(mutex_);
    table = table_;
  }
  if (main_.bOnRestore.IsCallback()) {
    main_.bOnRestore.Call({3, table, steps_, lines_done_.load()});
  }
}

ParallelRestore::RunEnd ParallelRestore::RunLines(TKestrinSrv& server, const LineRun& run,
                                                  const std::function<void()>& on_line) {
  DumpLines dump(path_);
  dump.SkipTo(run.offset);
  std::string table;
  std::string line;
  bool terminated = false;
  for (std::size_t i = 0; i < run.count; ++i) {
    if (Stop()) return RunEnd::kStopped;
    if (!dump.Next(line, terminated)) break;
    ++lines_done_;
    on_line();
    const std::string_view start = TrimText(line);
    if (into_named_ && start.starts_with(kCreateDatabase)) continue;
    if (start.starts_with(kSectionBegin)) {
      const std::lock_guard lock(mutex_);
      const std::string_view rest = start.substr(kSectionBegin.size());
      table_ = rest.starts_with(' ') ? rest.substr(1) : std::string_view();
    }
    const std::string where = path_ + ", line " + std::to_string(run.first + i);
    if (!RunDumpLine(server, line, start, table, where)) return RunEnd::kRefused;
  }
  if (!dump.failure().empty()) {
    const std::lock_guard lock(mutex_);
    if (read_failure_.empty()) read_failure_ = dump.failure();
    return RunEnd::kStopped;
  }
  return RunEnd::kDone;
}

bool ParallelRestore::RunSections(TKestrinSrv& server, bool main) {
  const auto on_line = [this, main] {
    if (main) Progress();
  };
  for (;;) {
    const std::size_t index = next_section_.fetch_add(1);
    if (index >= table_sections_) return true;
    RunEnd end = RunLines(server, map_.sections[index], on_line);
    // Each section is a transaction of its own; UNLOCK TABLES commits it, COMMIT also a
    // section that locked nothing.
    if (end == RunEnd::kDone &&
        !(RunStatement(server, "UNLOCK TABLES") && RunStatement(server, "COMMIT"))) {
      end = RunEnd::kRefused;
    }
    if (end == RunEnd::kRefused) refused_ = true;
    if (end != RunEnd::kDone) abort_ = true;
    ++sections_done_;
    section_done_.notify_all();
    if (end != RunEnd::kDone) return false;
  }
}

ParallelRestoreOutcome ParallelRestore::Run(std::size_t connections) {
  ParallelRestoreOutcome outcome;
  map_ = MapDump(path_);
  if (!map_.failure.empty()) {
    outcome.every_line = false;
    outcome.read_failure = map_.failure;
    return outcome;
  }
  const auto first_object = std::find_if(map_.sections.begin(), map_.sections.end(),
                                         [](const LineRun& run) { return run.object; });
  table_sections_ = static_cast<std::size_t>(first_object - map_.sections.begin());
  const auto progress = [this] { Progress(); };
  const auto finish = [&](RunEnd end) {
    outcome.every_line = end == RunEnd::kDone && !abort_;
    outcome.refused = refused_ || end == RunEnd::kRefused;
    const std::lock_guard lock(mutex_);
    outcome.read_failure = read_failure_;
    return outcome;
  };

  RunEnd end = RunLines(main_, map_.before, progress);
  if (end != RunEnd::kDone) return finish(end);
  {
    // The helpers connect to the database the lines before the sections chose.
    HelperConnections helpers(main_, std::min(connections, table_sections_ + 1) - 1);
    std::deque<SessionChange> settings;
    for (std::size_t i = 0; helpers.ok() && i < helpers.size(); ++i) {
      if (!SetDumpSettings(helpers[i], DumpUse::kReading, settings.emplace_back(helpers[i]))) {
        abort_ = true;
        break;
      }
    }
    if (!helpers.ok()) return finish(RunEnd::kRefused);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; !abort_ && i < helpers.size(); ++i) {
      threads.emplace_back([this, &helper = helpers[i], &helpers] {
        try {
          RunSections(helper, false);
        } catch (const std::exception& error) {
          helpers.RecordFailure(error.what());
        } catch (...) {
          helpers.RecordFailure("unknown exception");
        }
        if (helpers.Failed()) abort_ = true;
        section_done_.notify_all();
      });
    }
    // The main thread takes sections too; then it waits for the others' sections, telling the
    // progress and watching for a cancel meanwhile.
    if (!abort_) RunSections(main_, true);
    while (sections_done_.load() < std::min(next_section_.load(), table_sections_) &&
           !helpers.Failed()) {
      std::unique_lock lock(mutex_);
      section_done_.wait_for(lock, kSectionWait);
      lock.unlock();
      Progress();
    }
    if (cancel_ != nullptr && cancel_->load()) abort_ = true;
    for (std::thread& thread : threads) thread.join();
    if (helpers.Failed()) {
      abort_ = true;
      refused_ = true;
      helpers.ReportFailure(failures_before_);
    }
  }
  if (abort_ || Stop()) return finish(RunEnd::kStopped);
  for (auto run = first_object; run != map_.sections.end(); ++run) {
    end = RunLines(main_, *run, progress);
    if (end != RunEnd::kDone) return finish(end);
  }
  return finish(RunLines(main_, map_.after, progress));
}

}  // namespace

ParallelRestoreOutcome RestoreInParallel(TKestrinSrv& main, const std::string& path,
                                         std::size_t steps, std::size_t connections,
                                         bool into_named, const std::atomic<bool>* cancel) {
  ParallelRestore restore(main, path, steps, into_named, cancel);
  return restore.Run(connections);
}

}  // namespace kestrin::backup
