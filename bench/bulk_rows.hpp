// What the bulk insert benchmarks share: the benchmark table's rows as a program holds them before
// it inserts them, the table they go into, and the check that an insert wrote them exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_table.hpp"

namespace kestrin::bench {

// One row in the types a program keeps it in; an empty optional is NULL.
struct SourceRow {
  struct Day {
    int year = 0;
    int month = 0;
    int day = 0;
  };
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<Day> born;
  std::optional<double> amount;
  std::optional<bool> active;
  std::optional<std::string> note;
};

// The rows of the benchmark table, read from it once.
const std::vector<SourceRow>& SourceRows();

// The table every bulk insert writes: the benchmark table's structure, emptied before each run.
inline constexpr std::string_view kBulkTable = "bulk_rows";
inline constexpr std::string_view kBulkInsert =
    "INSERT INTO bulk_rows (id, name, born, amount, active, note) VALUES (?, ?, ?, ?, ?, ?)";
// The rows a program hands over at once: every contender sends its rows in batches of this many,
// and all of a run's batches in one transaction.
inline constexpr std::size_t kBulkBatch = 10'000;

// Makes the bulk table empty (again).
void ResetBulkTable(const RawConnection& connection);
// Throws unless the bulk table holds exactly the benchmark table's rows.
void CheckBulkTable(const RawConnection& connection);

}  // namespace kestrin::bench
