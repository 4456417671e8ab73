// kestrin-stream-bench: a streamed result walked with TKestrinStream beside the raw client
// library's mysql_use_result walk of the same statement, with each walk's time and peak resident
// set. Each walk runs in a child process of its own, so that its peak is its own; both row counts
// are walked to show that the peak does not grow with the rows.
//
//   kestrin-stream-bench [--rows N]     (default 10000000; the small run walks N / 10)
//
// The rows come from the server's sequence engine (no table to create): an INT, a multi-byte
// VARCHAR that is NULL in one row of twenty, a DECIMAL and a DATE. Needs the server named by the
// KESTRIN_TEST_* variables.
#include <mysql.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "bench_server.hpp"
#include "kestrin/kestrin.hpp"

namespace {

using kestrin::bench::ServerSettings;
using kestrin::bench::SettingsFromEnvironment;

using Clock = std::chrono::steady_clock;

std::string Statement(std::uint64_t rows) {
  return "SELECT seq, IF(seq % 20 = 0, NULL, CONCAT('Zürich-Straße ', seq)), seq * 1.25, "
         "DATE '2000-01-01' + INTERVAL (seq % 9000) DAY FROM kestrin_bench.seq_1_to_" +
         std::to_string(rows);
}

// A result checksum both walks compute alike, so that neither can skip its values.
struct Checksum {
  std::uint64_t value = 0;
  void Add(std::uint64_t x) { value = value * 31 + x; }
};

std::uint64_t RawWalk(const ServerSettings& server, std::uint64_t rows) {
  MYSQL* mysql = mysql_init(nullptr);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(mysql, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                          nullptr, server.port, nullptr, 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(mysql));
    std::exit(2);
  }
  const std::string sql = Statement(rows);
  mysql_real_query(mysql, sql.data(), sql.size());
  MYSQL_RES* result = mysql_use_result(mysql);
  Checksum sum;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    sum.Add(std::strtoull(row[0], nullptr, 10));
    sum.Add(row[1] ? lengths[1] : 0);
    sum.Add(static_cast<std::uint64_t>(std::strtod(row[2], nullptr)));
    sum.Add(lengths[3]);
  }
  mysql_free_result(result);
  mysql_close(mysql);
  return sum.value;
}

std::uint64_t StreamWalk(const ServerSettings& server, std::uint64_t rows) {
  using namespace kestrin;
  const auto srv =
      std::make_shared<TKestrinSrv>()->New(server.host, server.user, server.password, server.port);
  if (srv->lError.AsBool()) std::exit(2);
  const auto stream = srv->Stream(Statement(rows));
  Checksum sum;
  while (stream->Next()) {
    sum.Add(static_cast<std::uint64_t>(stream->FieldRaw(1).AsInt()));
    const Value name = stream->FieldRaw(2);
    sum.Add(name.IsNull() ? 0 : name.Len());
    sum.Add(static_cast<std::uint64_t>(stream->FieldRaw(3).AsDouble()));
    sum.Add(stream->FieldRaw(4).IsDate() ? 10 : 0);
  }
  srv->End();
  return sum.value;
}

struct Figures {
  double milliseconds = 0;
  double peak_megabytes = 0;
  std::uint64_t checksum = 0;
};

// Runs `walk` in a child process: its time (measured there) and its peak resident set.
Figures InChild(const std::function<std::uint64_t()>& walk) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(2);
  std::fflush(stdout);  // the child must not write the parent's buffered lines again
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const auto start = Clock::now();
    Figures figures;
    figures.checksum = walk();
    figures.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (write(channel[1], &figures, sizeof figures) != sizeof figures) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  Figures figures;
  const bool read_all = read(channel[0], &figures, sizeof figures) == sizeof figures;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a walk failed\n");
    std::exit(2);
  }
  figures.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t rows = 10'000'000;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--rows") == 0 && k + 1 < argc) {
      rows = std::strtoull(argv[++k], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--rows N]\n", argv[0]);
      return 1;
    }
  }
  if (rows < 10) rows = 10;
  const ServerSettings server = SettingsFromEnvironment();
  {
    // The sequence tables are there in every database; the statement needs one to name.
    const auto admin = std::make_shared<kestrin::TKestrinSrv>()->New(server.host, server.user,
                                                                     server.password, server.port);
    admin->Execute("CREATE DATABASE IF NOT EXISTS kestrin_bench");
    admin->End();
  }
  std::printf("%12s  %-28s %12s %14s\n", "rows", "walk", "time (ms)", "peak RSS (MB)");
  for (const std::uint64_t count : {rows / 10, rows}) {
    const Figures raw = InChild([&] { return RawWalk(server, count); });
    const Figures library = InChild([&] { return StreamWalk(server, count); });
    std::printf("%12llu  %-28s %12.0f %14.1f\n", static_cast<unsigned long long>(count),
                "raw mysql_use_result", raw.milliseconds, raw.peak_megabytes);
    std::printf("%12llu  %-28s %12.0f %14.1f   time ratio %.2f\n",
                static_cast<unsigned long long>(count), "TKestrinStream, FieldRaw",
                library.milliseconds, library.peak_megabytes,
                library.milliseconds / raw.milliseconds);
    if (raw.checksum != library.checksum) {
      std::fprintf(stderr, "the walks read different values\n");
      return 2;
    }
  }
  return 0;
}
