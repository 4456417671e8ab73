// Tested by tests/server/parallel_dump_test.cpp.
#include "server/parallel_backup.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <utility>

#include "kestrin/server.hpp"
#include "sql/identifier.hpp"

namespace kestrin::backup {
namespace {

// A table with fewer estimated rows is read whole by one connection: splitting it would cost
// more statements than it saves. Above it, the same number of parts of about kRowsPerPart rows
// for each connection, at most kPartsPerConnection: parts smaller than a connection's share are
// joined into the dump while the later ones are read, and the connections, taking equal parts,
// end at about the same time.
constexpr std::uint64_t kSplitRows = 200'000;
constexpr std::uint64_t kRowsPerPart = 100'000;
constexpr std::uint64_t kPartsPerConnection = 4;
// How long the main thread waits for a part before it looks at the cancel flag and the
// progress again.
constexpr std::chrono::milliseconds kPartWait{20};

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

std::optional<std::int64_t> Integer(const std::string& text) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return number;
}

// The first cell of the only row, "" when there is none.
std::string Single(const std::optional<Rows>& rows, std::size_t column = 0) {
  if (!rows || rows->size() != 1 || rows->front().size() <= column) return "";
  return rows->front()[column];
}

}  // namespace

ParallelReading::ParallelReading(TKestrinSrv& main, std::size_t connections, std::string target,
                                 const std::atomic<bool>* cancel)
    : main_(main), connections_(connections), target_(std::move(target)), cancel_(cancel) {}

ParallelReading::~ParallelReading() {
  {
    const std::lock_guard lock(mutex_);  // the joiner waits for it under the lock
    abort_ = true;
  }
  part_done_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ParallelReading::Open(const std::vector<TableFacts>& tables, bool portable,
                           const std::string& where, SessionChange& view) {
  portable_ = portable;
  where_ = where;
  failures_before_ = HelperConnections::FailuresFound(main_);
  helpers_.emplace(main_, connections_ - 1);
  if (!helpers_->ok()) return false;
  for (std::size_t i = 0; i < helpers_->size(); ++i) {
    if (!SetDumpSettings((*helpers_)[i], portable ? DumpUse::kWritingPortable : DumpUse::kWriting,
                         helper_settings_.emplace_back((*helpers_)[i]))) {
      helpers_->ReportFailure(failures_before_);
      return false;
    }
  }
  return OpenSnapshot(view) && PlanParts(tables);
}

bool ParallelReading::OpenSnapshot(SessionChange& view) {
  constexpr std::string_view kIsolation = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
  constexpr std::string_view kSnapshot = "START TRANSACTION WITH CONSISTENT SNAPSHOT";
  // Writers wait from the lock on until every connection has its snapshot: all of them then see
  // the same committed transactions.
  SessionChange lock(main_);
  const auto held_from = std::chrono::steady_clock::now();
  if (!lock.Make("FLUSH TABLES WITH READ LOCK", "UNLOCK TABLES")) return false;
  if (!RunStatement(main_, kIsolation) || !view.Make(kSnapshot, "COMMIT")) return false;
  for (std::size_t i = 0; i < helpers_->size(); ++i) {
    TKestrinSrv& helper = (*helpers_)[i];
    if (!RunStatement(helper, kIsolation) || !RunStatement(helper, kSnapshot)) {
      helpers_->ReportFailure(failures_before_);
      return false;
    }
  }
  // The snapshot's binary log position, which the server keeps for the snapshot itself; the GTID
  // position is the server's, unchanged while the lock holds.
  const std::optional<Rows> log =
      Select(main_,
             "SELECT (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
             "VARIABLE_NAME = 'BINLOG_SNAPSHOT_FILE'), (SELECT VARIABLE_VALUE FROM "
             "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = "
             "'BINLOG_SNAPSHOT_POSITION'), @@GLOBAL.gtid_binlog_pos");
  if (!log || !lock.Undo()) return false;
  const auto held = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - held_from);
  const std::string file = Single(log, 0);
  const std::string gtid = Single(log, 2);
  snapshot_comment_ =
      "-- Snapshot: binary log " +
      (file.empty() || file == "NULL" ? std::string("off") : file + " position " + Single(log, 1)) +
      ", GTID position " + (gtid.empty() || gtid == "NULL" ? std::string("none") : gtid) +
      ", writers held " + std::to_string(held.count() / 1000) + "." +
      std::to_string(held.count() % 1000 / 100) + " ms";
  return true;
}

std::vector<std::string> ParallelReading::RangesOf(const TableFacts& facts, TableParts& table) {
  const std::uint64_t share = connections_ * kRowsPerPart;
  std::uint64_t parts =
      connections_ *
      std::clamp<std::uint64_t>((facts.estimated_rows + share - 1) / share, 1, kPartsPerConnection);
  if (facts.view || facts.estimated_rows < kSplitRows || parts < 2) return {""};
  TableReading reading;
  reading.portable = portable_;
  reading.where = where_;
  table.shape = LearnTableShape(main_, facts.name, reading);
  if (!table.shape || table.shape->range_column.empty()) return {""};
  const std::string name = SqlName(table.shape->range_column);
  const std::optional<Rows> bounds =
      Select(main_, "SELECT MIN(" + name + "), MAX(" + name + ") FROM " + SqlName(facts.name));
  const std::optional<std::int64_t> low = Integer(Single(bounds, 0));
  const std::optional<std::int64_t> high = Integer(Single(bounds, 1));
  if (!low || !high || *high <= *low) return {""};  // beyond a signed 64-bit integer, or one value
  // No more parts than the column has values between its ends.
  const __int128 values = static_cast<__int128>(*high) - *low + 1;
  if (values < static_cast<__int128>(parts)) parts = static_cast<std::uint64_t>(values);
  const __int128 width = (values - 1) / parts + 1;
  // The start of range `i`, never past the highest value, so that it fits the column's type.
  const auto start = [&](std::uint64_t i) {
    return std::to_string(static_cast<std::int64_t>(
        std::min<__int128>(*low + width * static_cast<__int128>(i), *high)));
  };
  std::vector<std::string> ranges;
  for (std::uint64_t i = 0; i < parts; ++i) {
    std::string& range = ranges.emplace_back();
    if (i > 0) range.append(name).append(" >= ").append(start(i));
    if (i > 0 && i + 1 < parts) range.append(" AND ");
    if (i + 1 < parts) range.append(name).append(" < ").append(start(i + 1));
  }
  return ranges;
}

bool ParallelReading::PlanParts(const std::vector<TableFacts>& tables) {
  const std::uint64_t failures = HelperConnections::FailuresFound(main_);
  for (const TableFacts& facts : tables) {
    TableParts& table = tables_.emplace_back();
    table.name = facts.name;
    table.first = parts_.size();
    table.unknown = !facts.known;
    if (facts.view || table.unknown) continue;
    for (std::string& range : RangesOf(facts, table)) {
      Part& part = parts_.emplace_back();
      part.table = tables_.size() - 1;
      part.range = std::move(range);
    }
    table.count = parts_.size() - table.first;
  }
  return HelperConnections::FailuresFound(main_) == failures;
}

void ParallelReading::HelperLoop(TKestrinSrv& helper) {
  const auto stop = [this] { return abort_.load() || Cancelled(cancel_); };
  try {
    while (ReadNextPart(helper, stop, [] {})) {
    }
  } catch (const std::exception& error) {
    helpers_->RecordFailure(error.what());
  } catch (...) {
    helpers_->RecordFailure("unknown exception");
  }
  abort_ = abort_ || helpers_->Failed();
  part_done_.notify_all();
}

bool ParallelReading::ReadNextPart(TKestrinSrv& server, const std::function<bool()>& stop,
                                   const std::function<void()>& progress) {
  const std::size_t index = next_part_.fetch_add(1);
  if (index >= parts_.size() || stop()) return false;
  Part& part = parts_[index];
  TableParts& table = tables_[part.table];
  part.file = std::make_unique<DumpFile>(target_, true);
  std::uint64_t counted = 0;
  TableReading reading;
  reading.batch_rows = 1'000;
  reading.batch_done = [&](std::uint64_t done) {
    table.rows += done - counted;
    counted = done;
    progress();
  };
  reading.stop = [&] { return stop() || !part.file->ok(); };
  reading.range = part.range;
  reading.part = true;
  reading.portable = portable_;
  reading.max_statement = max_statement_;
  reading.where = where_;
  bool ok = part.file->ok() &&
            (table.shape ? DumpTableRows(server, table.name, *table.shape, reading, *part.file)
                         : DumpTableData(server, table.name, reading, *part.file));
  part.file->Park();
  ok = ok && part.file->ok();
  {
    const std::lock_guard lock(mutex_);
    part.rows = counted;
    part.done = true;
    part.ok = ok;
    if (!part.file->ok() && file_failure_.empty()) file_failure_ = part.file->failure();
  }
  part_done_.notify_all();
  if (!ok) abort_ = true;
  return ok;
}

bool ParallelReading::NextPartJoinable() const {
  if (joining_ == nullptr || joining_->busy) return false;
  const std::size_t next = joining_->next;
  return next < joining_->table.first + joining_->table.count && parts_[next].done &&
         parts_[next].ok;
}

void ParallelReading::JoinerLoop() {
  try {
    std::unique_lock lock(mutex_);
    while (!abort_) {
      part_done_.wait(lock, [this] { return abort_ || NextPartJoinable(); });
      if (abort_) return;
      lock.unlock();
      JoinReadParts();
      lock.lock();
    }
  } catch (const std::exception& error) {
    helpers_->RecordFailure(error.what());
  } catch (...) {
    helpers_->RecordFailure("unknown exception");
  }
}

void ParallelReading::JoinReadParts() {
  std::unique_lock lock(mutex_);
  if (joining_ == nullptr || joining_->busy) return;
  Joining& joining = *joining_;
  joining.busy = true;
  // The dump is handed back however the joining ends, also when it throws (out of memory), so
  // that EndJoining never waits for a thread that has left.
  const auto hand_back = [&] {
    if (!lock.owns_lock()) lock.lock();
    joining.busy = false;
    lock.unlock();
    part_done_.notify_all();
  };
  try {
    JoinWhileRead(joining, lock);
  } catch (...) {
    abort_ = true;
    hand_back();
    throw;
  }
  hand_back();
}

void ParallelReading::JoinWhileRead(Joining& joining, std::unique_lock<std::mutex>& lock) {
  const std::size_t end = joining.table.first + joining.table.count;
  while (joining.next < end && parts_[joining.next].done && parts_[joining.next].ok) {
    Part& part = parts_[joining.next];
    lock.unlock();
    if (part.rows > 0 && joining.rows == 0) {
      WriteDataHeading(joining.table.name, portable_, joining.file);
    }
    if (part.rows > 0) joining.file.AppendFrom(*part.file);
    part.file.reset();
    const bool written = joining.file.ok();
    lock.lock();
    if (!written) {
      abort_ = true;
      return;
    }
    joining.rows += part.rows;
    ++joining.next;
  }
}

void ParallelReading::ReportStop() {
  abort_ = true;
  if (helpers_->Failed()) {
    helpers_->ReportFailure(failures_before_);
    return;
  }
  std::string failure;
  {
    const std::lock_guard lock(mutex_);
    failure = file_failure_;
  }
  if (!failure.empty() && HelperConnections::FailuresFound(main_) == failures_before_) {
    HelperConnections::FailInternal(main_, InternalError::kCannotWriteFile, Value(failure));
  }
}

void ParallelReading::StartHelpers(const TableReading& reading) {
  max_statement_ = reading.max_statement;
  for (std::size_t i = 0; i < helpers_->size(); ++i) {
    TKestrinSrv& helper = (*helpers_)[i];
    threads_.emplace_back([this, &helper] { HelperLoop(helper); });
  }
  threads_.emplace_back([this] { JoinerLoop(); });
}

bool ParallelReading::JoinedOrStopped(const Joining& joining) {
  const std::lock_guard lock(mutex_);
  const std::size_t end = joining.table.first + joining.table.count;
  return joining.next == end || abort_ || (parts_[joining.next].done && !parts_[joining.next].ok);
}

void ParallelReading::EndJoining() {
  std::unique_lock lock(mutex_);
  part_done_.wait(lock, [this] { return joining_ == nullptr || !joining_->busy; });
  joining_ = nullptr;
}

bool ParallelReading::DumpTable(std::size_t index, const TableReading& reading, DumpFile& file) {
  if (threads_.empty()) StartHelpers(reading);
  if (tables_[index].unknown) return DumpTableData(main_, tables_[index].name, reading, file);
  Joining joining{tables_[index], file, tables_[index].first};
  const auto batch = static_cast<std::uint64_t>(std::max<std::int64_t>(reading.batch_rows, 1));
  std::uint64_t told = 0;
  const auto progress = [&] {
    const std::uint64_t rows = joining.table.rows;
    if (rows >= told + batch) reading.batch_done(told = rows);
  };
  // Each part goes into the dump as soon as it and the parts before it are read, joined by the
  // joiner's thread while this one and the helpers read on. Meanwhile the dump belongs to the
  // joiner: this thread leaves it alone (the caller's stop condition looks at it) until
  // EndJoining.
  {
    const std::lock_guard lock(mutex_);
    joining_ = &joining;
  }
  part_done_.notify_all();
  // Also when a callback throws: no thread may join into `joining` once it is gone.
  struct JoiningEnd {
    ParallelReading& reading;
    ~JoiningEnd() { reading.EndJoining(); }
  } const joining_end{*this};
  const auto halted = [this] { return abort_.load() || Cancelled(cancel_); };
  while (!JoinedOrStopped(joining) && !Cancelled(cancel_)) {
    if (next_part_.load() < parts_.size()) {
      ReadNextPart(main_, halted, progress);
      continue;
    }
    std::unique_lock lock(mutex_);
    part_done_.wait_for(lock, kPartWait);
    lock.unlock();
    progress();
  }
  EndJoining();
  if (joining.next < joining.table.first + joining.table.count) {
    abort_ = true;
    if (!reading.stop()) ReportStop();
    return false;
  }
  if (joining.rows > 0 && joining.rows != told) reading.batch_done(joining.rows);
  return file.ok();
}

}  // namespace kestrin::backup
