// SOCI's bulk insert (use() of vectors, its MySQL backend) of the rows the other bulk inserts send,
// in the same batches and one transaction. Built when SOCI is found (KESTRIN_BENCH_SOCI).
#include <benchmark/benchmark.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "bulk_rows.hpp"

namespace kestrin::bench {
namespace {

// Translates presence into SOCI's indicator, which decides whether the value beside it is sent or
// NULL.
soci::indicator Present(bool present) {
  return present ? soci::i_ok : soci::i_null;
}

// Works over two connections: the raw one resets and checks the table with the timer stopped or
// after the loop, the SOCI session does the timed inserts.
void BM_BulkInsertSoci(benchmark::State& state) {
  try {
    const std::vector<SourceRow>& rows = SourceRows();
    const RawConnection connection;
    const ServerSettings settings = SettingsFromEnvironment();
    soci::session session(*soci::factory_mysql(),
                          "host=" + settings.host + " port=" + std::to_string(settings.port) +
                              " user=" + settings.user + " password='" + settings.password +
                              "' db=" + std::string(kDatabase) + " charset=utf8mb4");
    // Keeps this session's statements out of the server's general query log.
    session << "SET sql_log_off = 1";
    // Declared outside the loops so that batches reuse their memory. use() refers to these vectors
    // instead of copying them, so they must keep their size until the statement has run.
    std::vector<int> ids;
    std::vector<std::string> names, notes;
    std::vector<std::tm> born;
    std::vector<double> amounts;
    std::vector<int> active;
    std::vector<soci::indicator> name_null, born_null, amount_null, active_null, note_null;
    // SOCI requires all vectors of one statement to have the same size, so they are resized
    // together, also for a shorter last batch. The ids have no indicators because an id is never
    // NULL.
    const auto resize = [&](std::size_t count) {
      ids.resize(count);
      names.resize(count);
      notes.resize(count);
      born.resize(count);
      amounts.resize(count);
      active.resize(count);
      for (auto* nulls : {&name_null, &born_null, &amount_null, &active_null, &note_null})
        nulls->resize(count);
    };
    for (auto _ : state) {
      state.PauseTiming();
      ResetBulkTable(connection);
      state.ResumeTiming();
      soci::transaction transaction(session);
      for (std::size_t first = 0; first < rows.size(); first += kBulkBatch) {
        const std::size_t count = std::min(kBulkBatch, rows.size() - first);
        resize(count);
        for (std::size_t k = 0; k < count; ++k) {
          const SourceRow& row = rows[first + k];
          ids[k] = row.id;
          // A NULL leaves an empty text here; only the indicator tells it from a real empty
          // string.
          names[k] = row.name.value_or("");
          name_null[k] = Present(row.name.has_value());
          // Clears what the previous batch left in this entry.
          born[k] = std::tm{};
          if (row.born) {
            // std::tm counts years from 1900 and months from 0, so 1987-03-09 is stored as 87, 2
            // and 9.
            born[k].tm_year = row.born->year - 1900;
            born[k].tm_mon = row.born->month - 1;
            born[k].tm_mday = row.born->day;
          }
          born_null[k] = Present(row.born.has_value());
          amounts[k] = row.amount.value_or(0);
          amount_null[k] = Present(row.amount.has_value());
          active[k] = row.active.value_or(false) ? 1 : 0;
          active_null[k] = Present(row.active.has_value());
          notes[k] = row.note.value_or("");
          note_null[k] = Present(row.note.has_value());
        }
        // A statement of its own per batch: executed again, SOCI's MySQL backend would send the
        // first batch's values once more.
        session << "INSERT INTO bulk_rows (id, name, born, amount, active, note) VALUES "
                   "(:id, :name, :born, :amount, :active, :note)",
            soci::use(ids), soci::use(names, name_null), soci::use(born, born_null),
            soci::use(amounts, amount_null), soci::use(active, active_null),
            soci::use(notes, note_null);
      }
      // Part of the timed run, and needed before the next reset: the other connection's DROP TABLE
      // would wait for an open transaction on the table.
      transaction.commit();
    }
    CheckBulkTable(connection);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

BENCHMARK(BM_BulkInsertSoci)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// BM_BulkInsertPrepared is defined in bench/bulk_bench.cpp, so its name has to stay the same in
// both places.
const bool kCompared = [] {
  Compare("bulk insert vs SOCI use(vector)", "BM_BulkInsertPrepared", "BM_BulkInsertSoci", 1.0,
          "ms");
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
