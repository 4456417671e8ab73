/*
 * Joins the parts of a dump into one output through an Encoder, and turns such an output back into
 * files of plain text. WriteParts and SplitDump are a pair: they share the marker lines and the
 * quoting of names, so a change to one needs the same change in the other. ReadDump puts its
 * intermediate files into the scratch path it is given, which must exist as long as the parts are
 * used. Failures come back as false with a text in `error`, while a ScratchDirectory that cannot
 * be made throws.
 */
#include "dump_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace kestrin::dump {
namespace {

namespace fs = std::filesystem;

// The first line of a dump of several databases, and the line before each database's part.
constexpr std::string_view kSeveralDatabases = "-- kestrin-dump: several databases";
constexpr std::string_view kDatabaseLine = "-- kestrin-dump: database ";

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, CloseFile>;

// A backquote in the name is doubled, so a`b becomes `a``b`; Unquoted undoes this.
std::string Backquoted(const std::string& name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

// The name inside a backquoted name, or "" when `quoted` is not one.
std::string Unquoted(std::string_view quoted) {
  // At least one character has to stand between the quotes. For `a``b` the loop takes a, takes the
  // first of the two backquotes and skips the second, then takes b: the name is a`b.
  if (quoted.size() < 3 || quoted.front() != '`' || quoted.back() != '`') return "";
  std::string name;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    name += quoted[i];
    if (quoted[i] == '`') ++i;  // a doubled backquote stands for one
  }
  return name;
}

bool WriteParts(const std::vector<DatabasePart>& parts, Encoder& encoder, std::string& error) {
  // `parts` must not be empty, since front() is read. One part without a database name is written
  // as it is; a single named one gets the marker lines too. Each part has to end with a line end,
  // or the next database line would not start a line and SplitDump would miss it.
  const bool named = parts.size() > 1 || !parts.front().database.empty();
  if (named && !encoder.Write(std::string(kSeveralDatabases) + "\n\n", error)) return false;
  std::vector<char> buffer(1 << 17);
  for (const DatabasePart& part : parts) {
    if (named) {
      const std::string name = Backquoted(part.database);
      std::string lines(kDatabaseLine);
      lines += name;
      lines += "\nCREATE DATABASE IF NOT EXISTS ";
      lines += name;
      lines += ";\nUSE ";
      lines += name;
      lines += ";\n";
      if (!encoder.Write(lines, error)) return false;
    }
    const FileOwner in(std::fopen(part.file.c_str(), "rb"));
    if (!in) {
      error = part.file.string() + ": " + std::strerror(errno);
      return false;
    }
    for (std::size_t count; (count = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;)
      if (!encoder.Write(std::string_view(buffer.data(), count), error)) return false;
    if (std::ferror(in.get())) {
      error = part.file.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  return encoder.Finish(error);
}

// The first line of `file` without its line end.
std::string FirstLine(const fs::path& file) {
  std::string line;
  std::ifstream in(file);
  std::getline(in, line);
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Splits the plain dump `in` of several databases into a file per database in `scratch`.
bool SplitDump(std::FILE* in, const fs::path& scratch, std::vector<DatabasePart>& parts,
               std::string& error) {
  FileOwner out;
  char* line = nullptr;
  std::size_t capacity = 0;
  bool ok = true;
  for (ssize_t length; ok && (length = getline(&line, &capacity, in)) > 0;) {
    const std::string_view text(line, static_cast<std::size_t>(length));
    std::string_view bare = text;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    // The marker line itself is not copied, while the CREATE DATABASE and USE lines after it go
    // into the part's file. Lines before the first marker are dropped, as `out` is still null.
    if (bare.starts_with(kDatabaseLine)) {
      const std::string name = Unquoted(bare.substr(kDatabaseLine.size()));
      if (name.empty()) {
        error = "a database line without a name: " + std::string(bare);
        ok = false;
        break;
      }
      // Numbered by the parts found so far, so the first is database-0.sql. The database's name
      // stays out of the path, as it may hold a slash.
      const fs::path file = scratch / ("database-" + std::to_string(parts.size()) + ".sql");
      parts.push_back({name, file});
      out.reset(std::fopen(file.c_str(), "wb"));
      if (!out) {
        error = std::strerror(errno);
        ok = false;
      }
    } else if (out && std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
      error = std::strerror(errno);
      ok = false;
    }
  }
  std::free(line);
  // getline returns -1 at the end of the file and on an error alike; ferror tells them apart.
  if (ok && std::ferror(in)) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && out && std::fflush(out.get()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && parts.empty()) {
    error = "no database in a dump of several databases";
    ok = false;
  }
  return ok;
}

}  // namespace

namespace {

constexpr std::string_view kScratchPrefix = "kestrin-dump-";

// The process that made the scratch directory `name` ("kestrin-dump-PID-XXXXXX"), 0 when the
// name is not one of a scratch directory.
pid_t ScratchOwner(std::string_view name) {
  if (!name.starts_with(kScratchPrefix)) return 0;
  name.remove_prefix(kScratchPrefix.size());
  const std::size_t dash = name.find('-');
  // "kestrin-dump-4711-a1B2c3" has "4711-a1B2c3" left here: dash is 4, and 11 - 4 - 1 = 6
  // characters follow it, as many as mkdtemp fills in. The digits then make 4711.
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6) return 0;
  pid_t pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes the scratch directories of this user's runs that were killed (a SIGKILL leaves no
// destructor to run): those whose process is gone. Those of live runs stay.
void RemoveStaleScratch(const fs::path& temporary) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error)) {
    const pid_t owner = ScratchOwner(entry.path().filename().string());
    struct stat facts {};
    // kill takes 0 and negative numbers as process groups, so these are skipped first. lstat does
    // not follow a symbolic link, so a link with a fitting name is no directory here and stays.
    if (owner <= 0 || ::lstat(entry.path().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) ||
        facts.st_uid != ::getuid()) {
      continue;
    }
    // Signal 0 sends nothing and only asks whether the process exists. An error other than ESRCH,
    // such as EPERM, does not show that it is gone, so the directory stays.
    if (::kill(owner, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  const fs::path temporary = fs::temp_directory_path();
  RemoveStaleScratch(temporary);
  std::string pattern =
      (temporary / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so `pattern` is the real path afterwards.
  if (!mkdtemp(pattern.data()))
    throw fs::filesystem_error("cannot make a scratch directory", pattern,
                               std::error_code(errno, std::generic_category()));
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // A destructor must not throw, so a failed removal is passed over.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool WriteDump(const std::vector<DatabasePart>& parts, const std::string& file,
               Compression compression, std::string& error) {
  if (IsStandardStream(file)) {
    const bool written = WriteParts(parts, *MakeEncoder(compression, stdout), error);
    // The flush runs in either case, but its error is reported only when WriteParts succeeded, so
    // an earlier reason is not overwritten.
    if (std::fflush(stdout) != 0 && written) {
      error = std::strerror(errno);
      return false;
    }
    return written;
  }
  // Beside the target, so that the rename stays within one file system and replaces the target in
  // one step.
  const std::string temporary = file + ".tmp-" + std::to_string(getpid());
  // O_EXCL refuses a name that exists, a symbolic link included; returning here leaves that file
  // alone.
  const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    error = file + ": " + std::strerror(errno);
    return false;
  }
  bool written = false;
  {
    const FileOwner out(fdopen(descriptor, "wb"));
    if (!out) {
      close(descriptor);
    } else {
      // The order matters: Finish, called by WriteParts, hands the last bytes to stdio, fflush
      // hands them to the system and fsync to the disk, all before the rename below gives the file
      // its name.
      written = WriteParts(parts, *MakeEncoder(compression, out.get()), error) &&
                std::fflush(out.get()) == 0 && fsync(descriptor) == 0;
      if (!written && error.empty()) error = std::strerror(errno);
    }
  }
  if (written && std::rename(temporary.c_str(), file.c_str()) != 0) {
    error = file + ": " + std::strerror(errno);
    written = false;
  }
  if (!written) std::remove(temporary.c_str());
  return written;
}

bool ReadDump(const std::string& file, const fs::path& scratch, std::vector<DatabasePart>& parts,
              std::string& error) {
  const bool standard = IsStandardStream(file);
  const std::string shown = standard ? "standard input" : file;
  const FileOwner opened(standard ? nullptr : std::fopen(file.c_str(), "rb"));
  std::FILE* in = standard ? stdin : opened.get();
  if (!in) {
    error = file + ": " + std::strerror(errno);
    return false;
  }
  bool compressed = false;
  if (!standard) {
    char head[4] = {};
    compressed = RecognisedCompression(std::string_view(
                     head, std::fread(head, 1, sizeof head, in))) != Compression::kNone;
    // Goes back over the bytes read for recognition, and clears the end-of-file mark that a file
    // under 4 bytes sets.
    std::rewind(in);
  }
  // A plain file is read where it is; standard input and compressed data are copied out first.
  fs::path plain = file;
  if (standard || compressed) {
    plain = scratch / "dump.sql";
    const FileOwner out(std::fopen(plain.c_str(), "wb"));
    if (!out) {
      error = std::strerror(errno);
      return false;
    }
    // CopyDecompressed recognises the format by itself, so this also serves standard input, which
    // is not looked at above because a pipe cannot be rewound.
    if (!CopyDecompressed(in, out.get(), error) || std::fflush(out.get()) != 0) {
      if (error.empty()) error = std::strerror(errno);
      error = shown + ": " + error;
      return false;
    }
  }
  if (FirstLine(plain) != kSeveralDatabases) {
    parts.push_back({"", plain});
    return true;
  }
  const FileOwner whole(std::fopen(plain.c_str(), "rb"));
  // After a failure `parts` may already hold some entries, which are then not to be used.
  if (!whole || !SplitDump(whole.get(), scratch, parts, error)) {
    if (error.empty()) error = std::strerror(errno);
    error = shown + ": " + error;
    return false;
  }
  return true;
}

}  // namespace kestrin::dump
