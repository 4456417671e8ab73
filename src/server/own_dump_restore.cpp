// The own format's sections restored over several connections. Tested by
// tests/server/parallel_dump_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/server.hpp"
#include "kestrin/value.hpp"
#include "server/backup_file.hpp"
#include "server/dump_check.hpp"
#include "server/parallel_restore_engine.hpp"
#include "server/restore_pieces.hpp"

namespace kestrin::backup {
namespace {

// The part of a line's start that tells its kind.
constexpr std::size_t kLineHead = 64;
// Lines [first, first + count) of the file, from byte `offset` on; `first` counts from 1.
struct LineRun {
  std::uint64_t offset = 0;
  std::size_t first = 1;
  std::size_t count = 0;
};

// A section: its lines up to the LOCK TABLES line of its rows (all of them when it has none)
// define its table, the others load its rows, in pieces that each run in their own transaction
// so that one large table is loaded by several connections too. Rows of more than one piece's
// bytes are split:
// `pieces` from the LOCK TABLES line to the last INSERT line, and `tail`, the lines after it
// (UNLOCK TABLES, the table's triggers), which wait for every piece.
struct Section {
  std::string table;
  LineRun definition;
  LineRun rows;
  std::uint64_t row_bytes = 0;  // of `rows`
  bool object = false;          // a section of a view, routine or event: it waits for every table
  std::vector<LineRun> pieces;  // empty: the rows are one piece
  LineRun tail;
};

// Where a line starts: its byte and its number.
struct LineStart {
  std::uint64_t offset = 0;
  std::size_t line = 1;
};

// Where the sections of the file are: the lines before the first one, the sections, and the
// lines after the last one.
struct DumpMap {
  LineRun before;
  std::vector<Section> sections;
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

// Reads the file once, keeping of each line only its start, and finds the sections by their
// BEGIN and END lines.
class DumpMapper {
 public:
  // Pieces are made for a load over `connections`.
  explicit DumpMapper(std::size_t connections) : connections_(connections) {}
  DumpMap Map(const std::string& path);

 private:
  // Takes the bytes of one read, ending each line they end.
  void Take(std::string_view bytes);
  // Called with `offset_` just past the line's end.
  void EndLine();
  // Splits the rows of the open section at INSERT lines into pieces.
  void NoteRowsLine(std::string_view start);
  void EndSection();
  // The lines after the last section, once the whole file is read.
  void Finish();

  std::size_t connections_;
  std::uint64_t piece_target_ = PieceBytes(0, 1);
  PieceCutter cutter_{piece_target_};  // of the open section's rows
  DumpMap map_;
  std::string head_;          // the start of the current line
  std::uint64_t offset_ = 0;  // of the byte after the bytes read so far
  std::uint64_t line_start_ = 0;
  std::size_t line_ = 1;
  std::optional<Section> open_;  // the section being read
  LineStart piece_;              // where the open section's current piece starts
  LineStart after_insert_;       // the line after its last INSERT line
};

DumpMap DumpMapper::Map(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    map_.failure = path + ": " + std::strerror(errno);
    return map_;
  }
  struct stat file {};
  if (::fstat(fd, &file) == 0) {
    piece_target_ = PieceBytes(static_cast<std::uint64_t>(file.st_size), connections_);
  }
  std::string chunk(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) map_.failure = path + ": " + std::strerror(errno);
    if (got <= 0) break;
    Take(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  Finish();
  return map_;
}

void DumpMapper::Take(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (head_.size() < kLineHead) head_.append(piece.substr(0, kLineHead - head_.size()));
    if (lf == std::string_view::npos) {
      offset_ += bytes.size();
      return;
    }
    offset_ += lf + 1;
    bytes.remove_prefix(lf + 1);
    EndLine();
    head_.clear();
    line_start_ = offset_;
    ++line_;
  }
}

void DumpMapper::EndLine() {
  const std::string_view start = TrimText(head_);
  if (!open_ && start.starts_with(kSectionBegin)) {
    if (map_.sections.empty()) map_.before.count = line_ - 1;
    const std::string_view rest = start.substr(kSectionBegin.size());
    open_ = Section{std::string(rest.starts_with(' ') ? rest.substr(1) : std::string_view()),
                    {line_start_, line_, 0},
                    {},
                    0,
                    false,
                    {},
                    {}};
  }
  if (!open_) return;
  open_->object = open_->object || IsObjectLine(start);
  if (open_->rows.count == 0 && start.starts_with("LOCK TABLES")) {
    open_->definition.count = line_ - open_->definition.first;
    open_->rows = {line_start_, line_, 1};
    piece_ = {line_start_, line_};
    cutter_ = PieceCutter(piece_target_);
  }
  if (open_->rows.count > 0) NoteRowsLine(start);
  if (start.starts_with(kSectionEnd)) EndSection();
}

void DumpMapper::NoteRowsLine(std::string_view start) {
  if (!start.starts_with("INSERT INTO")) return;
  after_insert_ = {offset_, line_ + 1};
  if (!cutter_.Take(offset_ - line_start_)) return;
  open_->pieces.push_back({piece_.offset, piece_.line, line_ + 1 - piece_.line});
  piece_ = after_insert_;
}

void DumpMapper::EndSection() {
  if (open_->rows.count == 0) {
    open_->definition.count = line_ - open_->definition.first + 1;
    open_->rows.first = line_ + 1;
  } else {
    open_->rows.count = line_ - open_->rows.first + 1;
    open_->row_bytes = offset_ - open_->rows.offset;
  }
  std::vector<LineRun>& pieces = open_->pieces;
  EndPieces(pieces, cutter_, LineRun{piece_.offset, piece_.line, 0}, after_insert_.line);
  if (!pieces.empty()) {
    open_->tail = {after_insert_.offset, after_insert_.line, line_ + 1 - after_insert_.line};
  }
  map_.after.offset = offset_;
  map_.sections.push_back(*open_);
  open_.reset();
}

void DumpMapper::Finish() {
  EndLine();  // the last piece, after the last line end
  const std::size_t first_after =
      map_.sections.empty() ? map_.before.first + map_.before.count
                            : map_.sections.back().rows.first + map_.sections.back().rows.count;
  map_.after.first = first_after;
  map_.after.count = line_ + 1 - first_after;
}

// The own format: the lines before the first section on the main connection, the table
// sections on every connection, the object sections and the footer after them.
class OwnFormat : public RestoreFormat {
 public:
  OwnFormat(TKestrinSrv& main, const std::string& path, bool into_named, RestoreShared& shared,
            DumpMap map);

  RunEnd RunBefore(TKestrinSrv& main) override { return RunLines(main, map_.before); }
  RunEnd RunDefinitions(TKestrinSrv& server) override {
    for (std::size_t i = 0; i < table_sections_; ++i) {
      const RunEnd end = RunLines(server, map_.sections[i].definition);
      if (end != RunEnd::kDone) return end;
    }
    return RunEnd::kDone;
  }
  std::size_t Sections() const override { return loads_.size(); }
  bool MainLoads() const override { return true; }
  RunEnd RunSection(TKestrinSrv& server, Loader& /*loader*/, std::size_t index) override {
    const Load& load = loads_[index];
    shared_.StartTable(load.section->table);
    return RunLines(server, *load.lines, true);
  }
  RunEnd RunAfter(TKestrinSrv& main) override;

 private:
  // The rows of a table, or one piece of them.
  struct Load {
    const Section* section;
    const LineRun* lines;
  };

  // Runs the lines of `run` on `server`, but a LOCK TABLES line with `unlocked`: rows loaded
  // beside others lock no table, as a table locked for its rows also locks the tables its
  // foreign keys name, which other connections load meanwhile (a deadlock), and the pieces of
  // one table are loaded at the same time.
  RunEnd RunLines(TKestrinSrv& server, const LineRun& run, bool unlocked = false);

  TKestrinSrv& main_;
  const std::string& path_;
  bool into_named_;
  RestoreShared& shared_;
  DumpMap map_;
  std::size_t table_sections_ = 0;
  std::vector<Load> loads_;
};

OwnFormat::OwnFormat(TKestrinSrv& main, const std::string& path, bool into_named,
                     RestoreShared& shared, DumpMap map)
    : main_(main), path_(path), into_named_(into_named), shared_(shared), map_(std::move(map)) {
  const auto first_object = std::find_if(map_.sections.begin(), map_.sections.end(),
                                         [](const Section& section) { return section.object; });
  table_sections_ = static_cast<std::size_t>(first_object - map_.sections.begin());
  std::vector<TableRows> tables;
  for (std::size_t i = 0; i < table_sections_; ++i) {
    tables.push_back({map_.sections[i].pieces.size(), map_.sections[i].row_bytes});
  }
  for (const RowsLoad& load : OrderLoads(tables, LoadOrder::kSpread)) {
    const Section& section = map_.sections[load.table];
    loads_.push_back(
        {&section, load.piece == RowsLoad::kWhole ? &section.rows : &section.pieces[load.piece]});
  }
}

RunEnd OwnFormat::RunAfter(TKestrinSrv& main) {
  // The tails of the tables loaded in pieces, then the views, routines and events.
  for (std::size_t i = 0; i < table_sections_; ++i) {
    const RunEnd end = RunLines(main, map_.sections[i].tail);
    if (end != RunEnd::kDone) return end;
  }
  for (std::size_t i = table_sections_; i < map_.sections.size(); ++i) {
    for (const LineRun* run : {&map_.sections[i].definition, &map_.sections[i].rows}) {
      const RunEnd end = RunLines(main, *run);
      if (end != RunEnd::kDone) return end;
    }
  }
  return RunLines(main, map_.after);
}

RunEnd OwnFormat::RunLines(TKestrinSrv& server, const LineRun& run, bool unlocked) {
  if (run.count == 0) return RunEnd::kDone;
  // The main thread tells the progress; the others' steps show in its next call.
  const bool tells = &server == &main_;
  DumpLines dump(path_);
  dump.SkipTo(run.offset);
  std::string table;
  std::string line;
  bool terminated = false;
  for (std::size_t i = 0; i < run.count; ++i) {
    if (shared_.Stop()) return RunEnd::kStopped;
    if (!dump.Next(line, terminated)) break;
    shared_.Step();
    if (tells) shared_.Progress();
    const std::string_view start = TrimText(line);
    if (into_named_ && start.starts_with(kCreateDatabase)) continue;
    if (unlocked && start.starts_with("LOCK TABLES")) continue;
    if (start.starts_with(kSectionBegin)) {
      const std::string_view rest = start.substr(kSectionBegin.size());
      shared_.StartTable(rest.starts_with(' ') ? rest.substr(1) : std::string_view());
    }
    const std::string where = path_ + ", line " + std::to_string(run.first + i);
    if (!RunDumpLine(server, line, start, table, where)) return RunEnd::kRefused;
    shared_.Inserted(RowsInserted(server, start));
  }
  if (!dump.failure().empty()) {
    shared_.ReadFailed(dump.failure());
    return RunEnd::kStopped;
  }
  return RunEnd::kDone;
}

}  // namespace

ParallelRestoreOutcome RestoreInParallel(TKestrinSrv& main, const std::string& path,
                                         std::size_t steps, std::size_t connections,
                                         bool into_named, const std::atomic<bool>* cancel) {
  DumpMap map = DumpMapper(connections).Map(path);
  if (!map.failure.empty()) {
    ParallelRestoreOutcome outcome;
    outcome.every_line = false;
    outcome.read_failure = map.failure;
    return outcome;
  }
  RestoreShared shared(main, steps, cancel);
  OwnFormat format(main, path, into_named, shared, std::move(map));
  return RunParallelRestore(main, format, shared, connections);
}

}  // namespace kestrin::backup
