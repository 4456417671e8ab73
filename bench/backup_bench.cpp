// Backup of the one-million-row benchmark table beside the server's own dump tool (mariadb-dump),
// and Restore of that backup beside the command-line client reading the tool's dump
// (mariadb < dump.sql): the same data, in the same run. Backup's memory is the growth of the
// process's resident set while it runs; the dump tool's is its own whole resident set, read
// through kestrin-peak-rss so that it does not count this process's pages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_table.hpp"
#include "kestrin/kestrin.hpp"
#include "server/dump_check.hpp"
#include "server/dump_script.hpp"

extern char** environ;

namespace kestrin::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRestoreDatabase = "kestrin_bench_restore";
// A table of a tenth of the rows, to show that Backup's memory does not grow with the table.
constexpr std::string_view kSmallTable = "bench_tenth";
constexpr std::int64_t kSmallRowCount = kRowCount / 10;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Where the dump files live during the run; removed at exit.
class DumpDirectory {
 public:
  DumpDirectory() {
    std::string name = (fs::temp_directory_path() / "kestrin-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a directory");
    path_ = name;
  }
  ~DumpDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

const DumpDirectory& Dumps() {
  static const DumpDirectory directory;
  return directory;
}

const std::string& ToolDumpFile() {
  static const std::string path = Dumps().File("mariadb-dump.sql");
  return path;
}

const std::string& BackupFile() {
  static const std::string path = Dumps().File("backup.sql");
  return path;
}

struct ToolRun {
  double milliseconds = 0;
  double peak_megabytes = 0;    // the tool's own whole resident set at its largest
  double cpu_milliseconds = 0;  // the tool's user and system time
};

double Milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// This process's user and system time so far.
double OwnCpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
}

// What kestrin-peak-rss wrote about the tool it ran.
ToolRun ReadToolReport(const std::string& report, double milliseconds) {
  std::ifstream in(report);
  long long peak_kilobytes = 0;
  long long user_microseconds = 0;
  long long system_microseconds = 0;
  if (!(in >> peak_kilobytes >> user_microseconds >> system_microseconds)) {
    throw std::runtime_error("no figures in " + report);
  }
  return {milliseconds, static_cast<double>(peak_kilobytes) * 1024 / kMegabyte,
          static_cast<double>(user_microseconds + system_microseconds) / 1000.0};
}

// Runs a client program of the server with standard input and output redirected to files ("" for
// none), through kestrin-peak-rss. The password goes through the environment, never onto the
// command line.
ToolRun RunTool(const std::string& program, std::vector<std::string> arguments,
                const std::string& input, const std::string& output) {
  const ServerSettings settings = SettingsFromEnvironment();
  const std::string report = Dumps().File("tool-figures");
  std::vector<std::string> argv_text = {KESTRIN_PEAK_RSS,
                                        report,
                                        program,
                                        "--no-defaults",
                                        "--protocol=tcp",
                                        "--host=" + settings.host,
                                        "--port=" + std::to_string(settings.port),
                                        "--user=" + settings.user};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string password = "MYSQL_PWD=" + settings.password;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "MYSQL_PWD=", 10) != 0) envp.push_back(*entry);
  }
  envp.push_back(password.data());
  envp.push_back(nullptr);

  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = input.empty() ? ::open("/dev/null", O_RDONLY) : ::open(input.c_str(), O_RDONLY);
    const int out = output.empty() ? ::open("/dev/null", O_WRONLY)
                                   : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  const double milliseconds = MillisecondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " failed (status " + std::to_string(status) + ")");
  }
  return ReadToolReport(report, milliseconds);
}

// mariadb-dump's largest resident set, in megabytes (0 until it ran).
double& ToolDumpPeak() {
  static double peak = 0;
  return peak;
}

ToolRun RunDumpTool() {
  return RunTool("mariadb-dump", {std::string(kDatabase), std::string(kTable)}, "", ToolDumpFile());
}

// The resident set of this process, and its peak since the last reset, in bytes.
std::size_t StatusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoul(line.substr(key.size())) * 1024;
  }
  throw std::runtime_error("no " + std::string(key) + " in /proc/self/status");
}

// The largest growth of the resident set while `work` runs. Free heap memory is handed back first,
// so that the work cannot hide its needs in pages that earlier benchmarks left resident.
template <typename Work>
double PeakGrowthMegabytes(Work&& work) {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  const std::size_t before = StatusBytes("VmRSS:");
  work();
  const std::size_t peak = StatusBytes("VmHWM:");
  return static_cast<double>(peak > before ? peak - before : 0) / kMegabyte;
}

void RunBackup(TKestrinSrv& server, std::string_view table, const std::string& file) {
  if (server.Backup({std::string(table)}, file, false, true) != Value(false)) {
    throw std::runtime_error("Backup was cancelled");
  }
}

std::string Checksum(const RawConnection& connection, const std::string& table) {
  const StoredResult result = connection.Store("CHECKSUM TABLE " + table);
  MYSQL_ROW row = mysql_fetch_row(result.get());
  if (row == nullptr || row[1] == nullptr) throw std::runtime_error("no checksum of " + table);
  return row[1];
}

// The restored table must hold exactly what the benchmark table holds.
void CheckRestored(const RawConnection& connection) {
  const std::string restored = std::string(kRestoreDatabase) + "." + std::string(kTable);
  if (Checksum(connection, restored) != Checksum(connection, std::string(kTable))) {
    throw std::runtime_error(restored + " differs from the benchmark table");
  }
}

// The bytes of the longest line of a dump file, CR LF not counted.
std::size_t LongestLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t longest = 0;
  for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
  return longest > 0 ? longest - 1 : 0;
}

void PrepareRestoreDatabase(const RawConnection& connection) {
  connection.Run("CREATE DATABASE IF NOT EXISTS " + std::string(kRestoreDatabase) +
                 " CHARACTER SET utf8mb4");
}

void BM_MariadbDump(benchmark::State& state) {
  try {
    EnsureBenchTable();
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, RunDumpTool().peak_megabytes);
    ToolDumpPeak() = peak;
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_Backup(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    double peak = 0;
    // On a shared machine the load changes from second to second: each Backup runs right after
    // a run of the dump tool, and the best of each is compared too.
    double best_backup = 1e300;
    double best_tool = 1e300;
    double backup_cpu = 0;
    double tool_cpu = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const ToolRun tool = RunDumpTool();
      best_tool = std::min(best_tool, tool.milliseconds);
      tool_cpu += tool.cpu_milliseconds;
      state.ResumeTiming();
      const Clock::time_point start = Clock::now();
      const double cpu_before = OwnCpuMilliseconds();
      peak = std::max(peak, PeakGrowthMegabytes([&] { RunBackup(*server, kTable, BackupFile()); }));
      backup_cpu += OwnCpuMilliseconds() - cpu_before;
      best_backup = std::min(best_backup, MillisecondsSince(start));
    }
    RecordFigure("best Backup", best_backup);
    RecordFigure("best mariadb-dump", best_tool);

    // The same on a tenth of the rows: the peak stays where it is.
    const RawConnection connection;
    PrepareRestoreDatabase(connection);
    const std::string small = std::string(kRestoreDatabase) + "." + std::string(kSmallTable);
    connection.Run("DROP TABLE IF EXISTS " + small);
    connection.Run("CREATE TABLE " + small + " LIKE " + std::string(kTable));
    connection.Run("INSERT INTO " + small + " SELECT * FROM " + std::string(kTable) +
                   " WHERE id <= " + std::to_string(kSmallRowCount));
    if (server->SelectDB(std::string(kRestoreDatabase)) != Value(true)) {
      throw std::runtime_error("cannot select the restore database");
    }
    const double tenth_peak =
        PeakGrowthMegabytes([&] { RunBackup(*server, kSmallTable, Dumps().File("tenth.sql")); });
    connection.Run("DROP TABLE " + small);
    server->End();
    char line[256];
    std::snprintf(line, sizeof line,
                  "Backup peak memory (growth of the resident set): %.1f MB for %lld rows, %.1f "
                  "MB for %lld rows; mariadb-dump's own whole resident set: %.1f MB",
                  peak, static_cast<long long>(kRowCount), tenth_peak,
                  static_cast<long long>(kSmallRowCount), ToolDumpPeak());
    AddSummaryLine(line);
    // Both wait for the server most of the time: what each spends itself.
    std::snprintf(line, sizeof line,
                  "Client CPU per run (user + system): Backup %.0f ms, mariadb-dump %.0f ms",
                  backup_cpu / static_cast<double>(state.iterations()),
                  tool_cpu / static_cast<double>(state.iterations()));
    AddSummaryLine(line);
    std::snprintf(line, sizeof line, "Dump files: Backup %.1f MB, mariadb-dump %.1f MB",
                  static_cast<double>(fs::file_size(BackupFile())) / kMegabyte,
                  fs::exists(ToolDumpFile())
                      ? static_cast<double>(fs::file_size(ToolDumpFile())) / kMegabyte
                      : 0.0);
    AddSummaryLine(line);
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The command-line client reading the tool's dump, which drops and creates the table itself.
ToolRun RunRestoreTool() {
  return RunTool("mariadb",
                 {"--init-command=SET SESSION sql_log_off = 1", std::string(kRestoreDatabase)},
                 ToolDumpFile(), "");
}

void BM_MariadbRestore(benchmark::State& state) {
  try {
    EnsureBenchTable();
    if (!fs::exists(ToolDumpFile())) RunDumpTool();
    const RawConnection connection;
    PrepareRestoreDatabase(connection);
    // The tool's dump drops and creates the table itself.
    for (auto _ : state) RunRestoreTool();
    CheckRestored(connection);
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_Restore(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const auto server = ConnectBenchServer();
    if (!fs::exists(BackupFile())) RunBackup(*server, kTable, BackupFile());
    if (!fs::exists(ToolDumpFile())) RunDumpTool();
    const RawConnection connection;
    PrepareRestoreDatabase(connection);
    if (server->SelectDB(std::string(kRestoreDatabase)) != Value(true)) {
      throw std::runtime_error("cannot select the restore database");
    }
    const std::string restored = std::string(kRestoreDatabase) + "." + std::string(kTable);
    double peak = 0;
    double best_restore = 1e300;
    double best_tool = 1e300;
    const auto restore = [&] {
      if (server->Restore(BackupFile()) != Value(true)) throw std::runtime_error("not restored");
    };
    for (auto _ : state) {
      // As for Backup, each Restore runs right after a run of the client on the tool's dump.
      state.PauseTiming();
      best_tool = std::min(best_tool, RunRestoreTool().milliseconds);
      // The backup was made without its DROP and CREATE lines, so that restoring it cannot touch
      // the benchmark database; the empty table is made here, outside the timing.
      connection.Run("DROP TABLE IF EXISTS " + restored);
      connection.Run("CREATE TABLE " + restored + " LIKE " + std::string(kTable));
      state.ResumeTiming();
      const Clock::time_point start = Clock::now();
      peak = std::max(peak, PeakGrowthMegabytes(restore));
      best_restore = std::min(best_restore, MillisecondsSince(start));
    }
    RecordFigure("best Restore", best_restore);
    RecordFigure("best mariadb < dump.sql", best_tool);
    CheckRestored(connection);
    char line[256];
    std::snprintf(line, sizeof line,
                  "Restore peak memory (growth of the resident set): %.1f MB for a dump of %.1f MB "
                  "whose longest line has %.1f MB",
                  peak, static_cast<double>(fs::file_size(BackupFile())) / kMegabyte,
                  static_cast<double>(LongestLine(BackupFile())) / kMegabyte);
    AddSummaryLine(line);
    server->End();
    state.SetItemsProcessed(state.iterations() * kRowCount);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The look Restore takes at the whole file before it runs any of it, alone: its share of a
// restore is this beside BM_Restore. Own format: one pass over its lines (arg 0); a script (the
// portable dump of the same table, arg 1): the check of the lines, then every statement split
// by the lexer.
void BM_RestoreCheck(benchmark::State& state) {
  try {
    EnsureBenchTable();
    const bool script = state.range(0) == 1;
    static const std::string portable = Dumps().File("portable.sql");
    const std::string& file = script ? portable : BackupFile();
    if (!fs::exists(file)) {
      const auto server = ConnectBenchServer();
      server->lPortableDump = script;
      RunBackup(*server, kTable, file);
      server->End();
    }
    double best = 1e300;
    for (auto _ : state) {
      const Clock::time_point start = Clock::now();
      const backup::DumpVerdict verdict = backup::CheckDump(file, nullptr);
      if (verdict.failure != InternalError{}) throw std::runtime_error(verdict.reason);
      std::size_t statements = 0;
      if (script) {
        backup::ScriptStatements split(file, sql::LexMode{});
        std::string_view statement;
        std::size_t line = 0;
        while (split.Next(statement, line)) ++statements;
        if (split.failure() != InternalError{}) throw std::runtime_error(split.reason());
      }
      benchmark::DoNotOptimize(statements);
      best = std::min(best, MillisecondsSince(start));
    }
    RecordFigure(script ? "check of a script" : "check of the own format", best);
    state.SetItemsProcessed(state.iterations() * kRowCount);
    state.SetLabel(script ? "portable script" : "own format");
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

BENCHMARK(BM_MariadbDump)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MariadbRestore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RestoreCheck)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

const bool kCompared = [] {
  Compare("Backup vs mariadb-dump (1,000,000 rows)", "BM_Backup", "BM_MariadbDump", 1.0, "ms");
  Compare("Restore vs mariadb < dump.sql", "BM_Restore", "BM_MariadbRestore", 0.8, "ms");
  Compare("Restore's check of its own format vs the whole Restore", "check of the own format",
          "BM_Restore", 0.1, "ms");
  Compare("Restore's check of a script vs the whole Restore", "check of a script", "BM_Restore",
          0.1, "ms");
  Compare("Backup vs mariadb-dump, best alternating", "best Backup", "best mariadb-dump", 1.0,
          "ms");
  Compare("Restore vs mariadb < dump, best alternating", "best Restore", "best mariadb < dump.sql",
          0.8, "ms");
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
