// kestrin-dump: backs a database up to a plain SQL dump file and restores one, with the library's
// Backup and Restore, a progress display, and Ctrl-C that cancels cleanly.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <boost/program_options.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "operations.hpp"
#include "progress.hpp"

namespace {

namespace options = boost::program_options;
using namespace kestrin::dump;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) {
  interrupted.store(true);
}

// Option names are never guessed from a prefix: "--password secret" must not be taken for
// --password-file, which would put a password on the command line.
constexpr int kStyle =
    options::command_line_style::default_style & ~options::command_line_style::allow_guessing;

constexpr const char* kUsageText =
    "Usage: kestrin-dump backup  [options] --database DB [--tables a,b] FILE\n"
    "       kestrin-dump restore [options] --database DB FILE\n"
    "\n"
    "backup writes the tables and views of DB (all of them without --tables), with their\n"
    "triggers, to FILE as a plain SQL dump (with --format kestrin in the library's own line\n"
    "format); --routines and --events add the procedures, functions and events of DB. The\n"
    "dump carries no DEFINER: the account that restores it owns its views, triggers, routines\n"
    "and events. A plain SQL dump loads with `mariadb DB < FILE` too. FILE appears only\n"
    "once the backup is complete.\n"
    "\n"
    "restore runs FILE (either format, or a script of mariadb-dump or one written by hand)\n"
    "into DB (made when missing), after checking the whole file: a cut or damaged file runs\n"
    "nothing. It restores into a staging database first and then moves the restored tables\n"
    "into DB in one atomic RENAME TABLE (their triggers, the views, routines and events are\n"
    "made again in DB right after it), so DB is left as it was when the restore fails or is\n"
    "cancelled.\n"
    "\n"
    "The password is never given on the command line. It is read from the first line of\n"
    "--password-file, else from the environment variable KESTRIN_PASSWORD, else asked for on the\n"
    "terminal (without echo); with none of these it is empty.\n"
    "\n"
    "Progress goes to standard error: a bar with rows done, rows estimated, rate and time left\n"
    "on a terminal, a plain line every 2 seconds otherwise. Ctrl-C cancels cleanly.\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure, 2 on a usage error, 130 when cancelled by\n"
    "Ctrl-C (the target, FILE or DB, is then untouched).\n"
    "\n";

constexpr unsigned kHighestPort = 65535;

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// Reads a line from the terminal with echo off; empty when there is no terminal.
std::string Prompt() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty < 0) return "";
  termios saved{};
  const bool has_modes = tcgetattr(tty, &saved) == 0;
  if (has_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  constexpr std::string_view kAsk = "Password: ";
  [[maybe_unused]] const ssize_t asked = write(tty, kAsk.data(), kAsk.size());
  std::string password;
  for (char c; read(tty, &c, 1) == 1 && c != '\n';) password += c;
  if (has_modes) tcsetattr(tty, TCSAFLUSH, &saved);
  [[maybe_unused]] const ssize_t ended = write(tty, "\n", 1);
  close(tty);
  return password;
}

// The name of the option written as `written`: "--name" without "=value", "-x" without the
// value glued to it.
std::string OptionName(const std::string& written) {
  if (written.starts_with("--")) return written.substr(0, written.find('='));
  return written.substr(0, 2);
}

// The password from --password-file, KESTRIN_PASSWORD or the terminal, in that order.
bool ReadPassword(const std::string& password_file, std::string& password) {
  if (!password_file.empty()) {
    struct stat facts {};
    if (stat(password_file.c_str(), &facts) == 0 && (facts.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      std::cerr << "kestrin-dump: warning: other users can read the password file " << password_file
                << " (chmod 600 it)\n";
    }
    std::ifstream in(password_file);
    if (!in) {
      std::cerr << "kestrin-dump: cannot read the password file " << password_file << '\n';
      return false;
    }
    std::getline(in, password);
    if (password.ends_with('\r')) password.pop_back();
    return true;
  }
  if (const char* from_environment = std::getenv("KESTRIN_PASSWORD")) {
    password = from_environment;
    return true;
  }
  password = Prompt();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options::options_description described("Options");
  std::string tables, password_file, format;
  Target target;
  described.add_options()                  //
      ("help", "show this text and exit")  //
      ("host", options::value(&target.host)->default_value("localhost"),
       "server host")                                                             //
      ("port", options::value(&target.port)->default_value(3306), "server port")  //
      ("user", options::value(&target.user)->required(), "account name")          //
      ("database", options::value(&target.database)->required(),
       "the database backed up, or restored into")                                          //
      ("tables", options::value(&tables), "backup: comma-separated tables (default: all)")  //
      ("password-file", options::value(&password_file),
       "file whose first line is the password")             //
      ("overwrite", "backup: replace FILE when it exists")  //
      ("format", options::value(&format)->default_value("sql"),
       "backup: sql (a plain SQL dump, which `mariadb DB < FILE` loads too) or kestrin (the "
       "library's own line format)")                                   //
      ("routines", "backup: also the procedures and functions of DB")  //
      ("events", "backup: also the events of DB")                      //
      ("threads", options::value(&target.threads)->default_value(1),
       "connections to work with: a backup reads tables and key ranges of large tables in "
       "parallel inside one snapshot shared by all; a restore of the kestrin format loads its "
       "tables in parallel");
  options::options_description positional_names;
  std::string command, file;
  positional_names.add_options()("command", options::value(&command))("file",
                                                                      options::value(&file));
  options::options_description all;
  all.add(described).add(positional_names);
  options::positional_options_description positional;
  positional.add("command", 1).add("file", 1);

  options::variables_map chosen;
  try {
    options::store(options::command_line_parser(argc, argv)
                       .options(all)
                       .positional(positional)
                       .style(kStyle)
                       .run(),
                   chosen);
    if (chosen.count("help")) {
      std::cout << kUsageText << described;
      return kSucceeded;
    }
    options::notify(chosen);
    if ((command != "backup" && command != "restore") || file.empty())
      throw options::error("give the command (backup or restore) and FILE");
    if (command == "restore" && (chosen.count("tables") || chosen.count("routines") ||
                                 chosen.count("events") || !chosen["format"].defaulted()))
      throw options::error("--tables, --format, --routines and --events are for backup only");
    if (target.threads < 1 || target.threads > 64)
      throw options::error("--threads is a number from 1 to 64");
    if (format != "sql" && format != "kestrin")
      throw options::error("--format is sql or kestrin, not " + format);
    if (chosen.count("tables") && SplitList(tables).empty())
      throw options::error("--tables names no table");
    if (target.port == 0 || target.port > kHighestPort)
      throw options::error("--port must be 1 to 65535");
  } catch (const options::unknown_option& unknown) {
    // Named without the value written with it: "--password=SECRET" or "-pSECRET" may carry one.
    std::cerr << "kestrin-dump: unrecognised option '" << OptionName(unknown.get_option_name())
              << "'\n\n"
              << kUsageText << described;
    return kUsage;
  } catch (const options::error& error) {
    std::cerr << "kestrin-dump: " << error.what() << "\n\n" << kUsageText << described;
    return kUsage;
  }
  if (!ReadPassword(password_file, target.password)) return kFailed;

  struct sigaction on_interrupt {};
  on_interrupt.sa_handler = OnInterrupt;
  sigemptyset(&on_interrupt.sa_mask);
  on_interrupt.sa_flags = SA_RESTART;  // a read from the server waits on instead of failing
  sigaction(SIGINT, &on_interrupt, nullptr);

  // The dump holds the database's data: only its owner may read it, whatever the umask.
  umask(S_IRWXG | S_IRWXO);
  Progress progress(std::cerr, isatty(STDERR_FILENO) == 1);
  if (command == "backup")
    return RunBackup(target, SplitList(tables), file,
                     BackupChoices{.overwrite = chosen.count("overwrite") > 0,
                                   .portable = format == "sql",
                                   .routines = chosen.count("routines") > 0,
                                   .events = chosen.count("events") > 0},
                     progress, interrupted, std::cerr);
  return RunRestore(target, file, progress, interrupted, std::cerr);
}
