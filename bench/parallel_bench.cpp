// kestrin-parallel-bench [--full] [--rounds N]
//
// Backup and Restore over several connections beside mydumper and myloader with the same number
// of threads, and beside mariadb-dump and `mariadb < dump`, on two databases: four tables of
// 500,000 realistic rows and one table of 2,000,000 (a tenth of both without --full). Each tool
// runs as a child of kestrin-peak-rss, which reports the child's own wall time and peak resident
// set; kestrin-dump is the library's client. The tools take turns within each round, so that a
// slower or faster period of the shared machine falls on all of them. Prints one line per run and
// a table of the best times at the end, beside the floor: the same rows read over as many
// connections of the client library with nothing formatted or written.
//
// The test server logs every statement into a table, which a production server does not: every
// INSERT of a restore would be copied there under one table lock, and every tool's statements
// would wait for it. The benchmark switches the log off for its run and back on at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "raw_parallel_read.hpp"

namespace kestrin::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  double seconds = 0;
  double peak_megabytes = 0;
};

// Runs `arguments` through kestrin-peak-rss with standard input and output on files ("" for
// none). Throws when the program fails, with the end of what it wrote to standard error.
Figures RunMeasured(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::string& output = "") {
  const std::string report = (fs::temp_directory_path() / "kestrin-parallel-bench.rss").string();
  const std::string errors = report + ".stderr";
  std::vector<std::string> text = {KESTRIN_PEAK_RSS, report};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = output.empty() ? ::open("/dev/null", O_WRONLY)
                                   : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream said(errors);
    std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 600;
    if (text.size() > kTail) text.erase(0, text.size() - kTail);
    throw std::runtime_error(arguments.front() + " failed (status " + std::to_string(status) +
                             "): " + text);
  }
  std::ifstream figures(report);
  long long peak_kilobytes = 0;
  figures >> peak_kilobytes;
  return {seconds, static_cast<double>(peak_kilobytes) / 1024.0};
}

// The benchmark's files: a scratch directory, the client option file that gives every tool the
// account without a password on a command line, and kestrin-dump's password file.
struct Setup {
  fs::path directory;
  std::string options;
  std::string password;
  ServerSettings server;
  std::string kestrin_dump;
};

Setup MakeSetup() {
  Setup setup;
  setup.server = SettingsFromEnvironment();
  setup.directory =
      fs::temp_directory_path() / ("kestrin-parallel-bench-" + std::to_string(::getpid()));
  fs::create_directories(setup.directory);
  setup.options = (setup.directory / "client.cnf").string();
  std::ofstream options(setup.options);
  for (const char* group : {"client", "mydumper", "myloader"}) {
    options << '[' << group << "]\nhost=" << setup.server.host << "\nport=" << setup.server.port
            << "\nuser=" << setup.server.user << "\npassword=" << setup.server.password << "\n";
  }
  options.close();
  setup.password = (setup.directory / "password").string();
  std::ofstream(setup.password) << setup.server.password << "\n";
  fs::permissions(setup.options, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(setup.password, fs::perms::owner_read | fs::perms::owner_write);
  setup.kestrin_dump = KESTRIN_DUMP;
  return setup;
}

// A database of `tables` tables of `rows` rows each, copied from the benchmark table (the rows
// of a table of more rows than it holds repeat it under new keys). Kept for later runs.
void EnsureDatabase(const RawConnection& connection, const std::string& database, int tables,
                    std::int64_t rows) {
  connection.Run("CREATE DATABASE IF NOT EXISTS " + database);
  for (int i = 1; i <= tables; ++i) {
    const std::string table = database + ".t" + std::to_string(i);
    const StoredResult count =
        connection.Store("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                         database + "' AND TABLE_NAME = 't" + std::to_string(i) + "'");
    if (std::string(mysql_fetch_row(count.get())[0]) == "1") {
      const StoredResult have = connection.Store("SELECT COUNT(*) FROM " + table);
      if (std::stoll(mysql_fetch_row(have.get())[0]) == rows) continue;
    }
    std::fprintf(stderr, "Making %s (%lld rows), once...\n", table.c_str(),
                 static_cast<long long>(rows));
    connection.Run("DROP TABLE IF EXISTS " + table);
    connection.Run("CREATE TABLE " + table + " LIKE kestrin_bench.bench_rows");
    for (std::int64_t copied = 0; copied < rows; copied += kRowCount) {
      connection.Run(
          "INSERT INTO " + table + " SELECT id + " + std::to_string(copied) +
          ", name, born, amount, active, note FROM kestrin_bench.bench_rows WHERE id <= " +
          std::to_string(std::min<std::int64_t>(kRowCount, rows - copied)));
    }
    connection.Store("ANALYZE TABLE " + table);
  }
}

// "writers held 1.2 ms" from a dump's snapshot line, -1 when there is none.
double WritersHeld(const std::string& dump) {
  std::ifstream in(dump);
  std::string line;
  for (int i = 0; i < 20 && std::getline(in, line); ++i) {
    const std::size_t at = line.find("writers held ");
    if (at != std::string::npos) return std::stod(line.substr(at + 13));
  }
  return -1;
}

// Switches the server's general query log off while it lives, and back to what it was.
class GeneralLogOff {
 public:
  explicit GeneralLogOff(const RawConnection& connection) : connection_(connection) {
    const StoredResult log = connection.Store("SELECT @@GLOBAL.general_log");
    was_on_ = std::string(mysql_fetch_row(log.get())[0]) == "1";
    if (was_on_) connection.Run("SET GLOBAL general_log = OFF");
  }
  ~GeneralLogOff() {
    if (was_on_) mysql_query(connection_.get(), "SET GLOBAL general_log = ON");
  }
  GeneralLogOff(const GeneralLogOff&) = delete;
  GeneralLogOff& operator=(const GeneralLogOff&) = delete;

 private:
  const RawConnection& connection_;
  bool was_on_ = false;
};

struct Result {
  std::vector<double> seconds;
  double peak = 0;
  void Add(const Figures& figures) {
    seconds.push_back(figures.seconds);
    peak = std::max(peak, figures.peak_megabytes);
  }
  double Best() const {
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
  }
};

}  // namespace
}  // namespace kestrin::bench

int main(int argc, char** argv) {
  using namespace kestrin::bench;
  bool full = false;
  int rounds = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--full") full = true;
    if (argument == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  try {
    EnsureBenchTable();
    const Setup setup = MakeSetup();
    const RawConnection connection;
    const GeneralLogOff log_off(connection);
    const std::int64_t scale = full ? 1 : 10;
    struct Database {
      std::string name;
      std::string label;
      int tables;
      std::int64_t rows;
    };
    const std::vector<Database> databases = {
        {"kestrin_pbench_four", "4 x " + std::to_string(500'000 / scale) + " rows", 4,
         500'000 / scale},
        {"kestrin_pbench_one", "1 x " + std::to_string(2'000'000 / scale) + " rows", 1,
         2'000'000 / scale}};
    for (const Database& database : databases) {
      EnsureDatabase(connection, database.name, database.tables, database.rows);
    }
    const std::string defaults = "--defaults-file=" + setup.options;
    std::map<std::string, Result> results;
    std::map<std::string, double> held;
    // A peer tool that fails now and then costs its run, not the benchmark: the failure is
    // printed and the run left out of the best times.
    const auto measure = [&](const std::string& name, const std::vector<std::string>& arguments,
                             const std::string& input = "", const std::string& output = "") {
      Figures figures;
      try {
        figures = RunMeasured(arguments, input, output);
      } catch (const std::runtime_error& error) {
        std::printf("%-44s failed: %s\n", name.c_str(), error.what());
        return;
      }
      results[name].Add(figures);
      std::printf("%-44s %8.2f s  %7.1f MB\n", name.c_str(), figures.seconds,
                  figures.peak_megabytes);
    };
    for (int round = 1; round <= rounds; ++round) {
      std::printf("-- round %d\n", round);
      for (const Database& database : databases) {
        const std::string target = database.name + "_target";
        connection.Run("DROP DATABASE IF EXISTS " + target);
        connection.Run("CREATE DATABASE " + target);
        const std::string plain = (setup.directory / (database.name + ".sql")).string();
        measure(database.label + " backup mariadb-dump",
                {"mariadb-dump", defaults, "--protocol=tcp", "--single-transaction", database.name},
                "", plain);
        for (const int threads : {4, 8}) {
          const std::string n = std::to_string(threads);
          const double floor =
              RawParallelRead(database.name, database.tables, database.rows, threads);
          results[database.label + " raw reading, " + n + " connections"].seconds.push_back(floor);
          std::printf("%-44s %8.2f s\n",
                      (database.label + " raw reading, " + n + " connections").c_str(), floor);
          const std::string ours =
              (setup.directory / (database.name + "-" + n + ".kdump")).string();
          const fs::path theirs = setup.directory / (database.name + "-" + n + ".mydumper");
          // Neither tool replaces an earlier output inside its time: freeing a file of the
          // dump's size is not part of writing it.
          fs::remove(ours);
          fs::remove_all(theirs);
          measure(database.label + " backup kestrin, " + n + " connections",
                  {setup.kestrin_dump, "backup", ours, "--host", setup.server.host, "--port",
                   std::to_string(setup.server.port), "--user", setup.server.user,
                   "--password-file", setup.password, "--database", database.name, "--format",
                   "kestrin", "--overwrite", "--threads", n});
          held[database.label + ", " + n + " connections"] = WritersHeld(ours);
          measure(database.label + " backup mydumper, " + n + " threads",
                  {"mydumper", defaults, "--database", database.name, "--threads", n, "--rows",
                   "100000", "--outputdir", theirs.string()});
          measure(database.label + " restore kestrin, " + n + " connections",
                  {setup.kestrin_dump, "restore", ours, "--host", setup.server.host, "--port",
                   std::to_string(setup.server.port), "--user", setup.server.user,
                   "--password-file", setup.password, "--database", target, "--threads", n});
          measure(database.label + " restore kestrin of mariadb-dump's file, " + n + " connections",
                  {setup.kestrin_dump, "restore", plain, "--host", setup.server.host, "--port",
                   std::to_string(setup.server.port), "--user", setup.server.user,
                   "--password-file", setup.password, "--database", target, "--threads", n});
          measure(database.label + " restore myloader, " + n + " threads",
                  {"myloader", defaults, "--directory", theirs.string(), "--database", target,
                   "--threads", n, "--overwrite-tables"});
        }
        connection.Run("DROP DATABASE IF EXISTS " + target);
        connection.Run("CREATE DATABASE " + target);
        measure(database.label + " restore mariadb <",
                {"mariadb", defaults, "--protocol=tcp", target}, plain);
        connection.Run("DROP DATABASE IF EXISTS " + target);
      }
    }
    std::printf("\nBest of %d rounds (peak resident set of the client over all rounds)\n", rounds);
    for (const Database& database : databases) {
      for (const int threads : {4, 8}) {
        const std::string n = std::to_string(threads);
        const Result& backup = results[database.label + " backup kestrin, " + n + " connections"];
        const Result& mydumper = results[database.label + " backup mydumper, " + n + " threads"];
        const Result& restore = results[database.label + " restore kestrin, " + n + " connections"];
        const Result& myloader = results[database.label + " restore myloader, " + n + " threads"];
        std::printf(
            "%s, %s: Backup %.2f s (%.2fx mydumper %.2f s, target <= 0.8x; %.1f MB), Restore "
            "%.2f s (%.2fx myloader %.2f s, target <= 1.0x; %.1f MB); writers held %.1f ms\n",
            database.label.c_str(), n.c_str(), backup.Best(), backup.Best() / mydumper.Best(),
            mydumper.Best(), backup.peak, restore.Best(), restore.Best() / myloader.Best(),
            myloader.Best(), restore.peak, held[database.label + ", " + n + " connections"]);
        std::printf("    floor: the rows read raw over %s connections, nothing written: %.2f s\n",
                    n.c_str(),
                    results[database.label + " raw reading, " + n + " connections"].Best());
        std::printf("    peers' peaks: mydumper %.1f MB, myloader %.1f MB\n", mydumper.peak,
                    myloader.peak);
        const Result& script =
            results[database.label + " restore kestrin of mariadb-dump's file, " + n +
                    " connections"];
        std::printf("    Restore of mariadb-dump's file: %.2f s (%.2fx myloader; %.1f MB)\n",
                    script.Best(), script.Best() / myloader.Best(), script.peak);
      }
      const Result& dump = results[database.label + " backup mariadb-dump"];
      const Result& load = results[database.label + " restore mariadb <"];
      std::printf("%s: mariadb-dump %.2f s (%.1f MB), mariadb < %.2f s (%.1f MB)\n",
                  database.label.c_str(), dump.Best(), dump.peak, load.Best(), load.peak);
    }
    fs::remove_all(setup.directory);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrin-parallel-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
