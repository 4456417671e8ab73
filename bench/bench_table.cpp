/*
 * Connects to the server named by the environment, fills the shared table when its row count is
 * off, and gathers the numbers printed at the end. The same settings feed both kinds of
 * connection, the raw handle and the server object. All summary data goes through one process-wide
 * instance without locking. A comparison holds only the names of its figures, which PrintSummary
 * looks up, so it may be registered before the figures exist, while PrintSummary has to run after
 * the last of them is recorded.
 */
#include "bench_table.hpp"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::bench {

namespace {

constexpr std::int64_t kRowsPerInsert = 2000;

// Only an unset variable is an error; one set to an empty text is returned as it is, so an empty
// password passes.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    throw std::runtime_error(std::string(name) +
                             " is not set: start a server with scripts/test-server first");
  }
  return value;
}

// One row's values as SQL literals. Every column holds a NULL now and then; names and notes
// hold multi-byte characters.
void AppendRow(std::string& sql, std::int64_t id) {
  // The values follow from the id alone, so a rebuilt table holds the same data. Id 12 gives
  // 'Kunde Jürgen 12', '1952-01-13', 950.28, 1 and 'Notiz 12: ' followed by twelve x.
  const std::string number = std::to_string(id);
  sql += '(' + number + ',';
  // The NULL divisors (101, 103, 107, 109, 113) are different primes, so NULLs rarely meet in one
  // row: the first row with two of them is 101 * 103 = 10403.
  if (id % 101 == 0) {
    sql += "NULL,";
  } else {
    sql += std::string("'Kunde ") + (id % 3 == 0 ? "J\xC3\xBCrgen " : "Anna ") + number + "',";
  }
  if (id % 103 == 0) {
    sql += "NULL,";
  } else {
    char date[16];
    // Days stop at 28, so the date exists in every month; years run from 1940 to 2009.
    std::snprintf(date, sizeof date, "'%04d-%02d-%02d',", static_cast<int>(1940 + id % 70),
                  static_cast<int>(1 + id % 12), static_cast<int>(1 + id % 28));
    sql += date;
  }
  if (id % 107 == 0) {
    sql += "NULL,";
  } else {
    // The product passes the 32-bit range (7,919,000,000 for the last id), hence the 64-bit type.
    // The cents are padded to two digits: id 11 gives 87109, written 871.09 and not 871.9.
    const std::int64_t cents = id * 7919 % 100'000'000;
    char amount[32];
    std::snprintf(amount, sizeof amount, "%lld.%02lld,", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    sql += amount;
  }
  sql += id % 109 == 0 ? "NULL," : (id % 5 == 0 ? "0," : "1,");
  if (id % 113 == 0) {
    sql += "NULL)";
  } else {
    sql += "'Notiz " + number + ": " + std::string(static_cast<std::size_t>(id % 150), 'x') + "')";
  }
}

// Returns -1 when the count cannot be read, as when the table does not exist yet. That never
// equals kRowCount, so EnsureBenchTable then builds the table.
std::int64_t CountRows(const RawConnection& connection) {
  if (mysql_query(connection.get(), "SELECT COUNT(*) FROM bench_rows") != 0) return -1;
  MYSQL_RES* result = mysql_store_result(connection.get());
  if (result == nullptr) return -1;
  std::int64_t count = -1;
  if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) {
    std::from_chars(row[0], row[0] + std::char_traits<char>::length(row[0]), count);
  }
  mysql_free_result(result);
  return count;
}

// The two figures are keys into Summary::figures, not numbers. The unit is only printed, never
// converted, so both figures must already be in it.
struct Comparison {
  std::string label;
  std::string library_figure;
  std::string raw_figure;
  double target_ratio;
  std::string unit;
};

struct Summary {
  std::vector<Comparison> comparisons;
  std::vector<std::string> lines;
  std::map<std::string, double> figures;
};

// Built on first use, because Compare is called from initializers of namespace-scope constants in
// other source files, whose order relative to this one is not fixed.
Summary& summary() {
  static Summary instance;
  return instance;
}

}  // namespace

ServerSettings SettingsFromEnvironment() {
  ServerSettings settings;
  settings.host = Environment("KESTRIN_TEST_HOST");
  const std::string port = Environment("KESTRIN_TEST_PORT");
  std::from_chars(port.data(), port.data() + port.size(), settings.port);
  settings.user = Environment("KESTRIN_TEST_USER");
  settings.password = Environment("KESTRIN_TEST_PASSWORD");
  return settings;
}

RawConnection::RawConnection() : mysql_(mysql_init(nullptr)) {
  if (mysql_ == nullptr) throw std::runtime_error("mysql_init failed");
  const ServerSettings settings = SettingsFromEnvironment();
  // Has to be set before connecting; the name literals in AppendRow are UTF-8 bytes.
  mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(mysql_, settings.host.c_str(), settings.user.c_str(),
                          settings.password.c_str(), nullptr, settings.port, nullptr, 0)) {
    // The message belongs to the handle, so it is copied before the handle is closed.
    const std::string error = mysql_error(mysql_);
    mysql_close(mysql_);
    throw std::runtime_error("cannot connect to the benchmark server: " + error);
  }
  // The test server logs every statement; the benchmark's own are not worth keeping.
  Run("SET sql_log_off = 1");
  // The connection was opened without a database, since this one may not exist on the first run.
  // Statements that name bench_rows without a database rely on the selection made next.
  Run("CREATE DATABASE IF NOT EXISTS " + std::string(kDatabase) + " CHARACTER SET utf8mb4");
  if (mysql_select_db(mysql_, std::string(kDatabase).c_str()) != 0) {
    const std::string error = mysql_error(mysql_);
    mysql_close(mysql_);
    throw std::runtime_error("cannot use the benchmark database: " + error);
  }
}

RawConnection::~RawConnection() {
  mysql_close(mysql_);
}

// Sends the text by length, so it needs no terminating zero. Results are not fetched here: after a
// SELECT the caller must take the result before running the next statement. Errors quote only the
// first 200 characters, as an INSERT of 2000 rows is very long.
void RawConnection::Run(std::string_view sql) const {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    throw std::runtime_error("statement failed: " + std::string(sql.substr(0, 200)) + ": " +
                             mysql_error(mysql_));
  }
}

void EnsureBenchTable() {
  const RawConnection connection;
  // Only the number of rows is compared, not their contents or the column types: after changing
  // AppendRow or the CREATE TABLE below, drop the old table by hand.
  if (CountRows(connection) == kRowCount) return;
  std::fprintf(stderr, "Making the benchmark table %.*s.%.*s (%lld rows), once...\n",
               static_cast<int>(kDatabase.size()), kDatabase.data(),
               static_cast<int>(kTable.size()), kTable.data(), static_cast<long long>(kRowCount));
  connection.Run("DROP TABLE IF EXISTS bench_rows");
  connection.Run(
      "CREATE TABLE bench_rows (id INT PRIMARY KEY, name VARCHAR(40), born DATE, "
      "amount DECIMAL(12,2), active TINYINT, note TEXT) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  std::string sql;
  for (std::int64_t first = 1; first <= kRowCount; first += kRowsPerInsert) {
    sql = "INSERT INTO bench_rows VALUES ";
    // Batches run 1 to 2000, 2001 to 4000 and so on; the minimum cuts the last one short if
    // kRowCount is not a multiple of the batch.
    const std::int64_t last = std::min(first + kRowsPerInsert - 1, kRowCount);
    for (std::int64_t id = first; id <= last; ++id) {
      if (id > first) sql += ',';
      AppendRow(sql, id);
    }
    connection.Run(sql);
  }
  if (CountRows(connection) != kRowCount) throw std::runtime_error("benchmark table incomplete");
}

std::shared_ptr<TKestrinSrv> ConnectBenchServer() {
  const ServerSettings settings = SettingsFromEnvironment();
  auto server = std::make_shared<TKestrinSrv>()->New(
      settings.host, settings.user, settings.password, static_cast<int>(settings.port), Value(),
      std::string(kDatabase), Value::Callback([](const std::vector<Value>& args) {
        throw std::runtime_error("the benchmark's server object reported error " +
                                 std::to_string(args.at(1).AsInt()));
        // Never reached; it makes the lambda's return type Value instead of void.
        return Value();
      }));
  server->Execute("SET sql_log_off = 1");
  return server;
}

std::size_t HeapInUse() {
  // Large blocks are mapped outside the arenas and counted only in hblkhd, so both parts are
  // needed.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void HeapPeak::Sample() {
  const std::size_t now = HeapInUse();
  // The first test guards the unsigned subtraction: with a baseline of 100 and a sample of 90, the
  // difference would wrap to a huge number.
  if (now > baseline_ && now - baseline_ > peak_) peak_ = now - baseline_;
}

void RecordFigure(const std::string& name, double value) {
  // A name recorded twice keeps the later value.
  summary().figures[name] = value;
}

void Compare(std::string label, std::string library_figure, std::string raw_figure,
             double target_ratio, std::string unit) {
  summary().comparisons.push_back({std::move(label), std::move(library_figure),
                                   std::move(raw_figure), target_ratio, std::move(unit)});
}

void AddSummaryLine(std::string line) {
  summary().lines.push_back(std::move(line));
}

void PrintSummary() {
  const Summary& all = summary();
  std::printf("\nSummary\n");
  for (const Comparison& comparison : all.comparisons) {
    const auto library = all.figures.find(comparison.library_figure);
    const auto raw = all.figures.find(comparison.raw_figure);
    // A figure is missing when its benchmark was filtered out or failed; the comparison is then
    // left out.
    if (library == all.figures.end() || raw == all.figures.end()) continue;
    // Lower is better: 150 ms against 100 ms gives 1.50. The verdict uses the unrounded ratio, so
    // 1.504 prints as 1.50 but does not meet a target of 1.50.
    const double ratio = library->second / raw->second;
    std::printf("  %-40s library %9.1f %s   raw C API %9.1f %s   ratio %.2f (target %.2f: %s)\n",
                comparison.label.c_str(), library->second, comparison.unit.c_str(), raw->second,
                comparison.unit.c_str(), ratio, comparison.target_ratio,
                ratio <= comparison.target_ratio ? "met" : "NOT met");
  }
  for (const std::string& line : all.lines) std::printf("  %s\n", line.c_str());
}

}  // namespace kestrin::bench
