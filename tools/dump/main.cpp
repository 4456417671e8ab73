// kestrin-dump: backs databases up to a plain SQL dump file and restores one, with the library's
// Backup and Restore, a progress display, and Ctrl-C that cancels cleanly.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <boost/program_options.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrin/version.hpp"
#include "operations.hpp"
#include "progress.hpp"

namespace {

namespace options = boost::program_options;
using namespace kestrin::dump;

// Set by the signal handler and passed to RunBackup or RunRestore. Nothing here clears it, so a
// second Ctrl-C changes nothing.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Only stores a lock-free atomic, one of the few things a signal handler may do; the cleaning up
// is left to the normal flow of the program.
extern "C" void OnInterrupt(int) {
  interrupted.store(true);
}

// Option names are never guessed from a prefix: "--password secret" must not be taken for
// --password-file, which would put a password on the command line.
constexpr int kStyle =
    options::command_line_style::default_style & ~options::command_line_style::allow_guessing;

constexpr const char* kUsageText =
    "Usage: kestrin-dump backup  [options] --database DB [--tables a,b] FILE\n"
    "       kestrin-dump backup  [options] --databases a,b | --all-databases FILE\n"
    "       kestrin-dump restore [options] [--database DB] FILE\n"
    "       kestrin-dump --version | --help\n"
    "\n"
    "backup writes the tables and views of DB (all of them without --tables; every table named\n"
    "must exist, which is checked before any row is read), with their triggers, to FILE as a\n"
    "plain SQL dump (with --format kestrin in the library's own line format); --routines and\n"
    "--events add the procedures, functions and events of DB. With --databases or\n"
    "--all-databases (which leaves out information_schema, performance_schema, mysql and sys)\n"
    "FILE holds each database with its CREATE DATABASE and USE. The dump carries no DEFINER:\n"
    "the account that restores it owns its views, triggers, routines and events. A plain SQL\n"
    "dump loads with `mariadb DB < FILE` too (one of several databases with `mariadb < FILE`).\n"
    "FILE appears only once the backup is complete, readable by its owner only. --where COND\n"
    "writes only the rows of every table that meet COND, your own SQL condition as a WHERE\n"
    "clause takes it; it must be one whole condition (nothing after it, no comment, every\n"
    "parenthesis closed), else the backup fails before reading anything.\n"
    "\n"
    "restore runs FILE (either format, or a script of mariadb-dump or one written by hand)\n"
    "into DB (made when missing), after checking the whole file: a cut or damaged file runs\n"
    "nothing. It restores into a staging database first and then moves the restored tables\n"
    "into DB in one atomic RENAME TABLE (their triggers, the views, routines and events are\n"
    "made again in DB right after it), so DB is left as it was when the restore fails or is\n"
    "cancelled. A dump of several databases restores each into its own name, one after the\n"
    "other (give no --database). A compressed FILE (zstd or gzip) is recognised by its first\n"
    "bytes. A dump made with --no-create-info holds no tables to move: load it into existing\n"
    "tables with `mariadb DB < FILE`.\n"
    "\n"
    "FILE - is standard output for backup and standard input for restore; a compressed or\n"
    "piped dump, and one of several databases, passes through a file in the temporary\n"
    "directory (TMPDIR) on its way.\n"
    "\n"
    "The connection is read from the [client] and [client-mariadb] groups of the option files\n"
    "that the mariadb client reads (/etc/mysql/my.cnf, ~/.my.cnf), or of --defaults-file\n"
    "alone; --no-defaults reads none. The options given here take precedence over them.\n"
    "\n"
    "The password is never given on the command line. It is read from the first line of\n"
    "--password-file, else from the environment variable KESTRIN_PASSWORD, else from the option\n"
    "files; when no option file is read (--no-defaults, or neither --defaults-file nor\n"
    "~/.my.cnf) it is asked for on the terminal (without echo); with none of these it is empty.\n"
    "\n"
    "--ssl-ca makes the connection encrypted (TLS) and verifies the server's certificate\n"
    "against the authorities in that file, and that it names the host; --ssl-cert and --ssl-key\n"
    "give the client's certificate to accounts that require one.\n"
    "\n"
    "Progress goes to standard error: a bar with rows done, rows estimated, rate and time left\n"
    "on a terminal, a plain line every 2 seconds otherwise. Ctrl-C cancels cleanly.\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure, 2 on a usage error, 130 when cancelled by\n"
    "Ctrl-C (the target, FILE or DB, is then untouched).\n"
    "\n";

// The help text with the options' descriptions, whose wrapped lines Boost ends with a blank.
std::string Help(const options::options_description& described) {
  // Boost's description is printed into a stream, so the text is built in memory first and then
  // taken apart by line to strip the trailing blanks.
  std::ostringstream written;
  written << kUsageText << described;
  std::string help;
  std::istringstream lines(written.str());
  for (std::string line; std::getline(lines, line);) {
    while (line.ends_with(' ')) line.pop_back();
    help += line + '\n';
  }
  return help;
}

constexpr unsigned kHighestPort = 65535;

// Cuts at commas and drops empty items: "a,,b," gives a and b, and "," gives an empty list, which
// CheckChoices refuses for --tables and --databases. Blanks are kept, so "a, b" names " b".
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// Reads a line from the terminal with echo off; empty when there is no terminal.
std::string Prompt() {
  // The terminal itself is opened, not standard input, which may carry the dump to restore (FILE
  // -).
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty < 0) return "";
  termios saved{};
  const bool has_modes = tcgetattr(tty, &saved) == 0;
  // Without the saved modes echo could not be put back, so it is then left alone and the password
  // is read all the same.
  if (has_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input not yet read, so keys pressed ahead of the prompt do not end
    // up in the password.
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  constexpr std::string_view kAsk = "Password: ";
  [[maybe_unused]] const ssize_t asked = write(tty, kAsk.data(), kAsk.size());
  std::string password;
  // Reads byte by byte up to the line end, which is not kept. End of input or a failed read ends
  // the password too, with what has come so far.
  for (char c; read(tty, &c, 1) == 1 && c != '\n';) password += c;
  if (has_modes) tcsetattr(tty, TCSAFLUSH, &saved);
  [[maybe_unused]] const ssize_t ended = write(tty, "\n", 1);
  close(tty);
  return password;
}

// The name of the option written as `written`: "--name" without "=value", "-x" without the
// value glued to it.
std::string OptionName(const std::string& written) {
  // "--password=SECRET" gives "--password" and, below, "-pSECRET" gives "-p". Without an equals
  // sign find returns npos and substr takes the whole word.
  if (written.starts_with("--")) return written.substr(0, written.find('='));
  return written.substr(0, 2);
}

// The password from --password-file, KESTRIN_PASSWORD, the option files (when one is in use) or
// the terminal, in that order.
bool ReadPassword(const std::string& password_file, bool option_file_in_use, Target& target) {
  std::string& password = target.password;
  // Stays true unless the password is left to the option files. True with an empty text means an
  // empty password, not a missing one.
  target.has_password = true;
  if (!password_file.empty()) {
    struct stat facts {};
    // Only a warning: mode 0640 has the group bit 0040 set and is reported, 0600 is not. A failing
    // stat is passed over, as opening the file below shows whether it can be read.
    if (stat(password_file.c_str(), &facts) == 0 && (facts.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      std::cerr << "kestrin-dump: warning: other users can read the password file " << password_file
                << " (chmod 600 it)\n";
    }
    std::ifstream in(password_file);
    if (!in) {
      std::cerr << "kestrin-dump: cannot read the password file " << password_file << '\n';
      return false;
    }
    // An empty file gives an empty password without an error. A line ending in \r\n leaves a \r,
    // which would otherwise count as part of the password.
    std::getline(in, password);
    if (password.ends_with('\r')) password.pop_back();
    return true;
  }
  // A variable that is set but empty counts too: the password is then empty and nothing is asked.
  if (const char* from_environment = std::getenv("KESTRIN_PASSWORD")) {
    password = from_environment;
    return true;
  }
  if (option_file_in_use) {
    target.has_password = false;
    return true;
  }
  password = Prompt();
  return true;
}

// What the command line chose.
struct CommandLine {
  std::string command, file;
  // The lists as typed, still with their commas; SplitList takes them apart later. password_file
  // is a path, not the password.
  std::string tables, excluded, databases, password_file, format, compress;
  Target target;
  BackupChoices choices;
  // The parsed options by name. Those without a value, such as --routines, have no field of their
  // own above and are looked up here with count.
  options::variables_map chosen;
};

// Each options::value keeps a pointer into `line`, through which options::notify writes later, so
// `line` must stay in place until then. None of these options has a default value: one that is not
// given leaves its field as Target set it.
void DescribeConnection(options::options_description& described, CommandLine& line) {
  Target& target = line.target;
  described.add_options()                                       //
      ("help", "show this text and exit")                       //
      ("version", "show the version of kestrin-dump and exit")  //
      ("host", options::value(&target.host),
       "server host (default: the option files', else localhost)")  //
      ("port", options::value(&target.port),
       "server port (default: the option files', else 3306)")  //
      ("socket", options::value(&target.client.socket),
       "Unix socket file, for the host localhost")                                         //
      ("user", options::value(&target.user), "account name (default: the option files')")  //
      ("password-file", options::value(&line.password_file),
       "file whose first line is the password")  //
      ("defaults-file", options::value(&target.client.option_file),
       "read the connection options from this option file only")  //
      ("no-defaults", "read no option file")                      //
      ("ssl-ca", options::value(&target.client.ssl_ca),
       "certificate authorities: connect over TLS and verify the server's certificate")  //
      ("ssl-cert", options::value(&target.client.ssl_cert),
       "the client's certificate, for accounts that require one")                           //
      ("ssl-key", options::value(&target.client.ssl_key), "the private key of --ssl-cert")  //
      ("database", options::value(&target.database), "the database backed up, or restored into");
}

// --format and --threads have a default, so they are in the map even when not typed; CheckChoices
// therefore asks defaulted() for --format instead of count. --where is written straight into the
// choices, while the comma lists are kept as text and split later.
void DescribeWork(options::options_description& described, CommandLine& line) {
  described.add_options()  //
      ("databases", options::value(&line.databases),
       "backup: comma-separated databases, each written with its CREATE DATABASE and USE")  //
      ("all-databases",
       "backup: every database but information_schema, performance_schema, "
       "mysql and sys")                                                                          //
      ("tables", options::value(&line.tables), "backup: comma-separated tables (default: all)")  //
      ("exclude-tables", options::value(&line.excluded),
       "backup: comma-separated tables left out")           //
      ("overwrite", "backup: replace FILE when it exists")  //
      ("format", options::value(&line.format)->default_value("sql"),
       "backup: sql (a plain SQL dump, which `mariadb DB < FILE` loads too) or kestrin (the "
       "library's own line format)")  //
      ("compress", options::value(&line.compress),
       "backup: compress FILE with zstd (--compress alone) or gzip (--compress=gzip)")        //
      ("routines", "backup: also the procedures and functions of DB")                         //
      ("events", "backup: also the events of DB")                                             //
      ("no-create-info", "backup: rows only, without DROP TABLE, CREATE TABLE and triggers")  //
      ("no-data", "backup: no rows, only the definitions")                                    //
      ("where", options::value(&line.choices.where),
       "backup: only the rows that meet this condition, in every table (one whole SQL "
       "condition, as a WHERE clause takes it)")  //
      ("threads", options::value(&line.target.threads)->default_value(1),
       "connections to work with: a backup reads tables and key ranges of large tables in "
       "parallel inside one snapshot shared by all; a restore loads the tables of either "
       "format, and of a mariadb-dump file, in parallel, a large table in pieces over several "
       "connections");
}

// The checks of the options against each other; throws options::error.
void CheckChoices(CommandLine& line) {
  // Runs after options::notify, since it reads the bound fields as well as the map. Besides
  // refusing bad combinations it fills all_databases, databases and compression in the choices;
  // TakeBackupChoices adds the other fields for a backup.
  const options::variables_map& chosen = line.chosen;
  const std::string& command = line.command;
  if ((command != "backup" && command != "restore") || line.file.empty())
    throw options::error("give the command (backup or restore) and FILE");
  const bool backup = command == "backup";
  for (const char* backup_only :
       {"tables", "exclude-tables", "databases", "all-databases", "routines", "events",
        "no-create-info", "no-data", "where", "compress"})
    if (!backup && chosen.count(backup_only))
      throw options::error(std::string("--") + backup_only + " is for backup only");
  if (!backup && !chosen["format"].defaulted()) throw options::error("--format is for backup only");
  if (line.target.threads < 1 || line.target.threads > 64)
    throw options::error("--threads is a number from 1 to 64");
  if (line.format != "sql" && line.format != "kestrin")
    throw options::error("--format is sql or kestrin, not " + line.format);
  BackupChoices& choices = line.choices;
  choices.all_databases = chosen.count("all-databases") > 0;
  choices.databases = SplitList(line.databases);
  const std::string& database = line.target.database;
  // Counts the ways of naming databases: "--database shop --all-databases" makes 2, and none at
  // all makes 0. A backup needs exactly 1, while a restore may do without, for a dump that names
  // its databases.
  const int sources = (database.empty() ? 0 : 1) + (chosen.count("databases") ? 1 : 0) +
                      (choices.all_databases ? 1 : 0);
  if (backup && sources != 1)
    throw options::error("give one of --database, --databases and --all-databases");
  if (chosen.count("databases") && choices.databases.empty())
    throw options::error("--databases names no database");
  // "--databases a,b --tables t" has one source and an empty `database`, and is refused: the list
  // would not say which database its tables belong to.
  if (!line.tables.empty() && sources == 1 && database.empty())
    throw options::error("--tables is for one --database");
  if (line.format == "kestrin" && database.empty() && backup)
    throw options::error("--format kestrin holds one --database");
  // Without the option the compression keeps its default. ParseCompression stores the choice as it
  // checks the name, so nothing else has to set it.
  if (chosen.count("compress") && !ParseCompression(line.compress, choices.compression))
    throw options::error("--compress is zstd or gzip, not " + line.compress);
  if (chosen.count("no-data") && chosen.count("no-create-info"))
    throw options::error("--no-data and --no-create-info leave nothing to back up");
  if (chosen.count("no-defaults") && chosen.count("defaults-file"))
    throw options::error("--no-defaults and --defaults-file exclude each other");
  // "--tables ," would leave an empty list, as if the option were missing, and missing means all
  // tables.
  if (chosen.count("tables") && SplitList(line.tables).empty())
    throw options::error("--tables names no table");
  // Checked only when typed: without --port the option files or the default decide, and the field
  // holds what Target starts with.
  if (chosen.count("port") && (line.target.port == 0 || line.target.port > kHighestPort))
    throw options::error("--port must be 1 to 65535");
}

// Reads the command line into `line`; an exit status when the program ends here (help,
// version, a usage error), else -1.
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
  options::options_description described("Options");
  DescribeConnection(described, line);
  DescribeWork(described, line);
  // Kept apart from `described`, so that Help does not list these two as options, while the parser
  // knows both sets through `all`.
  options::options_description positional_names;
  positional_names.add_options()("command", options::value(&line.command))(
      "file", options::value(&line.file));
  options::options_description all;
  all.add(described).add(positional_names);
  options::positional_options_description positional;
  positional.add("command", 1).add("file", 1);

  // A bare --compress is zstd; its value is never taken from the next word, which may be FILE.
  std::vector<std::string> words(argv + 1, argv + argc);
  for (std::string& word : words)
    if (word == "--compress") word = "--compress=zstd";
  // store parses and converts the values but fills only the map; the bound fields are written by
  // notify below. unknown_option derives from options::error, so its handler has to stand first.
  try {
    options::store(
        options::command_line_parser(words).options(all).positional(positional).style(kStyle).run(),
        line.chosen);
    // Answered before notify and CheckChoices, so "--help" works without a command and FILE.
    if (line.chosen.count("help")) {
      std::cout << Help(described);
      return kSucceeded;
    }
    if (line.chosen.count("version")) {
      std::cout << "kestrin-dump " << kestrin::Version() << '\n';
      return kSucceeded;
    }
    options::notify(line.chosen);
    CheckChoices(line);
  } catch (const options::unknown_option& unknown) {
    // Named without the value written with it: "--password=SECRET" or "-pSECRET" may carry one.
    std::cerr << "kestrin-dump: unrecognised option '" << OptionName(unknown.get_option_name())
              << "'\n\n"
              << Help(described);
    return kUsage;
  } catch (const options::error& error) {
    std::cerr << "kestrin-dump: " << error.what() << "\n\n" << Help(described);
    return kUsage;
  }
  // No exit status: main ends the program only for a value of 0 or more.
  return -1;
}

// The password, with the option files the connection reads: the client group of the user's
// option file or of --defaults-file, unless --no-defaults.
bool ChooseAccount(CommandLine& line) {
  const bool reads_option_files = !line.chosen.count("no-defaults");
  if (reads_option_files) line.target.client.option_group = "client";
  const char* home = std::getenv("HOME");
  // HOME may be unset, hence the test before the path is built. The system-wide option file does
  // not count: with only that one, the password is still asked for. With --no-defaults this is
  // false whatever files exist.
  const bool option_file_in_use =
      reads_option_files && (!line.target.client.option_file.empty() ||
                             (home && std::filesystem::exists(std::string(home) + "/.my.cnf")));
  return ReadPassword(line.password_file, option_file_in_use, line.target);
}

// Called after the password has been read: with SA_RESTART the read from the terminal would resume
// after Ctrl-C, and the prompt could not be left that way.
void CatchInterrupt() {
  struct sigaction on_interrupt {};
  on_interrupt.sa_handler = OnInterrupt;
  sigemptyset(&on_interrupt.sa_mask);
  on_interrupt.sa_flags = SA_RESTART;  // a read from the server waits on instead of failing
  sigaction(SIGINT, &on_interrupt, nullptr);
}

// Fills in what is still open: options::notify has set `where` and CheckChoices the databases and
// the compression. main calls it only for a backup, as RunRestore takes no choices.
void TakeBackupChoices(CommandLine& line) {
  const options::variables_map& chosen = line.chosen;
  BackupChoices& choices = line.choices;
  choices.tables = SplitList(line.tables);
  choices.excluded = SplitList(line.excluded);
  choices.overwrite = chosen.count("overwrite") > 0;
  choices.portable = line.format == "sql";
  choices.routines = chosen.count("routines") > 0;
  choices.events = chosen.count("events") > 0;
  // The two "no-" options are turned round: present means false. CheckChoices has refused both
  // together, so at least one of create_info and data is true.
  choices.create_info = chosen.count("no-create-info") == 0;
  choices.data = chosen.count("no-data") == 0;
}

}  // namespace

// The order counts: the options are checked before a password is asked for, Ctrl-C is caught only
// after that, and the umask is narrowed before RunBackup or RunRestore can create a file.
int main(int argc, char** argv) {
  CommandLine line;
  if (const int ended = ParseCommandLine(argc, argv, line); ended >= 0) return ended;
  if (!ChooseAccount(line)) return kFailed;
  CatchInterrupt();
  // The dump holds the database's data: only its owner may read it, whatever the umask.
  umask(S_IRWXG | S_IRWXO);
  // Goes to standard error, since standard output may carry the dump. A bar redrawn in place suits
  // only a terminal, which isatty finds out.
  Progress progress(std::cerr, isatty(STDERR_FILENO) == 1);
  const bool backup = line.command == "backup";
  if (backup) TakeBackupChoices(line);
  try {
    return backup
               ? RunBackup(line.target, line.file, line.choices, progress, interrupted, std::cerr)
               : RunRestore(line.target, line.file, progress, interrupted, std::cerr);
  } catch (const std::filesystem::filesystem_error& error) {
    // The scratch directory of a piped, compressed or several-database dump could not be made.
    std::cerr << "kestrin-dump: " << error.what() << '\n';
    return kFailed;
  }
}
