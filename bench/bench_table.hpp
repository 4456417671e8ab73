// What the benchmarks share: the server they run on, the one-million-row table they read, raw
// client connections to compare with, heap measurements, and the summary printed at the end.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bench_server.hpp"
#include "kestrin/server.hpp"

namespace kestrin::bench {

// The benchmark table: INT, VARCHAR(40), DATE, DECIMAL(12,2), TINYINT(1), TEXT. Its values come
// from a fixed generator, so it holds the same bytes on every machine: about 5 % NULL in every
// column but the key, texts of 0 to 40 and 0 to 200 characters of 1- to 4-byte UTF-8 characters.
// It is made once and kept for later runs.
inline constexpr std::string_view kDatabase = "kestrin_bench";
inline constexpr std::string_view kTable = "bench_rows";
inline constexpr std::int64_t kRowCount = 1'000'000;
inline constexpr std::string_view kSelectAll =
    "SELECT id, name, born, amount, active, note FROM bench_rows ORDER BY id";

// What a program keeps of a row of the table: each column converted to the C++ type a program
// holds it in (NULL as zero or empty). The walks fill it, each side in its own way.
struct Record {
  std::int64_t id = 0;
  std::string name;
  int year = 0;  // of `born`, as are month and day
  int month = 0;
  int day = 0;
  double amount = 0;
  bool active = false;
  std::string note;
};

inline constexpr double kMegabyte = 1024.0 * 1024.0;  // bytes in the MB of printed figures

// Creates and fills the table unless a complete one is already there. Throws on failure.
void EnsureBenchTable();

// A result stored in the client library, freed on destruction.
using StoredResult = std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)>;

// A connection of the client library itself to the benchmark database, with statement logging
// off. Owns the connection; closes it on destruction.
class RawConnection {
 public:
  RawConnection();  // throws on failure
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  MYSQL* get() const { return mysql_; }
  void Run(std::string_view sql) const;  // throws on failure; for statements without rows
  // Runs a statement that returns rows and stores them all in the client. Throws on failure, also
  // when the statement gave no result set. The result is the caller's.
  StoredResult Store(std::string_view sql) const;

 private:
  MYSQL* mysql_;
};

// A server object on the benchmark database, with statement logging off. Throws on failure.
std::shared_ptr<TKestrinSrv> ConnectBenchServer();

// Bytes of heap in use, from the allocator's own statistics (mmapped blocks included).
std::size_t HeapInUse();

// The highest heap use seen above the use at construction, over the samples a caller takes.
class HeapPeak {
 public:
  HeapPeak() : baseline_(HeapInUse()) {}
  void Sample();
  std::size_t bytes() const { return peak_; }

 private:
  std::size_t baseline_;
  std::size_t peak_ = 0;
};

// The summary printed after all benchmarks ran. Figures are named numbers: the main program
// records each benchmark's mean real time in milliseconds under the benchmark's function name;
// benchmarks record others (heap sizes) themselves. A comparison prints two figures and their
// ratio against a target (none when it is 0); a figure name may be a sum, "a+b". Free lines are
// printed as they are.
void RecordFigure(const std::string& name, double value);
void Compare(std::string label, std::string library_figure, std::string raw_figure,
             double target_ratio, std::string unit);
void AddSummaryLine(std::string line);
void PrintSummary();

}  // namespace kestrin::bench
