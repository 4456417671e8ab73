// The thin walk: each field of each row converted once into a plain struct and added to a
// checksum, nothing else, so that what is measured is the cost of getting at the values. The C
// API side fetches with mysql_fetch_row and mysql_fetch_lengths and converts with strtoll, a
// string copy, year, month and day from the text, strtod and a comparison; the library side reads
// the same fields with FieldRaw (and once more with FieldView for the two texts, which are then
// copied only into the struct). Rounds alternate between the two sides and the medians are
// reported, per row count:
//
//   KESTRIN_BENCH_THIN_ROWS=100000,1000000,4000000   (default 100000,1000000)
//   KESTRIN_BENCH_THIN_ROUNDS=5                      (default 5)
//
// Beyond the table's 1,000,000 rows the table is read several times over (its rows joined with
// the server's sequence engine), so 4,000,000 rows hold four copies of the same values.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_table.hpp"
#include "kestrin/kestrin.hpp"

namespace kestrin::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Field positions of the statement, counted from 1 as the query object counts them.
enum Field : int { kId = 1, kName, kBorn, kAmount, kActive, kNote };

std::vector<std::int64_t> RowCounts() {
  const char* listed = std::getenv("KESTRIN_BENCH_THIN_ROWS");
  const std::string text = listed && *listed ? listed : "100000,1000000";
  std::vector<std::int64_t> counts;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    const std::int64_t count = std::atoll(text.substr(begin, end - begin).c_str());
    if (count > 0) counts.push_back(count);
    begin = end + 1;
  }
  return counts;
}

int Rounds() {
  const char* rounds = std::getenv("KESTRIN_BENCH_THIN_ROUNDS");
  const int count = rounds ? std::atoi(rounds) : 0;
  return count > 0 ? count : 5;
}

std::string Statement(std::int64_t rows) {
  const std::string limit = " LIMIT " + std::to_string(rows);
  if (rows <= kRowCount) return std::string(kSelectAll) + limit;
  const std::int64_t copies = (rows + kRowCount - 1) / kRowCount;
  return "SELECT b.id, b.name, b.born, b.amount, b.active, b.note FROM seq_1_to_" +
         std::to_string(copies) + " s STRAIGHT_JOIN bench_rows b" + limit;
}

// Every field goes into it, so no side can leave one unread.
struct Checksum {
  std::int64_t integers = 0;
  double amounts = 0;

  void Add(const Record& record) {
    integers += record.id + static_cast<std::int64_t>(record.name.size()) + record.year * 10000 +
                record.month * 100 + record.day + record.active +
                static_cast<std::int64_t>(record.note.size());
    if (!record.name.empty()) integers += static_cast<unsigned char>(record.name.back());
    if (!record.note.empty()) integers += static_cast<unsigned char>(record.note.front());
    amounts += record.amount;
  }
  friend bool operator==(const Checksum&, const Checksum&) = default;
};

int Digits(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// One row of the C API into the record.
void ConvertRaw(MYSQL_ROW row, const unsigned long* lengths, Record& record) {
  record.id = row[0] ? std::strtoll(row[0], nullptr, 10) : 0;
  record.name.assign(row[1] ? row[1] : "", row[1] ? lengths[1] : 0);
  if (row[2] && lengths[2] == 10) {
    record.year = Digits(row[2], 4);
    record.month = Digits(row[2] + 5, 2);
    record.day = Digits(row[2] + 8, 2);
  } else {
    record.year = record.month = record.day = 0;
  }
  record.amount = row[3] ? std::strtod(row[3], nullptr) : 0;
  record.active = row[4] && row[4][0] != '0';
  record.note.assign(row[5] ? row[5] : "", row[5] ? lengths[5] : 0);
}

Checksum WalkRaw(MYSQL_RES* result, HeapPeak* heap) {
  Checksum checksum;
  Record record;
  std::int64_t rows = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    ConvertRaw(row, mysql_fetch_lengths(result), record);
    checksum.Add(record);
    if (heap && ++rows % 65536 == 0) heap->Sample();
  }
  return checksum;
}

// The date fields of a record from a date value (the empty date, or NULL, gives zeros).
void TakeDate(const Value& value, Record& record) {
  const Date::Ymd date = value.AsDate().ToYmd();
  record.year = date.year;
  record.month = date.month;
  record.day = date.day;
}

// The fields of the current record, read once each; texts through FieldRaw or FieldView.
template <typename Reader>
void ConvertCurrent(Reader& reader, Record& record, bool views) {
  record.id = reader.FieldRaw(kId).AsInt();
  if (views) {
    record.name.assign(reader.FieldView(kName));
  } else {
    record.name.assign(reader.FieldRaw(kName).View());
  }
  TakeDate(reader.FieldRaw(kBorn), record);
  record.amount = reader.FieldRaw(kAmount).AsDouble();
  record.active = reader.FieldRaw(kActive).AsBool();
  if (views) {
    record.note.assign(reader.FieldView(kNote));
  } else {
    record.note.assign(reader.FieldRaw(kNote).View());
  }
}

Checksum WalkQuery(TKestrinQry& query, bool views, HeapPeak* heap) {
  Checksum checksum;
  Record record;
  std::int64_t rows = 0;
  for (query.GoTop(); !query.Eof().AsBool(); query.Skip()) {
    ConvertCurrent(query, record, views);
    checksum.Add(record);
    if (heap && ++rows % 65536 == 0) heap->Sample();
  }
  return checksum;
}

void SkipAlone(TKestrinQry& query) {
  for (query.GoTop(); !query.Eof().AsBool();) query.Skip();
}

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The figures of one side over the rounds.
struct Series {
  std::vector<double> load, walk, skip, view_walk, stream;
  double peak_mb = 0;
};

void ExpectSame(const Checksum& reference, const Checksum& other, const char* what) {
  if (!(reference == other)) throw std::runtime_error(std::string(what) + ": checksum differs");
}

// One round of the C API: the stored walk, then the unbuffered one.
Checksum RawRound(const RawConnection& connection, const std::string& sql, std::int64_t rows,
                  Series& series) {
  HeapPeak heap;
  auto start = Clock::now();
  StoredResult result = connection.Store(sql);
  series.load.push_back(Milliseconds(start));
  heap.Sample();
  if (static_cast<std::int64_t>(mysql_num_rows(result.get())) != rows)
    throw std::runtime_error("the C API stored another number of rows");
  start = Clock::now();
  const Checksum stored = WalkRaw(result.get(), &heap);
  series.walk.push_back(Milliseconds(start));
  heap.Sample();
  series.peak_mb = std::max(series.peak_mb, static_cast<double>(heap.bytes()) / kMegabyte);
  result.reset();

  start = Clock::now();
  connection.Run(sql);
  const StoredResult streamed(mysql_use_result(connection.get()), mysql_free_result);
  if (!streamed) throw std::runtime_error("mysql_use_result failed");
  ExpectSame(stored, WalkRaw(streamed.get(), nullptr), "the C API's mysql_use_result walk");
  series.stream.push_back(Milliseconds(start));
  return stored;
}

// One round of the library: load, walk with FieldRaw, walk with FieldView, Skip alone, then
// the stream.
void LibraryRound(TKestrinSrv& server, const std::string& sql, std::int64_t rows,
                  const Checksum& reference, Series& series) {
  HeapPeak heap;
  auto start = Clock::now();
  const auto query = server.Query(sql);
  series.load.push_back(Milliseconds(start));
  heap.Sample();
  if (query->RecCount().AsInt() != rows) throw std::runtime_error("the query loaded other rows");
  start = Clock::now();
  ExpectSame(reference, WalkQuery(*query, false, &heap), "the FieldRaw walk");
  series.walk.push_back(Milliseconds(start));
  heap.Sample();
  series.peak_mb = std::max(series.peak_mb, static_cast<double>(heap.bytes()) / kMegabyte);
  start = Clock::now();
  ExpectSame(reference, WalkQuery(*query, true, nullptr), "the FieldView walk");
  series.view_walk.push_back(Milliseconds(start));
  start = Clock::now();
  SkipAlone(*query);
  series.skip.push_back(Milliseconds(start));
  query->End();

  start = Clock::now();
  const auto stream = server.Stream(sql);
  if (!stream) throw std::runtime_error("stream not opened");
  Checksum streamed;
  Record record;
  while (stream->Next()) {
    ConvertCurrent(*stream, record, false);
    streamed.Add(record);
  }
  ExpectSame(reference, streamed, "the stream's walk");
  series.stream.push_back(Milliseconds(start));
}

void BM_ThinWalk(benchmark::State& state, std::int64_t rows) {
  try {
    EnsureBenchTable();
    const std::string sql = Statement(rows);
    const RawConnection connection;
    const auto server = ConnectBenchServer();
    Series raw;
    Series library;
    for (auto _ : state) {
      for (int round = 0; round < Rounds(); ++round) {
        const Checksum reference = RawRound(connection, sql, rows, raw);
        LibraryRound(*server, sql, rows, reference, library);
      }
    }
    server->End();
    const std::string size = " " + std::to_string(rows);
    const auto record = [&](const std::string& name, double value) {
      RecordFigure(name + size, value);
    };
    record("thin C load", Median(raw.load));
    record("thin C walk", Median(raw.walk));
    record("thin C stream", Median(raw.stream));
    record("thin C peak MB", raw.peak_mb);
    record("thin lib load", Median(library.load));
    record("thin lib walk", Median(library.walk));
    record("thin lib view walk", Median(library.view_walk));
    record("thin lib skip", Median(library.skip));
    record("thin lib stream", Median(library.stream));
    record("thin lib peak MB", library.peak_mb);
    // Skip against 15 ms per 1,000,000 rows, through a reference of that many milliseconds.
    record("thin skip budget", 15.0 * static_cast<double>(rows) / 1e6);
    const std::string rows_text = std::to_string(rows) + " rows";
    Compare("thin " + rows_text + ": load + FieldRaw walk",
            "thin lib load" + size + "+thin lib walk" + size,
            "thin C load" + size + "+thin C walk" + size, 1.15, "ms");
    Compare("thin " + rows_text + ": load", "thin lib load" + size, "thin C load" + size, 1.02,
            "ms");
    Compare("thin " + rows_text + ": FieldRaw walk alone", "thin lib walk" + size,
            "thin C walk" + size, 2.0, "ms");
    Compare("thin " + rows_text + ": FieldView walk alone", "thin lib view walk" + size,
            "thin C walk" + size, 2.0, "ms");
    Compare("thin " + rows_text + ": Skip alone vs 15 ms/1M", "thin lib skip" + size,
            "thin skip budget" + size, 1.0, "ms");
    Compare("thin " + rows_text + ": Stream vs mysql_use_result", "thin lib stream" + size,
            "thin C stream" + size, 0.9, "ms");
    Compare("thin " + rows_text + ": peak heap", "thin lib peak MB" + size, "thin C peak MB" + size,
            1.02, "MB");
    state.counters["rounds"] = Rounds();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

const bool kRegistered = [] {
  for (const std::int64_t rows : RowCounts()) {
    benchmark::RegisterBenchmark(("BM_ThinWalk/" + std::to_string(rows)).c_str(), BM_ThinWalk, rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
