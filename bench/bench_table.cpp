/*
 * Builds the table the benchmarks read and gathers their figures for a closing report.
 * EnsureBenchTable opens a RawConnection, keeps a table whose comment and row count match, and
 * otherwise fills a new one in batches, seeding a row's values with its id. Separately,
 * RecordFigure, Compare and AddSummaryLine store into one process-wide Summary. PrintSummary looks
 * figures up by name at the end, so a comparison may be registered before its figures exist.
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

#include "kestrin/value.hpp"

namespace kestrin::bench {

namespace {

// One million rows make 500 INSERT statements of this size.
constexpr std::int64_t kRowsPerInsert = 2000;
// Kept as the table's comment: a table made by another generator is made again.
constexpr std::string_view kGenerator =
    "kestrin bench rows: splitmix64 per id, 5% NULL, UTF-8 words";

// The generator's random numbers: splitmix64, whose output is defined bit for bit, so every
// machine makes the same table (the standard distributions are not portable).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The unsigned addition and multiplications are meant to wrap modulo 2^64; the algorithm
    // relies on it.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1, so bound must not be zero.
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
  bool OneIn(std::uint64_t n) { return Below(n) == 0; }

 private:
  std::uint64_t state_;
};

// Words of 1- to 4-byte UTF-8 characters: Latin, Latin with diacritics (2 bytes), Greek, Cyrillic
// (2 bytes), CJK and the euro sign (3 bytes), emoji and musical symbols (4 bytes).
constexpr std::string_view kWords[] = {
    "Anna",     "Jürgen",    "Zoë",     "Søren",   "Łukasz",   "Émile",    "Ñandú",   "Straße",
    "Ἀθηνᾶ",    "Дмитрий",   "Ольга",   "王芳",    "李娜",     "東京",     "€uro",    "naïve",
    "café",     "😀",         "🎉party",  "𝄞music",  "mañana",   "Œuvre",    "Ünal",    "ĳssel",
    "order",    "delivered", "invoice", "paid",    "late",     "returned", "credit",  "note",
    "カタカナ", "한국어",    "עברית",   "العربية", "ελληνικά", "🚀rocket",  "naïveté", "smørrebrød"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Up to `max_characters` characters of words separated by single blanks; never a leading or
// trailing blank, so a padded value stripped of its blanks gives the text back.
std::string Words(Random& random, std::size_t max_characters) {
  // The + 1 makes max_characters itself possible, and 0 gives an empty text, which is distinct
  // from NULL.
  const std::size_t wanted = random.Below(max_characters + 1);
  std::string text;
  std::size_t characters = 0;
  while (characters < wanted) {
    const std::string_view word = kWords[random.Below(kWordCount)];
    // Lengths count characters, as VARCHAR(40) does, not bytes; the extra 1 is the blank before
    // every word but the first.
    const std::size_t length = Utf8Length(word) + (text.empty() ? 0 : 1);
    // The first word that does not fit ends the text, even if a shorter one would fit. With wanted
    // = 10, "Jürgen" takes 6; "Anna" would need 4 + 1 more, making 11, so the text stays "Jürgen".
    if (characters + length > wanted) break;
    if (!text.empty()) text += ' ';
    text += word;
    characters += length;
  }
  return text;
}

// One row's values as SQL literals, from the row's own random numbers: about one value in twenty
// of every column but the key is NULL.
void AppendRow(std::string& sql, std::int64_t id) {
  // A fresh generator per row makes the values independent of how rows are grouped into INSERTs.
  Random random(static_cast<std::uint64_t>(id));
  // The NULL draw comes first, and a NULL skips the draws of its literal, so adding, removing or
  // moving a draw shifts the later columns of the row. After such a change kGenerator needs a new
  // text, or tables already made still count as current.
  const auto null_or = [&](auto&& literal) {
    if (random.OneIn(20)) {
      sql += "NULL";
    } else {
      literal();
    }
  };
  // Appended piece by piece: GCC 12 at -O3 takes a literal + string for an overlapping copy.
  sql += '(';
  sql += std::to_string(id);
  sql += ',';
  null_or([&] {
    sql += '\'';
    // Words go between the quotes unescaped, which works because kWords holds no quote or
    // backslash; a new word must keep to that.
    sql += Words(random, 40);
    sql += '\'';
  });
  sql += ',';
  null_or([&] {
    char date[16];
    // Years run from 1930 to 2009, and days stop at 28 so that the date exists in every month.
    std::snprintf(date, sizeof date, "'%04d-%02d-%02d'", static_cast<int>(1930 + random.Below(80)),
                  static_cast<int>(1 + random.Below(12)), static_cast<int>(1 + random.Below(28)));
    sql += date;
  });
  sql += ',';
  null_or([&] {
    // The amount is drawn in whole cents to avoid floating-point rounding: 12345 becomes 123.45
    // and 5 becomes 0.05. The largest, 999999.99, fits DECIMAL(12,2).
    const auto cents = static_cast<long long>(random.Below(100'000'000));
    char amount[32];
    // The sign is printed apart from the number, since an integer part of 0 could not carry it:
    // -0.05.
    std::snprintf(amount, sizeof amount, "%s%lld.%02lld", random.OneIn(10) ? "-" : "", cents / 100,
                  cents % 100);
    sql += amount;
  });
  sql += ',';
  null_or([&] { sql += random.OneIn(3) ? "0" : "1"; });
  sql += ',';
  null_or([&] {
    sql += '\'';
    sql += Words(random, 200);
    sql += '\'';
  });
  sql += ')';
}

// The first column of the first row of `sql` as text; empty when there is none. Throws when the
// statement fails.
std::string FirstValue(const RawConnection& connection, const std::string& sql) {
  const StoredResult result = connection.Store(sql);
  const MYSQL_ROW row = mysql_fetch_row(result.get());
  // A NULL in the first column also gives an empty string. The text is copied into the returned
  // string before result frees the row.
  return row && row[0] ? row[0] : "";
}

bool TableIsComplete(const RawConnection& connection) {
  const std::string comment = FirstValue(
      connection, "SELECT table_comment FROM information_schema.tables WHERE table_schema = '" +
                      std::string(kDatabase) + "' AND table_name = '" + std::string(kTable) + "'");
  // The order matters: a missing table gives an empty comment, so the count, which would throw
  // without a table, is not run. The count catches a table whose filling was cut short.
  return comment == kGenerator &&
         FirstValue(connection, "SELECT COUNT(*) FROM " + std::string(kTable)) ==
             std::to_string(kRowCount);
}

struct Comparison {
  std::string label;
  std::string library_figure;
  std::string raw_figure;
  // The highest library/raw ratio that still counts as met.
  double target_ratio;
  std::string unit;
};

struct Summary {
  std::vector<Comparison> comparisons;
  std::vector<std::string> lines;
  std::map<std::string, double> figures;
};

// Built on first use, because Compare is called from initializers of namespace-scope constants in
// other source files, before main and in no fixed order between files.
Summary& summary() {
  static Summary instance;
  return instance;
}

}  // namespace

RawConnection::RawConnection() : mysql_(mysql_init(nullptr)) {
  if (mysql_ == nullptr) throw std::runtime_error("mysql_init failed");
  const ServerSettings settings = SettingsFromEnvironment();
  // The character set has to be chosen before connecting to apply to the new session.
  mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // No database is named here because it may not exist yet; it is created and selected below.
  if (!mysql_real_connect(mysql_, settings.host.c_str(), settings.user.c_str(),
                          settings.password.c_str(), nullptr, settings.port, nullptr, 0)) {
    // The message belongs to the handle, so it is copied before mysql_close releases it.
    const std::string error = mysql_error(mysql_);
    mysql_close(mysql_);
    throw std::runtime_error("cannot connect to the benchmark server: " + error);
  }
  // The test server logs every statement; the benchmark's own are not worth keeping.
  Run("SET sql_log_off = 1");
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

void RawConnection::Run(std::string_view sql) const {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    // The statement is cut to 200 bytes because a batch INSERT carries thousands of rows' worth of
    // text.
    throw std::runtime_error("statement failed: " + std::string(sql.substr(0, 200)) + ": " +
                             mysql_error(mysql_));
  }
}

StoredResult RawConnection::Store(std::string_view sql) const {
  Run(sql);
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (result == nullptr) {
    throw std::runtime_error("no rows stored of: " + std::string(sql.substr(0, 200)) + ": " +
                             mysql_error(mysql_));
  }
  return StoredResult(result, mysql_free_result);
}

void EnsureBenchTable() {
  const RawConnection connection;
  if (TableIsComplete(connection)) return;
  std::fprintf(stderr, "Making the benchmark table %.*s.%.*s (%lld rows), once...\n",
               static_cast<int>(kDatabase.size()), kDatabase.data(),
               static_cast<int>(kTable.size()), kTable.data(), static_cast<long long>(kRowCount));
  connection.Run("DROP TABLE IF EXISTS bench_rows");
  // The comment stored here is what TableIsComplete later compares with kGenerator, so the two
  // must stay equal.
  connection.Run(
      "CREATE TABLE bench_rows (id INT PRIMARY KEY, name VARCHAR(40), born DATE, "
      "amount DECIMAL(12,2), active TINYINT(1), note TEXT) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
      "COMMENT='" +
      std::string(kGenerator) + "'");
  std::string sql;
  for (std::int64_t first = 1; first <= kRowCount; first += kRowsPerInsert) {
    sql = "INSERT INTO bench_rows VALUES ";
    // Both ends are inclusive: 1 to 2000, then 2001 to 4000, and last 998001 to 1000000. The min
    // matters only if kRowCount stops being a multiple of the batch size.
    const std::int64_t last = std::min(first + kRowsPerInsert - 1, kRowCount);
    for (std::int64_t id = first; id <= last; ++id) {
      if (id > first) sql += ',';
      AppendRow(sql, id);
    }
    connection.Run(sql);
  }
  if (!TableIsComplete(connection)) throw std::runtime_error("benchmark table incomplete");
}

std::shared_ptr<TKestrinSrv> ConnectBenchServer() {
  const ServerSettings settings = SettingsFromEnvironment();
  auto server = std::make_shared<TKestrinSrv>()->New(
      settings.host, settings.user, settings.password, static_cast<int>(settings.port), Value(),
      std::string(kDatabase), Value::Callback([](const std::vector<Value>& args) {
        throw std::runtime_error("the benchmark's server object reported error " +
                                 std::to_string(args.at(1).AsInt()));
        return Value();
      }));
  server->Execute("SET sql_log_off = 1");
  return server;
}

std::size_t HeapInUse() {
  // mallinfo2 reports sizes as size_t, where the older mallinfo has int fields that wrap on large
  // heaps.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void HeapPeak::Sample() {
  const std::size_t now = HeapInUse();
  // The comparison comes before the subtraction because the sizes are unsigned: a heap below the
  // baseline would wrap to a huge peak. From a baseline of 10 MB, a sample of 13 MB records 3 and
  // one of 8 MB is ignored.
  if (now > baseline_ && now - baseline_ > peak_) peak_ = now - baseline_;
}

void RecordFigure(const std::string& name, double value) {
  // A name recorded again keeps only its last value, so runs that share a function name, such as
  // one benchmark with several arguments, leave the figure of the last.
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
  // A figure, or the sum of the figures named between "+"; false when one of them is missing.
  const auto figure = [&](std::string_view name, double& value) {
    value = 0;
    // For "a+b" the parts are [0,1) and [2,3); begin then becomes 4, past the size of 3, and the
    // loop ends. Blanks around "+" are not stripped and would become part of the name.
    for (std::size_t begin = 0; begin <= name.size();) {
      const std::size_t end = std::min(name.find('+', begin), name.size());
      const auto found = all.figures.find(std::string(name.substr(begin, end - begin)));
      if (found == all.figures.end()) return false;
      value += found->second;
      begin = end + 1;
    }
    return true;
  };
  std::printf("\nSummary\n");
  for (const Comparison& comparison : all.comparisons) {
    double library = 0;
    double raw = 0;
    // A comparison is left out when a figure is missing, as when a filter kept its benchmark from
    // running.
    if (!figure(comparison.library_figure, library) || !figure(comparison.raw_figure, raw))
      continue;
    // Lower is better: 900 against 1000 gives 0.90, which meets a target of 1.0.
    const double ratio = library / raw;
    std::printf("  %-40s library %9.1f %s   reference %9.1f %s   ratio %6.2f",
                comparison.label.c_str(), library, comparison.unit.c_str(), raw,
                comparison.unit.c_str(), ratio);
    if (comparison.target_ratio > 0) {
      std::printf(" (target %.2f: %s)", comparison.target_ratio,
                  ratio <= comparison.target_ratio ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  for (const std::string& line : all.lines) std::printf("  %s\n", line.c_str());
}

}  // namespace kestrin::bench
