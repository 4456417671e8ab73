// The files around a dump: a private scratch directory, the dump written to FILE or standard
// output (compressed on request, one or several databases), and a dump read from FILE or
// standard input, decompressed and split by database.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compression.hpp"

namespace kestrin::dump {

// A directory of its own under the system's temporary directory ("kestrin-dump-PID-XXXXXX"),
// removed with all it holds. A run killed outright cannot remove its own: the next run removes
// those whose process is gone.
class ScratchDirectory {
 public:
  ScratchDirectory();  // throws std::filesystem::filesystem_error when it cannot be made
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One database's part of a dump: the plain SQL dump of it in `file`.
struct DatabasePart {
  std::string database;  // empty when the dump is of one database and names none
  std::filesystem::path file;
};

// Whether FILE means standard input or output.
inline bool IsStandardStream(const std::string& file) {
  return file == "-";
}

// Writes `parts` to `file` ("-": standard output), compressed as chosen. Several parts, or one
// with its database named, are written as one script that creates and selects each database, and
// that `Split` takes apart again. A file appears only when complete, readable only by its owner.
// False, with the reason in `error`, on any failure.
bool WriteDump(const std::vector<DatabasePart>& parts, const std::string& file,
               Compression compression, std::string& error);

// The dump in `file` ("-": standard input) as files that Restore reads: the file itself when it
// is plain and of one database, otherwise decompressed into `scratch` and split by database.
// False, with the reason in `error`, when it cannot be read or is damaged.
bool ReadDump(const std::string& file, const std::filesystem::path& scratch,
              std::vector<DatabasePart>& parts, std::string& error);

}  // namespace kestrin::dump
