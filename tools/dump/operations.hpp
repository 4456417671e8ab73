// What kestrin-dump does: Backup of a database to a dump file, and Restore of a dump file into a
// database, with progress and clean cancellation.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "progress.hpp"

namespace kestrin::dump {

// Exit statuses of the tool.
inline constexpr int kSucceeded = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kInterrupted = 130;  // the shell's status for a program ended by Ctrl-C

struct Target {
  std::string host;
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  unsigned threads = 1;  // connections a backup or restore works with
};

// What a backup writes beyond the tables.
struct BackupChoices {
  bool overwrite = false;  // replace an existing file
  bool portable = true;    // the plain SQL dump; false: the library's own line format
  bool routines = false;   // the procedures and functions of the database
  bool events = false;     // its events
};

// Writes `tables` of the database (every table when empty) to `file`. The file appears only when
// the backup is complete: a cancelled or failed run leaves an existing file as it was. Returns an
// exit status; `interrupted` is looked at after every statement.
int RunBackup(const Target& target, const std::vector<std::string>& tables, const std::string& file,
              const BackupChoices& choices, Progress& progress,
              const std::atomic<bool>& interrupted, std::ostream& messages);

// Restores `file` into the database (made when missing). The dump is restored into a staging
// database first; only a complete restore replaces the target's tables, all in one RENAME TABLE,
// so a cancelled or failed run leaves the target as it was. Returns an exit status.
int RunRestore(const Target& target, const std::string& file, Progress& progress,
               const std::atomic<bool>& interrupted, std::ostream& messages);

}  // namespace kestrin::dump
