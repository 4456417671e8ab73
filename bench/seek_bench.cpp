// The query object's Seek over the one-million-row stored result beside the same scan written
// against the raw client library: position on the first row, fetch every row with its lengths,
// compare the name column without regard to ASCII letter case. No row has the search text, so
// both scan every row; neither sends a statement while scanning.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <strings.h>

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

constexpr std::string_view kAbsentName = "Zz, a name the generator never makes";
constexpr int kNameColumn = 1;  // 0-based in the raw row; the query object's field 2

// Soft mode: the first row whose name starts with `search`; NULL reads as the empty text.
std::int64_t RawSeek(MYSQL_RES* result, std::string_view search) {
  mysql_data_seek(result, 0);
  std::int64_t number = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    ++number;
    const unsigned long* lengths = mysql_fetch_lengths(result);
    const char* name = row[kNameColumn] ? row[kNameColumn] : "";
    if (lengths[kNameColumn] >= search.size() &&
        strncasecmp(name, search.data(), search.size()) == 0) {
      return number;
    }
  }
  return 0;
}

void BM_RawSeek(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const RawConnection connection;
    const StoredResult result = connection.Store(kSelectAll);
    for (auto _ : state) {
      if (RawSeek(result.get(), kAbsentName) != 0) throw std::runtime_error("found");
    }
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_QuerySeek(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    const auto query = server->Query(std::string(kSelectAll));
    if (query->RecCount().AsInt() != kRowCount) throw std::runtime_error("query not loaded");
    for (auto _ : state) {
      query->GoTop();
      // Without a match Seek gives back the current record number.
      if (query->Seek(std::string(kAbsentName), "name", Value{}, Value{}, true).AsInt() != 1) {
        throw std::runtime_error("found");
      }
    }
    state.SetItemsProcessed(state.iterations() * kRowCount);
    server->End();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

BENCHMARK(BM_RawSeek)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_QuerySeek)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

const bool kCompared = [] {
  Compare("Seek, soft, scanning 1,000,000 rows", "BM_QuerySeek", "BM_RawSeek", 1.5, "ms");
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
