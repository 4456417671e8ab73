// The query object's record walk (Skip, and FieldGet of every field of every record) beside the
// same walk written against the raw client library, on the one-million-row benchmark table. Both
// store the whole result first; the raw walk converts each column to the C++ types the query
// object's values carry (an integer, a text, a date, an exact decimal, a logical, a text).
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench_table.hpp"
#include "kestrin/kestrin.hpp"

namespace kestrin::bench {
namespace {

constexpr std::int64_t kHeapSampleEvery = 65536;
constexpr double kMegabyte = 1024.0 * 1024.0;

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct RawRecord {
  std::int64_t id = 0;
  std::string name;
  Date born;
  Number amount;
  bool active = false;
  std::string note;
};

std::string_view Cell(MYSQL_ROW row, const unsigned long* lengths, int column) {
  return row[column] ? std::string_view(row[column], lengths[column]) : std::string_view();
}

std::int64_t Integer(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

Date DateOf(std::string_view text) {
  if (text.size() < 10) return Date();
  return Date::FromYmd(static_cast<int>(Integer(text.substr(0, 4))),
                       static_cast<int>(Integer(text.substr(5, 2))),
                       static_cast<int>(Integer(text.substr(8, 2))));
}

RawRecord Convert(MYSQL_ROW row, const unsigned long* lengths) {
  return RawRecord{Integer(Cell(row, lengths, 0)),      std::string(Cell(row, lengths, 1)),
                   DateOf(Cell(row, lengths, 2)),       Number::Parse(Cell(row, lengths, 3)),
                   Integer(Cell(row, lengths, 4)) != 0, std::string(Cell(row, lengths, 5))};
}

template <typename EachRecord>
void WalkRaw(MYSQL_RES* result, EachRecord&& each_record) {
  mysql_data_seek(result, 0);
  std::int64_t records = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    RawRecord record = Convert(row, mysql_fetch_lengths(result));
    benchmark::DoNotOptimize(record);
    each_record(++records);
  }
}

template <typename EachRecord>
void WalkQuery(TKestrinQry& query, EachRecord&& each_record) {
  query.GoTop();
  std::int64_t records = 0;
  while (!query.Eof().AsBool()) {
    for (int field = 1; field <= kColumnCount; ++field) {
      Value value = query.FieldGet(field);
      benchmark::DoNotOptimize(value);
    }
    each_record(++records);
    query.Skip();
  }
}

void NoSample(std::int64_t) {}

void BM_RawWalk(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const RawConnection connection;
    HeapPeak heap;
    const Clock::time_point start = Clock::now();
    connection.Run(kSelectAll);
    MYSQL_RES* result = mysql_store_result(connection.get());
    if (result == nullptr) throw std::runtime_error(mysql_error(connection.get()));
    const std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> owner(result, mysql_free_result);
    RecordFigure("raw load ms", MillisecondsSince(start));
    heap.Sample();
    RecordFigure("raw stored result MB", static_cast<double>(heap.bytes()) / kMegabyte);
    WalkRaw(result, [&](std::int64_t record) {
      if (record % kHeapSampleEvery == 0) heap.Sample();
    });
    heap.Sample();
    RecordFigure("raw peak MB", static_cast<double>(heap.bytes()) / kMegabyte);

    for (auto _ : state) WalkRaw(result, NoSample);
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_QueryWalk(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    HeapPeak heap;
    const Clock::time_point start = Clock::now();
    const auto query = server->Query(std::string(kSelectAll));
    RecordFigure("query load ms", MillisecondsSince(start));
    if (query->RecCount().AsInt() != kRowCount) throw std::runtime_error("query not loaded");
    heap.Sample();
    WalkQuery(*query, [&](std::int64_t record) {
      if (record % kHeapSampleEvery == 0) heap.Sample();
    });
    heap.Sample();
    RecordFigure("query peak MB", static_cast<double>(heap.bytes()) / kMegabyte);

    for (auto _ : state) WalkQuery(*query, NoSample);
    state.SetItemsProcessed(state.iterations() * kRowCount);
    server->End();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The two halves of the walk, to tell where its time goes: the record moves alone (each converts
// the whole record), and the field reads alone (on one record).
void BM_QuerySkipOnly(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    const auto query = server->Query(std::string(kSelectAll));
    for (auto _ : state) {
      query->GoTop();
      while (!query->Eof().AsBool()) query->Skip();
    }
    server->End();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// One field read after another on the current record, kRowCount times over: the read alone.
void ReadFieldsOnly(benchmark::State& state, Value (TKestrinQry::*read)(Value)) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    const auto query = server->Query(std::string(kSelectAll));
    for (auto _ : state) {
      for (std::int64_t record = 0; record < kRowCount; ++record) {
        for (int field = 1; field <= kColumnCount; ++field) {
          Value value = ((*query).*read)(field);
          benchmark::DoNotOptimize(value);
        }
      }
    }
    server->End();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_QueryFieldGetOnly(benchmark::State& state) {
  ReadFieldsOnly(state, &TKestrinQry::FieldGet);
}

void BM_QueryFieldRawOnly(benchmark::State& state) {
  ReadFieldsOnly(state, &TKestrinQry::FieldRaw);
}

BENCHMARK(BM_RawWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueryWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QuerySkipOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueryFieldGetOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueryFieldRawOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const bool kCompared = [] {
  Compare("walk, Skip + FieldGet (1,000,000 x 6)", "BM_QueryWalk", "BM_RawWalk", 1.5, "ms");
  Compare("FieldRaw vs FieldGet (6,000,000 reads)", "BM_QueryFieldRawOnly", "BM_QueryFieldGetOnly",
          1.0, "ms");
  Compare("load, query + store", "query load ms", "raw load ms", 1.5, "ms");
  Compare("peak heap vs raw stored result", "query peak MB", "raw stored result MB", 1.5, "MB");
  Compare("peak heap vs raw peak", "query peak MB", "raw peak MB", 1.5, "MB");
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
