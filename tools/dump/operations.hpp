// What kestrin-dump does: Backup of a database to a dump file, and Restore of a dump file into a
// database, with progress and clean cancellation.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "compression.hpp"
#include "kestrin/client_options.hpp"
#include "progress.hpp"

namespace kestrin::dump {

// Exit statuses of the tool.
inline constexpr int kSucceeded = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kInterrupted = 130;  // the shell's status for a program ended by Ctrl-C

// The account and where it connects; an empty host, user or password and port 0 leave the value
// of the option files (`client.option_group`, `client.option_file`), else the client library's
// default.
struct Target {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  bool has_password = false;  // false: the option files' password, if any
  std::string database;
  ClientOptions client;
};

// What a backup writes.
struct BackupChoices {
  std::vector<std::string> databases;  // empty: `target.database`
  bool all_databases = false;          // every database but the system's own
  std::vector<std::string> tables;     // of the one database; empty: all of them
  std::vector<std::string> excluded;   // tables left out of every database
  bool overwrite = false;              // replace an existing file
  bool portable = true;                // the plain SQL dump; false: the library's own line format
  bool routines = false;               // the procedures and functions of the database
  bool events = false;                 // its events
  bool create_info = true;             // false: rows only, without DROP and CREATE TABLE
  bool data = true;                    // false: no rows
  std::string where;                   // a condition every row written meets; empty: all rows
  Compression compression = Compression::kNone;
};

// Writes the chosen tables to `file` ("-": standard output). The file appears only when the
// backup is complete: a cancelled or failed run leaves an existing file as it was. Every table
// named is checked to exist before any row is read. Returns an exit status; `interrupted` is
// looked at after every statement.
int RunBackup(const Target& target, const std::string& file, const BackupChoices& choices,
              Progress& progress, const std::atomic<bool>& interrupted, std::ostream& messages);

// Restores `file` ("-": standard input; compressed or not) into the database (made when missing),
// or a dump of several databases each into its own. The dump is restored into a staging database
// first; only a complete restore replaces the target's tables, all in one RENAME TABLE, so a
// cancelled or failed run leaves the target as it was. Returns an exit status.
int RunRestore(const Target& target, const std::string& file, Progress& progress,
               const std::atomic<bool>& interrupted, std::ostream& messages);

}  // namespace kestrin::dump
