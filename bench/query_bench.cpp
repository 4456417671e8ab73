// The query object's load and record walk beside the same work written against the raw client
// library, on the one-million-row benchmark table. Every walk uses the values as a program does:
// it sums the numbers, takes dates apart into year, month and day, counts the logicals and looks
// at every character of every text. All walks must arrive at the same totals, so none of them can
// skip work the others do.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench_table.hpp"
#include "kestrin/kestrin.hpp"

namespace kestrin::bench {
namespace {

constexpr std::int64_t kHeapSampleEvery = 65536;

// Field positions of the benchmark query, counted from 1 as the query object counts them.
enum Field : int { kId = 1, kName, kBorn, kAmount, kActive, kNote };

// What a walk makes of the values. NULL counts as what the display form shows for it: 0, the
// empty text, the empty date, false.
struct Totals {
  std::int64_t ids = 0;
  std::int64_t characters = 0;
  std::uint64_t text_checksum = 0;
  std::int64_t days = 0;
  double amounts = 0;
  std::int64_t active = 0;

  void UseText(std::string_view text) {
    for (const char byte : text) {
      const auto unit = static_cast<unsigned char>(byte);
      if ((unit & 0xC0) != 0x80) ++characters;
      text_checksum = text_checksum * 31 + unit;
    }
  }
  void UseDate(int year, int month, int day) { days += year * 10000 + month * 100 + day; }

  friend bool operator==(const Totals&, const Totals&) = default;
};

// The totals of the raw walk: every other walk must arrive at them.
std::optional<Totals>& ReferenceTotals() {
  static std::optional<Totals> totals;
  return totals;
}

void CheckTotals(const Totals& totals) {
  if (!ReferenceTotals()) ReferenceTotals() = totals;
  if (!(totals == *ReferenceTotals())) throw std::runtime_error("the walk's totals differ");
}

// NULL becomes an empty view. The view points into the stored result, so it must not outlive it;
// the length comes from the client library, so zero bytes inside a text do not cut it.
std::string_view Cell(MYSQL_ROW row, const unsigned long* lengths, int column) {
  return row[column] ? std::string_view(row[column], lengths[column]) : std::string_view();
}

template <typename Number>
Number Read(std::string_view text) {
  Number value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

Record Convert(MYSQL_ROW row, const unsigned long* lengths) {
  Record record;
  record.id = Read<std::int64_t>(Cell(row, lengths, 0));
  record.name = Cell(row, lengths, 1);
  if (const std::string_view born = Cell(row, lengths, 2); born.size() == 10) {
    record.year = Read<int>(born.substr(0, 4));
    record.month = Read<int>(born.substr(5, 2));
    record.day = Read<int>(born.substr(8, 2));
  }
  record.amount = Read<double>(Cell(row, lengths, 3));
  record.active = Read<int>(Cell(row, lengths, 4)) != 0;
  record.note = Cell(row, lengths, 5);
  return record;
}

std::shared_ptr<TKestrinQry> LoadQuery(TKestrinSrv& server) {
  auto query = server.Query(std::string(kSelectAll));
  if (query->RecCount().AsInt() != kRowCount) throw std::runtime_error("query not loaded");
  return query;
}

template <typename EachRecord>
Totals WalkRaw(MYSQL_RES* result, EachRecord&& each_record) {
  mysql_data_seek(result, 0);
  Totals totals;
  std::int64_t records = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const Record record = Convert(row, mysql_fetch_lengths(result));
    totals.ids += record.id;
    totals.UseText(record.name);
    totals.UseDate(record.year, record.month, record.day);
    totals.amounts += record.amount;
    totals.active += record.active;
    totals.UseText(record.note);
    each_record(++records);
  }
  return totals;
}

// A text of the display form without the blanks that pad it to the column's width.
std::string_view WithoutPadding(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Uses one record whose fields `read` gives by position; `padded` texts are stripped first.
template <typename Read>
void UseRecord(Totals& totals, Read&& read, bool padded) {
  const auto text = [&](const Value& value) {
    return padded ? WithoutPadding(value.View()) : value.View();
  };
  totals.ids += read(kId).AsInt();
  totals.UseText(text(read(kName)));
  const Date::Ymd born = read(kBorn).AsDate().ToYmd();
  totals.UseDate(born.year, born.month, born.day);
  totals.amounts += read(kAmount).AsDouble();
  totals.active += read(kActive).AsBool();
  totals.UseText(text(read(kNote)));
}

// Skip and a read of every field: FieldGet, the specified display form, whose texts come padded
// to their column's width, or FieldRaw, the data (NULL as Value::Null(), texts as sent).
template <typename EachRecord>
Totals WalkQuery(TKestrinQry& query, Value (TKestrinQry::*read)(Value), EachRecord&& each_record) {
  query.GoTop();
  Totals totals;
  std::int64_t records = 0;
  const bool padded = read == &TKestrinQry::FieldGet;
  while (!query.Eof().AsBool()) {
    UseRecord(
        totals, [&](int field) { return (query.*read)(field); }, padded);
    each_record(++records);
    query.Skip();
  }
  return totals;
}

// The statement streamed and every field of every row read with the stream's FieldRaw.
template <typename EachRecord>
Totals WalkStream(TKestrinSrv& server, EachRecord&& each_record) {
  const auto stream = server.Stream(std::string(kSelectAll));
  if (!stream) throw std::runtime_error("stream not opened");
  Totals totals;
  std::int64_t records = 0;
  while (stream->Next()) {
    UseRecord(
        totals, [&](int field) { return stream->FieldRaw(field); }, false);
    each_record(++records);
  }
  return totals;
}

// Used in the timed loops, to keep heap sampling out of the measured time.
void NoSample(std::int64_t) {}

// Loads alone, and frees each load untimed; the heap a loaded result holds is recorded as
// `heap_figure`.
template <typename Load, typename Free>
void MeasureLoad(benchmark::State& state, const std::string& heap_figure, Load&& load,
                 Free&& free) {
  try {
    EnsureBenchTable();
    for (auto _ : state) {
      HeapPeak heap;
      auto loaded = load();
      heap.Sample();
      state.PauseTiming();
      RecordFigure(heap_figure, static_cast<double>(heap.bytes()) / kMegabyte);
      free(loaded);
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_RawLoad(benchmark::State& state) {
  const RawConnection connection;
  MeasureLoad(
      state, "raw load MB", [&] { return connection.Store(kSelectAll); },
      [](StoredResult& result) { result.reset(); });
}

void BM_QueryLoad(benchmark::State& state) {
  const auto server = ConnectBenchServer();
  MeasureLoad(
      state, "query load MB", [&] { return LoadQuery(*server); },
      [](const std::shared_ptr<TKestrinQry>& query) { query->End(); });
  server->End();
}

// A walk over a loaded result: the first pass records the peak heap of load and walk together
// as `peak_figure` and checks the totals; the timed passes walk again.
template <typename Load, typename Walk>
void MeasureWalk(benchmark::State& state, const std::string& peak_figure, Load&& load,
                 Walk&& walk) {
  try {
    EnsureBenchTable();
    HeapPeak heap;
    auto loaded = load();
    heap.Sample();
    CheckTotals(walk(loaded, [&](std::int64_t record) {
      if (record % kHeapSampleEvery == 0) heap.Sample();
    }));
    heap.Sample();
    RecordFigure(peak_figure, static_cast<double>(heap.bytes()) / kMegabyte);
    for (auto _ : state) benchmark::DoNotOptimize(walk(loaded, NoSample));
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_RawWalk(benchmark::State& state) {
  const RawConnection connection;
  MeasureWalk(
      state, "raw peak MB", [&] { return connection.Store(kSelectAll); },
      [](const StoredResult& result, auto&& each) { return WalkRaw(result.get(), each); });
}

void BM_QueryFieldGetWalk(benchmark::State& state) {
  const auto server = ConnectBenchServer();
  MeasureWalk(
      state, "query FieldGet peak MB", [&] { return LoadQuery(*server); },
      [](const std::shared_ptr<TKestrinQry>& query, auto&& each) {
        return WalkQuery(*query, &TKestrinQry::FieldGet, each);
      });
  server->End();
}

void BM_QueryFieldRawWalk(benchmark::State& state) {
  const auto server = ConnectBenchServer();
  MeasureWalk(
      state, "query FieldRaw peak MB", [&] { return LoadQuery(*server); },
      [](const std::shared_ptr<TKestrinQry>& query, auto&& each) {
        return WalkQuery(*query, &TKestrinQry::FieldRaw, each);
      });
  server->End();
}

// Load and walk in one: the rows are read as the server sends them, and only one is held.
void BM_StreamWalk(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    HeapPeak heap;
    CheckTotals(WalkStream(*server, [&](std::int64_t record) {
      if (record % kHeapSampleEvery == 0) heap.Sample();
    }));
    heap.Sample();
    RecordFigure("stream peak MB", static_cast<double>(heap.bytes()) / kMegabyte);
    for (auto _ : state) benchmark::DoNotOptimize(WalkStream(*server, NoSample));
    state.SetItemsProcessed(state.iterations() * kRowCount);
    server->End();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The record moves alone, to tell how the walk's time divides between moving and reading.
void BM_QuerySkipOnly(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    const auto query = LoadQuery(*server);
    for (auto _ : state) {
      query->GoTop();
      while (!query->Eof().AsBool()) query->Skip();
    }
    state.SetItemsProcessed(state.iterations() * kRowCount);
    server->End();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueryLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Each of its records views a TEXT padded to 65,535 characters: one pass is long enough.
BENCHMARK(BM_QueryFieldGetWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_QueryFieldRawWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StreamWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QuerySkipOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const bool kCompared = [] {
  Compare("load: query + store", "BM_QueryLoad", "BM_RawLoad", 1.05, "ms");
  Compare("heap of the loaded result", "query load MB", "raw load MB", 1.05, "MB");
  Compare("walk: Skip + FieldGet, values used", "BM_QueryFieldGetWalk", "BM_RawWalk", 0, "ms");
  Compare("load + FieldGet walk", "BM_QueryLoad+BM_QueryFieldGetWalk", "BM_RawLoad+BM_RawWalk", 0,
          "ms");
  Compare("peak heap, load + FieldGet walk", "query FieldGet peak MB", "raw peak MB", 0, "MB");
  Compare("walk: Skip + FieldRaw, values used", "BM_QueryFieldRawWalk", "BM_RawWalk", 0, "ms");
  Compare("load + FieldRaw walk", "BM_QueryLoad+BM_QueryFieldRawWalk", "BM_RawLoad+BM_RawWalk", 1.3,
          "ms");
  Compare("peak heap, load + FieldRaw walk", "query FieldRaw peak MB", "raw peak MB", 0, "MB");
  Compare("Stream walk (load included)", "BM_StreamWalk", "BM_RawLoad+BM_RawWalk", 0, "ms");
  Compare("peak heap, Stream walk", "stream peak MB", "raw peak MB", 0, "MB");
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
