// kestrin-dump run as a program against the private server: its help and usage errors, a backup
// and restore round trip checked with CHECKSUM TABLE, failures, and Ctrl-C leaving the target as
// it was. The Ctrl-C cases stop the server (SIGSTOP) while the interrupt arrives, so the tool is
// surely in the middle of its work; they run alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/dump_fixture.hpp"
#include "tests/support/hung_process.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;

// The databases restores work in, left behind only by a restore that was killed.
constexpr const char* kStagingDatabases = "SHOW DATABASES LIKE 'kestrin\\_restore\\_%'";

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so a check for absence needs fs::exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The tool started with its standard error on a pipe that the test reads as it comes.
class RunningTool {
 public:
  // Forks and execs the program named by the first argument, which must be a path because execv
  // does not search PATH. The parent keeps only the read end of the pipe.
  explicit RunningTool(const std::vector<std::string>& arguments) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(channel[1], STDERR_FILENO);
      // Standard input and output go to /dev/null, so the tool cannot read the test's input or
      // write into its output; only standard error is observed.
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      setsid();  // no terminal: the tool must not prompt
      std::vector<char*> argv;
      // The pointers borrow the strings in `arguments`, which stay in place until execv replaces
      // the process image.
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process, and Wait() then reports 127.
      _exit(127);
    }
    // The parent must give up its copy of the write end: while it stays open, the pipe never
    // reports its end, even after the tool has exited.
    close(channel[1]);
    err_ = channel[0];
  }
  // Covers a test that returns early on a failed assertion: pid_ is still positive then, so the
  // tool is killed and reaped instead of outliving the test. After Wait() there is only the
  // descriptor to close.
  ~RunningTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (err_ >= 0) close(err_);
  }
  // A copy would share the process and the descriptor, so both destructors would kill, reap and
  // close the same ones.
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Reads standard error until `text` has come; false when the tool ended or 30 s passed first.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Searches everything received so far, not just the newest piece. Text split between two reads
    // is therefore found, and text that came before the call matches at once.
    while (written_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(1000)) return false;
    }
    return true;
  }
  void Interrupt() const { kill(pid_, SIGINT); }
  void Kill() const { kill(pid_, SIGKILL); }
  // The exit status (-1 when killed by a signal); reads the rest of standard error.
  int Wait() {
    // Drains the pipe before waitpid, because a tool blocked on writing to a full pipe would never
    // exit.
    while (ReadSome(1000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the process as reaped, so that the destructor does not signal a number the system may
    // have given to another process.
    pid_ = -1;
    // Keeps a tool that handled the signal and exited with a status, such as 130, apart from one
    // the signal ended, which gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& written() const { return written_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd ready{err_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return errno == EINTR;
    char buffer[4096];
    const ssize_t count = read(err_, buffer, sizeof buffer);
    // Zero means that the write end is closed, normally because the tool has ended; a read error
    // is treated the same way.
    if (count <= 0) return false;
    written_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  std::string written_;
};

// Runs `act` while the private server stands still (SIGSTOP), so that a tool waiting on it is
// surely in the middle of its work; the server goes on afterwards.
void WhileTheServerStands(const std::function<void()>& act) {
  // A fatal assertion returns from this function only, not from the test calling it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0) << "no running private server named by KESTRIN_TEST_SERVER_DIR";
  // This object has to live until `act` has returned. `act` itself must not query the server,
  // which cannot answer while it is stopped.
  HungProcess stopped(server, std::chrono::seconds(30));
  ASSERT_TRUE(stopped.stopped());
  act();
}

// Gives each test a source database with two known tables, an empty target, a password file and a
// path for the dump. The dump itself does not exist until a test makes it.
class DumpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    source_ = std::make_unique<ScratchDatabase>();
    target_ = std::make_unique<ScratchDatabase>();
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    directory_ = fs::temp_directory_path() / ("kestrin-dump-test-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    password_file_ = directory_ / "password";
    // The temporary stream closes at the end of the statement, so the password is on disk before a
    // tool is started.
    std::ofstream(password_file_) << ConfiguredServer().password << '\n';
    dump_ = (directory_ / "dump.sql").string();

    RunAdmin(
        "CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), photo BLOB, "
        "born DATE, credit DECIMAL(20,4))",
        source_->name());
    // Rows that are easily damaged on the way through a dump: a quote inside a string, a zero byte
    // and 0xFF in a BLOB, NULL in each nullable column, an empty BLOB that must not become NULL, a
    // four-byte UTF-8 character, a leap day and a negative decimal.
    RunAdmin(
        "INSERT INTO people VALUES (1, 'O''Brien', X'00FF27', '1970-01-01', 12.5), "
        "(2, NULL, NULL, NULL, NULL), (3, 'Zoë \xF0\x9F\x98\x80', '', '2024-02-29', -1)",
        source_->name());
    RunAdmin("CREATE TABLE numbers (n INT PRIMARY KEY)", source_->name());
    // The sequence table yields 20,000 rows, which with the three in people make the 20,003 that
    // the progress check expects.
    RunAdmin("INSERT INTO numbers SELECT seq FROM seq_1_to_20000", source_->name());
  }
  void TearDown() override {
    // The overload taking an error code does not throw, so a failed removal cannot fail a test
    // that has passed.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // Builds the line as program, command, connection options, `extra`, then the dump path. The path
  // has to stay last, as it is the positional FILE argument, and no password is included: each
  // test supplies one its own way.
  std::vector<std::string> Command(const std::string& command, const std::string& database,
                                   std::vector<std::string> extra = {}) const {
    const TestServer server = ConfiguredServer();
    std::vector<std::string> arguments = {
        KESTRIN_DUMP_PROGRAM,        command,  "--host",    server.host,  "--port",
        std::to_string(server.port), "--user", server.user, "--database", database};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(dump_);
    return arguments;
  }
  // The result is one row of table name and checksum, hence row 0, column 1. The names go in
  // unquoted, so this suits only names that need no quotes.
  std::string Checksum(const std::string& database, const std::string& table) const {
    return RunAdmin("CHECKSUM TABLE " + database + "." + table).at(0).at(1);
  }
  std::string PasswordFileOption() const { return "--password-file=" + password_file_.string(); }

  std::unique_ptr<ScratchDatabase> source_, target_;
  fs::path directory_, password_file_;
  std::string dump_;
};

TEST(DumpToolCommandLine, HelpDocumentsItAndUsageErrorsExitWith2) {
  const ChildResult help = RunProgram({KESTRIN_DUMP_PROGRAM, "--help"});
  ASSERT_TRUE(help.ExitedWith(0)) << help.Describe();
  for (const char* documented : {"backup",           "restore",         "--password-file",
                                 "KESTRIN_PASSWORD", "--tables",        "130",
                                 "Ctrl-C",           "plain SQL dump",  "--format",
                                 "--routines",       "--events",        "--compress",
                                 "--where",          "--databases",     "--all-databases",
                                 "--exclude-tables", "--no-data",       "--no-create-info",
                                 "--socket",         "--ssl-ca",        "--ssl-cert",
                                 "--ssl-key",        "--defaults-file", "--no-defaults",
                                 "--version",        "standard output", "standard input"})
    EXPECT_NE(help.out.find(documented), std::string::npos) << documented;
  // Checks each line of the help for trailing spaces and prints an offender between quotes, so
  // that the space can be seen.
  std::istringstream help_lines(help.out);
  for (std::string line; std::getline(help_lines, line);)
    EXPECT_FALSE(line.ends_with(' ')) << '"' << line << '"';

  // Each line has to be refused with status 2, kept apart from the 1 of a failed run. The ports
  // lie just outside 1 to 65535 (0 and 65536) or further off (-1 and 99999), and the table lists
  // "," and "" name no table at all.
  const std::vector<std::vector<std::string>> wrong = {
      {KESTRIN_DUMP_PROGRAM},
      {KESTRIN_DUMP_PROGRAM, "copy", "--user", "u", "--database", "d", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d"},  // no FILE
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--password", "secret", "--database", "d",
       "f"},  // there is no way to give a password in clear
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "f"},  // no database
      {KESTRIN_DUMP_PROGRAM, "backup", "--database", "d", "--all-databases", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--databases", "a,b", "--tables", "t", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--database", "d", "--compress=lz4", "f"},
      {KESTRIN_DUMP_PROGRAM, "restore", "--database", "d", "--where", "1", "f"},
      {KESTRIN_DUMP_PROGRAM, "restore", "--database", "d", "--compress", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d", "--tables", ",", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d", "--tables", "", "f"},
      {KESTRIN_DUMP_PROGRAM, "restore", "--user", "u", "--database", "d", "--tables", "", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d", "--port", "-1", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d", "--port", "0", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d", "--port", "65536", "f"},
      {KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", "--database", "d", "--port", "99999", "f"},
  };
  for (const auto& arguments : wrong) {
    const ChildResult run = RunProgram(arguments);
    EXPECT_TRUE(run.ExitedWith(2)) << run.Describe();
  }

  // A refused password option is named without the password written with it.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--password=Secret-On-Line", "'--password'"},
      {"-pSecret-On-Line", "'-p'"},
      {"--pass=Secret-On-Line", "'--pass'"},
  };
  // `named` includes the closing quote, so '--password' matches only when the message stops at the
  // option name: '--password=Secret-On-Line' would not contain it.
  for (const auto& [option, named] : refused) {
    const ChildResult run =
        RunProgram({KESTRIN_DUMP_PROGRAM, "backup", "--user", "u", option, "--database", "d", "f"});
    EXPECT_TRUE(run.ExitedWith(2)) << option << ": " << run.Describe();
    EXPECT_NE(run.err.find(named), std::string::npos) << option << ": " << run.err;
    EXPECT_EQ(run.err.find("Secret-On-Line"), std::string::npos) << option << ": " << run.err;
  }
}

TEST_F(DumpTool, BackupAndRestoreMakeTheSameTables) {
  // The target has an older copy of one table, and a table of its own that stays.
  RunAdmin("CREATE TABLE people (id INT PRIMARY KEY)", target_->name());
  // This table is not in the dump, so a restore that replaced the whole database instead of the
  // dumped tables would lose it.
  RunAdmin("CREATE TABLE own (id INT)", target_->name());
  const ChildResult backup = RunProgram(
      Command("backup", source_->name(), {PasswordFileOption(), "--tables", "people,numbers"}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  EXPECT_NE(backup.err.find("done"), std::string::npos) << backup.err;
  // 3 rows of people and 20,000 of numbers. The figure after the tilde is left out of the check
  // because it is an estimate.
  EXPECT_NE(backup.err.find("20,003 of ~"), std::string::npos) << backup.err;

  // The restore gets no password option, so this variable, inherited by the child process, is what
  // supplies the password.
  setenv("KESTRIN_PASSWORD", ConfiguredServer().password.c_str(), 1);
  const ChildResult restore = RunProgram(Command("restore", target_->name()));
  // Cleared before the assertion, which may leave the test, so that later tests do not run with
  // the password in their environment.
  unsetenv("KESTRIN_PASSWORD");
  ASSERT_TRUE(restore.ExitedWith(0)) << restore.Describe();
  for (const char* table : {"people", "numbers"})
    EXPECT_EQ(Checksum(target_->name(), table), Checksum(source_->name(), table)) << table;
  EXPECT_EQ(RunAdmin("SHOW TABLES LIKE 'own'", target_->name()).size(), 1u);
  EXPECT_TRUE(RunAdmin(kStagingDatabases).empty());
}

// The dump and the password file hold secrets: the dump is made for its owner alone, and a
// password file others can read is named in a warning (the backup still runs).
TEST_F(DumpTool, FilesWithSecretsAreKeptFromOtherUsers) {
  // With this mask a file created with the usual 0666 would come out as 0644, so finding 0600
  // below shows that the tool narrows the mode itself.
  const mode_t previous = umask(S_IWGRP | S_IWOTH);  // a common umask: 0644 for new files
  for (const bool shared : {true, false}) {
    fs::permissions(password_file_, shared ? fs::perms(0644) : fs::perms(0600));
    // The command does not pass --overwrite, so the dump of the first pass has to go before the
    // second.
    fs::remove(dump_);
    const ChildResult backup = RunProgram(
        Command("backup", source_->name(), {PasswordFileOption(), "--tables", "people"}));
    ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
    // Comparing with `shared` tests both directions: 0644 must bring the warning and 0600 must
    // not.
    EXPECT_EQ(
        backup.err.find("warning: other users can read the password file") != std::string::npos,
        shared)
        << backup.err;
    EXPECT_EQ(fs::status(dump_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  umask(previous);
}

// The whole fixture, views, triggers, routines and events included, into another database
// whose tables of the same names have triggers of their own: every object comes back as it
// was in the source, none of the target's old triggers stays, and nothing is left in the
// temporary directory.
TEST_F(DumpTool, RestoresEveryObjectIntoAnotherDatabaseOverTablesWithTriggers) {
  const ScratchDatabase source;
  CreateDumpFixture(source.name());
  // The prefix ends in an underscore, so the fixture's own directory, kestrin-dump-test-PID, is
  // not counted.
  const auto temporary_files = [] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      if (entry.path().filename().string().starts_with("kestrin-dump_"))
        names.push_back(entry.path().string());
    return names;
  };
  // Taken beforehand so that files already left by other runs do not count against this one.
  const std::vector<std::string> before = temporary_files();
  // The plain SQL dump by default, the library's own format on request.
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, std::vector<std::string>{"--format", "kestrin"}}) {
    const std::string label = format.empty() ? "plain SQL" : "kestrin format";
    const ScratchDatabase target;
    RunAdmin("CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT)", target.name());
    // A harmful trigger on purpose: it turns each new id into 1, so if it fired while several
    // orders were loaded, the rows would collide on the primary key or carry wrong ids.
    RunAdmin("CREATE TRIGGER orders_old BEFORE INSERT ON orders FOR EACH ROW SET NEW.id = 1",
             target.name());
    RunAdmin("CREATE TRIGGER orders_ai AFTER INSERT ON orders FOR EACH ROW SET @x = 1",
             target.name());
    // Both passes write to the same dump path, so the second needs --overwrite.
    std::vector<std::string> options = {PasswordFileOption(), "--routines", "--events",
                                        "--overwrite"};
    options.insert(options.end(), format.begin(), format.end());
    const ChildResult backup = RunProgram(Command("backup", source.name(), options));
    ASSERT_TRUE(backup.ExitedWith(0)) << label << backup.Describe();
    // Tests the two formats with one comparison: the header must be there when the kestrin format
    // was asked for and missing from the plain SQL dump.
    EXPECT_EQ(ReadFile(dump_).starts_with("-- CLASS TKestrin"), !format.empty()) << label;
    const ChildResult restore =
        RunProgram(Command("restore", target.name(), {PasswordFileOption()}));
    ASSERT_TRUE(restore.ExitedWith(0)) << label << restore.Describe();
    EXPECT_EQ(DatabaseState(target.name()), DatabaseState(source.name())) << label;
  }
  EXPECT_EQ(temporary_files(), before);
  EXPECT_TRUE(RunAdmin(kStagingDatabases).empty());
}

TEST_F(DumpTool, FailuresExitWith1AndLeaveNoFile) {
  // Replaces the valid password written by SetUp. The text is also what the message is searched
  // for below, so that a refused password is not echoed.
  std::ofstream(password_file_) << "wrong password\n";
  const ChildResult denied = RunProgram(Command("backup", source_->name(), {PasswordFileOption()}));
  EXPECT_TRUE(denied.ExitedWith(1)) << denied.Describe();
  // 1045 is the server's error number for access denied, which shows that the run failed at login
  // and not for some other reason.
  EXPECT_NE(denied.err.find("1045"), std::string::npos) << denied.err;
  EXPECT_EQ(denied.err.find("wrong password"), std::string::npos) << denied.err;
  EXPECT_FALSE(fs::exists(dump_));

  std::ofstream(dump_) << "older\n";
  const ChildResult exists = RunProgram(Command("backup", source_->name(), {PasswordFileOption()}));
  EXPECT_TRUE(exists.ExitedWith(1)) << exists.Describe();
  EXPECT_EQ(ReadFile(dump_), "older\n");
}

TEST_F(DumpTool, CtrlCDuringBackupLeavesTheFileAsItWas) {
  std::ofstream(dump_) << "older\n";
  RunningTool tool(Command("backup", source_->name(), {PasswordFileOption(), "--overwrite"}));
  // The word comes with the progress display, so the interrupt is not sent before the tool has
  // begun to report rows.
  ASSERT_TRUE(tool.WaitFor(" rows")) << tool.written();
  ASSERT_NO_FATAL_FAILURE(WhileTheServerStands([&] {
    tool.Interrupt();
    // Leaves the tool time to receive the signal while the server is still unable to finish the
    // statement for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }));
  // 130 is 128 plus SIGINT's number, 2. The tool must catch the signal and exit with it; dying
  // from the signal would give -1.
  EXPECT_EQ(tool.Wait(), 130) << tool.written();
  EXPECT_NE(tool.written().find("cancelled"), std::string::npos) << tool.written();
  EXPECT_EQ(ReadFile(dump_), "older\n");
  // The two entries are the password file and dump.sql.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 2)
      << "no temporary file is left beside the dump";
}

TEST_F(DumpTool, CtrlCDuringRestoreLeavesTheDatabaseAsItWas) {
  const ChildResult backup = RunProgram(Command("backup", source_->name(), {PasswordFileOption()}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  RunAdmin("CREATE TABLE numbers (n INT PRIMARY KEY)", target_->name());
  // One row, 7, against 20,000 in the dump: a table that was replaced or partly loaded would have
  // another checksum.
  RunAdmin("INSERT INTO numbers VALUES (7)", target_->name());
  // The trigger leaves values unchanged; it is here to show whether a cancelled restore loses the
  // triggers of a table it was about to replace.
  RunAdmin("CREATE TRIGGER numbers_keep BEFORE INSERT ON numbers FOR EACH ROW SET NEW.n = NEW.n",
           target_->name());
  const std::string before = Checksum(target_->name(), "numbers");

  RunningTool tool(Command("restore", target_->name(), {PasswordFileOption()}));
  ASSERT_TRUE(tool.WaitFor(" rows")) << tool.written();
  ASSERT_NO_FATAL_FAILURE(WhileTheServerStands([&] {
    tool.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }));
  EXPECT_EQ(tool.Wait(), 130) << tool.written();
  std::string last_line = tool.written();
  while (last_line.ends_with('\n')) last_line.pop_back();
  // Keeps what follows the last newline. Without one, find_last_of gives npos, and adding 1 wraps
  // to 0, so the whole text is kept.
  last_line = last_line.substr(last_line.find_last_of('\n') + 1);
  EXPECT_TRUE(last_line.ends_with("cancelled")) << last_line;
  // A cancelled run must not end on a line that claims completion.
  EXPECT_EQ(last_line.find("100%"), std::string::npos) << last_line;
  EXPECT_EQ(Checksum(target_->name(), "numbers"), before);
  EXPECT_EQ(RunAdmin("SHOW TRIGGERS LIKE 'numbers'", target_->name()).size(), 1u);
  // The table people is in the dump but was never in the target, so finding it would mean that
  // part of the restore had been applied.
  EXPECT_TRUE(RunAdmin("SHOW TABLES LIKE 'people'", target_->name()).empty());
  EXPECT_TRUE(RunAdmin(kStagingDatabases).empty());
}

TEST_F(DumpTool, RestoresIntoADatabaseWhoseNameNeedsQuotesOrIsLong) {
  const ChildResult backup =
      RunProgram(Command("backup", source_->name(), {PasswordFileOption(), "--tables", "people"}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  const std::string expected = Checksum(source_->name(), "people");
  // A space and a backtick need quoting in every statement, and 64 characters is the longest
  // identifier the server accepts, so no name made by adding to it would fit.
  for (const std::string& name : {std::string("my db"), std::string("x`y"), std::string(64, 'l')}) {
    std::string quoted = "`";
    // Doubles each backtick inside the quotes: x`y becomes `x``y`.
    for (const char c : name) quoted += c == '`' ? std::string("``") : std::string(1, c);
    quoted += '`';
    // Removes what an earlier failed run may have left. The restore therefore starts without the
    // database and has to create it.
    RunAdmin("DROP DATABASE IF EXISTS " + quoted);
    const ChildResult restore = RunProgram(Command("restore", name, {PasswordFileOption()}));
    EXPECT_TRUE(restore.ExitedWith(0)) << name << ": " << restore.Describe();
    const Rows sum = RunAdmin("CHECKSUM TABLE " + quoted + ".people");
    // Dropped before the assertions, which could otherwise leave the test with the database still
    // on the server.
    RunAdmin("DROP DATABASE IF EXISTS " + quoted);
    ASSERT_EQ(sum.size(), 1u) << name;
    EXPECT_EQ(sum[0].at(1), expected) << name;
  }
  EXPECT_TRUE(RunAdmin(kStagingDatabases).empty());
}

// A restore killed outright cannot drop its databases: the next restore drops them.
TEST_F(DumpTool, TheNextRestoreDropsTheDatabasesOfAKilledOne) {
  const ChildResult backup = RunProgram(Command("backup", source_->name(), {PasswordFileOption()}));
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  {
    RunningTool tool(Command("restore", target_->name(), {PasswordFileOption()}));
    ASSERT_TRUE(tool.WaitFor(" rows")) << tool.written();
    ASSERT_NO_FATAL_FAILURE(WhileTheServerStands([&] {
      tool.Kill();
      // Waiting inside the callback makes sure that the process is gone before the server runs
      // again. The -1 shows that the signal ended it and not an exit of its own.
      EXPECT_EQ(tool.Wait(), -1) << tool.written();
    }));
  }
  // Proves that the kill came in the middle of the work; without leftovers the cleanup checked
  // below would show nothing.
  ASSERT_EQ(RunAdmin(kStagingDatabases).size(), 2u);
  const ChildResult restore =
      RunProgram(Command("restore", target_->name(), {PasswordFileOption()}));
  ASSERT_TRUE(restore.ExitedWith(0)) << restore.Describe();
  EXPECT_TRUE(RunAdmin(kStagingDatabases).empty());
  EXPECT_EQ(Checksum(target_->name(), "numbers"), Checksum(source_->name(), "numbers"));
}

// The scratch directories of kestrin-dump runs in `directory` ("kestrin-dump-PID-XXXXXX").
std::vector<std::string> ScratchDirectories(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // Plain files with the same prefix are passed over; only directories count.
    if (name.starts_with("kestrin-dump-") && entry.is_directory()) names.push_back(name);
  }
  return names;
}

// A compressed backup killed outright cannot remove its scratch directory: the next run does,
// and leaves its own behind neither.
TEST_F(DumpTool, TheNextRunRemovesTheScratchDirectoryOfAKilledOne) {
  // A private temporary directory, so the counts below see only this test's runs. It lies inside
  // directory_, so TearDown removes it too.
  const fs::path temporary = directory_ / "tmp";
  fs::create_directories(temporary);
  const char* saved = std::getenv("TMPDIR");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string before = saved ? saved : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  {
    RunningTool tool(
        Command("backup", source_->name(), {PasswordFileOption(), "--compress", "--overwrite"}));
    ASSERT_TRUE(tool.WaitFor(" rows")) << tool.written();
    ASSERT_NO_FATAL_FAILURE(WhileTheServerStands([&] {
      tool.Kill();
      EXPECT_EQ(tool.Wait(), -1) << tool.written();
    }));
  }
  // Exactly one directory confirms that the killed run had made its own and could not remove it.
  EXPECT_EQ(ScratchDirectories(temporary).size(), 1u);
  const ChildResult backup = RunProgram(
      Command("backup", source_->name(), {PasswordFileOption(), "--compress", "--overwrite"}));
  // Put back before the assertion that may end the test. A variable that was not set is removed
  // again instead of being set to an empty value.
  if (saved) {
    setenv("TMPDIR", before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(backup.ExitedWith(0)) << backup.Describe();
  EXPECT_EQ(ScratchDirectories(temporary), std::vector<std::string>{});
}

// Over several connections, in either format: the same tables back, one progress bar that
// counts rows as over one connection, and a Ctrl-C in the middle of the restore leaves the
// target as it was and no staging database or connection.
TEST_F(DumpTool, ThreadsBackUpAndRestoreTheSameAndCtrlCLeavesTheTargetAsItWas) {
  RunAdmin("CREATE TABLE wide (id INT PRIMARY KEY, t TEXT)", source_->name());
  // The text length runs from 0 to 499 characters of two bytes each, about 125 MB in all, so the
  // work lasts long enough to be interrupted and rows differ in size.
  RunAdmin("INSERT INTO wide SELECT seq, REPEAT('ü', seq % 500) FROM seq_1_to_250000",
           source_->name());
  // Refreshes the table statistics, from which the server estimates row counts.
  RunAdmin("ANALYZE TABLE wide", source_->name());
  const std::vector<std::string> threads = {PasswordFileOption(), "--threads", "3"};
  for (const char* format : {"kestrin", "sql"}) {
    std::vector<std::string> backup_options = threads;
    // Both formats are written to the same path, hence --overwrite.
    backup_options.insert(backup_options.end(), {"--format", format, "--overwrite"});
    const ChildResult backup = RunProgram(Command("backup", source_->name(), backup_options));
    ASSERT_TRUE(backup.ExitedWith(0)) << format << backup.Describe();
    // 3 + 20,000 + 250,000 rows, summed over all connections. The leading space keeps a longer
    // number with the same ending, such as 1,270,003, from matching.
    EXPECT_NE(backup.err.find(" 270,003 of ~"), std::string::npos) << format << backup.err;

    const ChildResult restore = RunProgram(Command("restore", target_->name(), threads));
    ASSERT_TRUE(restore.ExitedWith(0)) << format << restore.Describe();
    EXPECT_NE(restore.err.find(" 270,003 of ~270,003 rows"), std::string::npos)
        << format << restore.err;
    for (const char* table : {"people", "numbers", "wide"})
      EXPECT_EQ(Checksum(target_->name(), table), Checksum(source_->name(), table))
          << format << " " << table;
    // The underscores are escaped because a bare one matches any character in LIKE. The open start
    // of the pattern also finds names that have something before _kestrin_.
    EXPECT_TRUE(RunAdmin("SHOW DATABASES LIKE '%\\_kestrin\\_%'").empty()) << format;

    // Cuts the table to 10 rows, so that the target differs from the dump and an interrupted
    // restore that changed it would show in the checksum.
    RunAdmin("DELETE FROM wide WHERE id > 10", target_->name());
    const std::string before = Checksum(target_->name(), "wide");
    RunningTool tool(Command("restore", target_->name(), threads));
    ASSERT_TRUE(tool.WaitFor(" rows")) << format << tool.written();
    ASSERT_NO_FATAL_FAILURE(WhileTheServerStands([&] {
      tool.Interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }));
    EXPECT_EQ(tool.Wait(), 130) << format << tool.written();
    EXPECT_EQ(Checksum(target_->name(), "wide"), before) << format;
    EXPECT_TRUE(RunAdmin("SHOW DATABASES LIKE '%\\_kestrin\\_%'").empty()) << format;
    // A connection still using a staging database would be listed here under that database, even
    // if the tool itself has exited.
    EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB LIKE "
                       "'%\\_kestrin\\_%'")
                  .at(0)
                  .at(0),
              "0")
        << format;
  }
}

}  // namespace
}  // namespace kestrin::testing
