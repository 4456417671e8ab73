// kestrin-dump's options run against the private server: standard input and output, compression,
// the choice of databases, tables and rows, definitions without rows and rows without definitions,
// and the ways of connecting: option files, the socket and TLS with the private server's own
// throwaway certificate authority.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// `word` quoted for /bin/sh.
std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Sets an environment variable for the test's children, and puts the old value back.
class EnvironmentChange {
 public:
  EnvironmentChange(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentChange() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class DumpOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    source_ = std::make_unique<ScratchDatabase>();
    directory_ = fs::temp_directory_path() / ("kestrin-options-test-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    password_ =
        std::make_unique<EnvironmentChange>("KESTRIN_PASSWORD", ConfiguredServer().password);
    // No option file of the machine or the user takes part unless a test writes one.
    home_ = std::make_unique<EnvironmentChange>("HOME", directory_.string());
    RunAdmin("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40))", source_->name());
    RunAdmin("INSERT INTO people VALUES (1, 'O''Brien'), (2, NULL), (3, 'Zoë \xF0\x9F\x98\x80')",
             source_->name());
    RunAdmin("CREATE TABLE numbers (n INT PRIMARY KEY, half INT)", source_->name());
    RunAdmin("INSERT INTO numbers SELECT seq, seq DIV 2 FROM seq_1_to_3000", source_->name());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // The program with the private server's address and account.
  std::vector<std::string> Tool(const std::string& command, std::vector<std::string> extra) const {
    const TestServer server = ConfiguredServer();
    std::vector<std::string> arguments = {
        KESTRIN_DUMP_PROGRAM,        command,  "--host",   server.host, "--port",
        std::to_string(server.port), "--user", server.user};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  static std::string Shell(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) line += ShellWord(argument) + ' ';
    return line;
  }
  std::string Checksum(const std::string& database, const std::string& table) const {
    return RunAdmin("CHECKSUM TABLE `" + database + "`." + table).at(0).at(1);
  }
  fs::path Path(const std::string& name) const { return directory_ / name; }

  std::unique_ptr<ScratchDatabase> source_;
  fs::path directory_;
  std::unique_ptr<EnvironmentChange> password_, home_;
};

// Every way of writing and reading the dump gives the same tables back; a compressed file starts
// with its format's magic bytes and restore recognises it without being told.
TEST_F(DumpOptions, StandardStreamsAndCompressionRoundTrip) {
  struct Case {
    const char* name;
    std::vector<std::string> backup_options;
    bool through_pipe;  // backup to standard output, restore from standard input
    std::string magic;
  };
  const std::vector<Case> cases = {
      {"plain file", {}, false, "--"},
      {"zstd file", {"--compress"}, false, "\x28\xB5\x2F\xFD"},
      {"gzip file", {"--compress=gzip"}, false, "\x1F\x8B"},
      {"plain pipe", {}, true, ""},
      {"zstd pipe", {"--compress=zstd"}, true, ""},
      {"gzip pipe", {"--compress=gzip"}, true, ""},
  };
  for (const Case& c : cases) {
    const ScratchDatabase target;
    const std::string file = Path("dump").string();
    fs::remove(file);
    std::vector<std::string> backup_options = c.backup_options;
    backup_options.insert(backup_options.end(), {"--database", source_->name()});
    std::vector<std::string> restore_options = {"--database", target.name()};
    if (c.through_pipe) {
      backup_options.push_back("-");
      restore_options.push_back("-");
      const ChildResult piped = RunProgram({"/bin/sh", "-c",
                                            "set -e; " + Shell(Tool("backup", backup_options)) +
                                                "| " + Shell(Tool("restore", restore_options))});
      ASSERT_TRUE(piped.ExitedWith(0)) << c.name << piped.Describe();
    } else {
      backup_options.push_back(file);
      restore_options.push_back(file);
      const ChildResult backup = RunProgram(Tool("backup", backup_options));
      ASSERT_TRUE(backup.ExitedWith(0)) << c.name << backup.Describe();
      EXPECT_TRUE(ReadFile(file).starts_with(c.magic)) << c.name;
      if (c.magic != "--") {
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
      }
      const ChildResult restore = RunProgram(Tool("restore", restore_options));
      ASSERT_TRUE(restore.ExitedWith(0)) << c.name << restore.Describe();
    }
    for (const char* table : {"people", "numbers"})
      EXPECT_EQ(Checksum(target.name(), table), Checksum(source_->name(), table))
          << c.name << ' ' << table;
  }
  EXPECT_TRUE(RunAdmin("SHOW DATABASES LIKE '%\\_kestrin\\_%'").empty());
}

// Standard output carries the dump alone: the progress goes to standard error.
TEST_F(DumpOptions, BackupToStandardOutputWritesOnlyTheDump) {
  const ChildResult backup =
      RunProgram(Tool("backup", {"--database", source_->name(), "--tables", "people", "-"}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  EXPECT_TRUE(backup.out.starts_with("-- ")) << backup.out.substr(0, 200);
  EXPECT_NE(backup.out.find("INSERT INTO `people`"), std::string::npos);
  EXPECT_EQ(backup.out.find(" rows/s"), std::string::npos);
  EXPECT_NE(backup.err.find("done"), std::string::npos) << backup.err;
}

// A damaged or cut dump, compressed or not, runs nothing and says why, naming the user's file;
// the target stays as it was.
TEST_F(DumpOptions, DamagedDumpsRestoreNothing) {
  const std::string compressed = Path("dump.zst").string();
  const std::string plain = Path("dump.sql").string();
  for (const std::string& file : {compressed, plain}) {
    std::vector<std::string> options = {"--database", source_->name(), file};
    if (file == compressed) options.insert(options.begin(), "--compress");
    const ChildResult backup = RunProgram(Tool("backup", options));
    ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  }
  const std::string zstd = ReadFile(compressed);
  const std::string sql = ReadFile(plain);
  const std::string cut_statement = sql.substr(0, sql.find("INSERT INTO `numbers`") + 30);
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"cut zstd", compressed, zstd.substr(0, zstd.size() / 2), "zstd"},
      {"damaged zstd", compressed, zstd.substr(0, 12) + std::string(40, 'x') + zstd.substr(52),
       "zstd"},
      {"cut plain", plain, cut_statement, plain},
  };
  const ScratchDatabase target;
  for (const Case& c : cases) {
    std::ofstream(c.file, std::ios::binary | std::ios::trunc) << c.content;
    const ChildResult restore = RunProgram(Tool("restore", {"--database", target.name(), c.file}),
                                           ChildOptions{.timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(restore.ExitedWith(1)) << c.name << restore.Describe();
    EXPECT_NE(restore.err.find(c.said), std::string::npos) << c.name << restore.err;
    EXPECT_EQ(restore.err.find("kestrin-dump-"), std::string::npos)
        << c.name << ": no scratch file is named: " << restore.err;
    EXPECT_TRUE(RunAdmin("SHOW TABLES", target.name()).empty()) << c.name;
  }
  // Whole gzip data of a cut script: the message names the user's file, not the copy read.
  const std::string gzipped = Path("cut.sql.gz").string();
  const ChildResult zipped =
      RunProgram({"/bin/sh", "-c", "gzip -c < " + ShellWord(plain) + " > " + ShellWord(gzipped)});
  ASSERT_TRUE(zipped.ExitedWith(0)) << zipped.Describe();
  const ChildResult restore = RunProgram(Tool("restore", {"--database", target.name(), gzipped}),
                                         ChildOptions{.timeout = std::chrono::seconds(30)});
  EXPECT_TRUE(restore.ExitedWith(1)) << restore.Describe();
  EXPECT_NE(restore.err.find(gzipped + ", line "), std::string::npos) << restore.err;
  EXPECT_TRUE(RunAdmin("SHOW TABLES", target.name()).empty());
}

// --where keeps the rows that meet the condition, parentheses, subqueries and literals with ";"
// or ")" included; a text that would reach past the WHERE clause is refused before any row is
// read, and no file is written.
TEST_F(DumpOptions, WhereKeepsMatchingRowsAndStaysInsideItsClause) {
  const std::string file = Path("dump.sql").string();
  const ScratchDatabase target;
  const ChildResult backup = RunProgram(
      Tool("backup",
           {"--database", source_->name(), "--tables", "numbers", "--where",
            "(n <= 10 OR n IN (SELECT 2999 FROM DUAL WHERE ';)' = ';)')) AND half >= 1", file}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  const ChildResult restore = RunProgram(Tool("restore", {"--database", target.name(), file}));
  ASSERT_TRUE(restore.ExitedWith(0)) << restore.Describe();
  EXPECT_EQ(RunAdmin("SELECT COUNT(*), MIN(n), MAX(n) FROM numbers", target.name()),
            (Rows{{"10", "2", "2999"}}));

  fs::remove(file);
  for (const char* outside : {"1; DROP TABLE people", "1) UNION SELECT 1, 2 FROM DUAL WHERE (1",
                              "1) OR (1", "n < 5 -- the rest", "n < 5 # the rest", "n < 5 /*",
                              "name = 'open", "(n < 5", "n < 5 /*!50000 OR 1 */", "  "}) {
    const ChildResult refused =
        RunProgram(Tool("backup", {"--database", source_->name(), "--tables", "numbers", "--where",
                                   outside, file}));
    EXPECT_TRUE(refused.ExitedWith(1)) << outside << refused.Describe();
    EXPECT_NE(refused.err.find("9150"), std::string::npos) << outside << refused.err;
    EXPECT_FALSE(fs::exists(file)) << outside;
  }
  EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM people", source_->name()), (Rows{{"3"}}));
}

// --databases writes each database with its CREATE DATABASE and USE, which restore puts back
// under their own names (the mariadb client loads it too); --exclude-tables leaves tables out of
// each; --all-databases leaves the server's own schemas out.
TEST_F(DumpOptions, SeveralDatabasesRoundTripUnderTheirOwnNames) {
  const ScratchDatabase second;
  RunAdmin("CREATE TABLE letters (c CHAR(1))", second.name());
  RunAdmin("INSERT INTO letters VALUES ('a'), ('b')", second.name());
  RunAdmin("CREATE TABLE numbers (n INT)", second.name());
  const std::string file = Path("dump.sql.zst").string();
  const ChildResult backup =
      RunProgram(Tool("backup", {"--databases", source_->name() + "," + second.name(),
                                 "--exclude-tables", "numbers", "--compress", file}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  const std::string people = Checksum(source_->name(), "people");
  RunAdmin("DROP TABLE people", source_->name());
  RunAdmin("DROP TABLE letters", second.name());

  const ChildResult named = RunProgram(Tool("restore", {"--database", second.name(), file}));
  EXPECT_TRUE(named.ExitedWith(2)) << named.Describe();
  EXPECT_NE(named.err.find(second.name()), std::string::npos) << named.err;

  const ChildResult restore = RunProgram(Tool("restore", {file}));
  ASSERT_TRUE(restore.ExitedWith(0)) << restore.Describe();
  EXPECT_EQ(Checksum(source_->name(), "people"), people);
  EXPECT_EQ(RunAdmin("SELECT c FROM letters ORDER BY c", second.name()), (Rows{{"a"}, {"b"}}));
  EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM numbers", source_->name()), (Rows{{"3000"}}))
      << "an excluded table is left as it was";

  const std::string everything = Path("all.sql").string();
  const ChildResult all = RunProgram(Tool("backup", {"--all-databases", "--no-data", everything}));
  ASSERT_TRUE(all.ExitedWith(0)) << all.Describe();
  const std::string dump = ReadFile(everything);
  EXPECT_NE(dump.find("USE `" + source_->name() + "`;"), std::string::npos);
  EXPECT_NE(dump.find("USE `" + second.name() + "`;"), std::string::npos);
  for (const char* system : {"mysql", "sys", "information_schema", "performance_schema"})
    EXPECT_EQ(dump.find("USE `" + std::string(system) + "`;"), std::string::npos) << system;
}

// --no-data writes the definitions alone, --no-create-info the rows alone.
TEST_F(DumpOptions, DefinitionsWithoutRowsAndRowsWithoutDefinitions) {
  const std::string file = Path("dump.sql").string();
  const ChildResult definitions =
      RunProgram(Tool("backup", {"--database", source_->name(), "--no-data", file}));
  ASSERT_TRUE(definitions.ExitedWith(0)) << definitions.Describe();
  EXPECT_NE(ReadFile(file).find("CREATE TABLE `numbers`"), std::string::npos);
  EXPECT_EQ(ReadFile(file).find("INSERT"), std::string::npos);
  const ScratchDatabase target;
  const ChildResult restore = RunProgram(Tool("restore", {"--database", target.name(), file}));
  ASSERT_TRUE(restore.ExitedWith(0)) << restore.Describe();
  EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM numbers", target.name()), (Rows{{"0"}}));

  const ChildResult rows = RunProgram(
      Tool("backup", {"--database", source_->name(), "--no-create-info", "--overwrite", file}));
  ASSERT_TRUE(rows.ExitedWith(0)) << rows.Describe();
  EXPECT_EQ(ReadFile(file).find("CREATE TABLE"), std::string::npos);
  EXPECT_EQ(ReadFile(file).find("DROP TABLE"), std::string::npos);
  EXPECT_NE(ReadFile(file).find("INSERT INTO `numbers`"), std::string::npos);

  const ChildResult both = RunProgram(
      Tool("backup", {"--database", source_->name(), "--no-create-info", "--no-data", file}));
  EXPECT_TRUE(both.ExitedWith(2)) << both.Describe();
}

// A table named by --tables that does not exist fails the backup at once, naming it, before any
// row of the others is read; the messages end without blanks.
TEST_F(DumpOptions, MissingTablesFailBeforeAnyRowIsRead) {
  const std::string file = Path("dump.sql").string();
  const ChildResult run = RunProgram(Tool(
      "backup", {"--database", source_->name(), "--tables", "numbers,nosuch,people,gone", file}));
  EXPECT_TRUE(run.ExitedWith(1)) << run.Describe();
  EXPECT_NE(run.err.find("nosuch, gone"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(" rows"), std::string::npos) << "no row was read: " << run.err;
  EXPECT_FALSE(fs::exists(file));

  for (const ChildResult& failed :
       {run, RunProgram(Tool("backup", {"--database", "nosuch_database", file})),
        RunProgram(Tool("restore", {"--database", source_->name(), Path("missing").string()}))}) {
    EXPECT_FALSE(failed.ExitedWith(0)) << failed.Describe();
    std::istringstream lines(failed.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_FALSE(line.ends_with(' ') || line.ends_with('\t')) << '"' << line << '"';
  }
}

TEST(DumpToolVersion, PrintsTheVersion) {
  const ChildResult version = RunProgram({KESTRIN_DUMP_PROGRAM, "--version"});
  ASSERT_TRUE(version.ExitedWith(0)) << version.Describe();
  EXPECT_TRUE(version.out.starts_with("kestrin-dump ")) << version.out;
  EXPECT_TRUE(version.out.ends_with("\n"));
}

// An account set up for the mariadb client works unchanged: from --defaults-file, from the
// [client] group of the user's ~/.my.cnf, the options given on the command line taking
// precedence; --no-defaults reads none of them.
TEST_F(DumpOptions, ConnectsWithTheClientsOptionFiles) {
  const TestServer server = ConfiguredServer();
  const std::string account = "[client]\nhost=" + server.host +
                              "\nport=" + std::to_string(server.port) + "\nuser=" + server.user +
                              "\npassword=" + server.password + "\n";
  const EnvironmentChange no_password("KESTRIN_PASSWORD", "");
  unsetenv("KESTRIN_PASSWORD");
  const fs::path defaults = Path("account.cnf");
  std::ofstream(defaults) << account;
  const std::string file = Path("dump.sql").string();
  const std::vector<std::string> only_database = {"--database", source_->name(), "--tables",
                                                  "people",     "--overwrite",   file};
  auto bare = [&](std::vector<std::string> options) {
    std::vector<std::string> arguments = {KESTRIN_DUMP_PROGRAM, "backup"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), only_database.begin(), only_database.end());
    return RunProgram(arguments, ChildOptions{.timeout = std::chrono::seconds(30)});
  };
  const ChildResult from_file = bare({"--defaults-file=" + defaults.string()});
  EXPECT_TRUE(from_file.ExitedWith(0)) << from_file.Describe();

  // The command line's user stands over the file's: this one does not exist.
  const ChildResult overridden =
      bare({"--defaults-file=" + defaults.string(), "--user", "kestrin_nobody"});
  EXPECT_TRUE(overridden.ExitedWith(1)) << overridden.Describe();
  EXPECT_NE(overridden.err.find("1045"), std::string::npos) << overridden.err;

  std::ofstream(directory_ / ".my.cnf") << "# the user's own\n" << account;
  const ChildResult from_home = bare({});
  EXPECT_TRUE(from_home.ExitedWith(0)) << from_home.Describe();
  EXPECT_NE(ReadFile(file).find("INSERT INTO `people`"), std::string::npos);

  // Without the file's password the account is refused.
  const ChildResult none = bare({"--no-defaults", "--host", server.host, "--port",
                                 std::to_string(server.port), "--user", server.user});
  EXPECT_TRUE(none.ExitedWith(1)) << none.Describe();
  EXPECT_NE(none.err.find("1045"), std::string::npos) << none.err;
}

// The Unix socket, and TLS: with the private server's certificate authority the connection is
// encrypted and the server's certificate verified, so another authority is refused; --ssl-cert
// and --ssl-key satisfy an account that requires a client certificate.
TEST_F(DumpOptions, ConnectsThroughTheSocketAndOverVerifiedTls) {
  const std::string server_dir = Environment("KESTRIN_TEST_SERVER_DIR");
  if (server_dir.empty()) GTEST_SKIP() << "the socket and certificates are the private server's";
  const fs::path tls = fs::path(server_dir) / "tls";
  const std::string file = Path("dump.sql").string();
  const TestServer server = ConfiguredServer();
  auto backup = [&](const std::string& user, std::vector<std::string> options) {
    std::vector<std::string> arguments = {
        KESTRIN_DUMP_PROGRAM, "backup",        "--no-defaults", "--user", user,
        "--database",         source_->name(), "--tables",      "people", "--overwrite"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(file);
    return RunProgram(arguments, ChildOptions{.timeout = std::chrono::seconds(30)});
  };
  const ChildResult socket = backup(
      server.user, {"--host", "localhost", "--socket", (fs::path(server_dir) / "sock").string()});
  EXPECT_TRUE(socket.ExitedWith(0)) << socket.Describe();

  const std::string secure = "kestrin_tls_" + std::to_string(getpid());
  const std::string certified = "kestrin_x509_" + std::to_string(getpid());
  struct Accounts {
    std::vector<std::string> names;
    ~Accounts() {
      for (const std::string& name : names) RunAdmin("DROP USER IF EXISTS '" + name + "'@'%'");
    }
  } accounts{{secure, certified}};
  RunAdmin("CREATE USER '" + secure + "'@'%' IDENTIFIED BY '" + server.password + "' REQUIRE SSL");
  RunAdmin("CREATE USER '" + certified + "'@'%' IDENTIFIED BY '" + server.password +
           "' REQUIRE X509");
  for (const std::string& name : accounts.names)
    RunAdmin("GRANT ALL ON `" + source_->name() + "`.* TO '" + name + "'@'%'");

  const std::vector<std::string> address = {"--host", server.host, "--port",
                                            std::to_string(server.port)};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.begin(), address.begin(), address.end());
    return options;
  };
  const ChildResult clear = backup(secure, with({}));
  EXPECT_TRUE(clear.ExitedWith(1)) << "the account requires TLS" << clear.Describe();
  const ChildResult verified = backup(secure, with({"--ssl-ca", (tls / "ca.pem").string()}));
  EXPECT_TRUE(verified.ExitedWith(0)) << verified.Describe();
  // A certificate that signed nothing of the server's: verification must refuse it.
  const ChildResult stranger =
      backup(secure, with({"--ssl-ca", (tls / "client-cert.pem").string()}));
  EXPECT_TRUE(stranger.ExitedWith(1)) << stranger.Describe();
  EXPECT_NE(stranger.err.find("2026"), std::string::npos) << stranger.err;

  const ChildResult no_certificate =
      backup(certified, with({"--ssl-ca", (tls / "ca.pem").string()}));
  EXPECT_TRUE(no_certificate.ExitedWith(1)) << no_certificate.Describe();
  const ChildResult with_certificate = backup(
      certified,
      with({"--ssl-ca", (tls / "ca.pem").string(), "--ssl-cert", (tls / "client-cert.pem").string(),
            "--ssl-key", (tls / "client-key.pem").string()}));
  EXPECT_TRUE(with_certificate.ExitedWith(0)) << with_certificate.Describe();
}

}  // namespace
}  // namespace kestrin::testing
