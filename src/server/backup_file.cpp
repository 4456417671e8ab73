// Tested by tests/server/backup_test.cpp.
#include "server/backup_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "server/backup_seams.hpp"

namespace kestrin::backup {
namespace {

// Bytes collected before they go to the file; a dump line is at most about this long.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// Made on first use and handed out by reference, so ReplaceWriteCall can swap it in place. While
// it is empty, WriteSome uses the system's write.
WriteCall& CurrentWriteCall() {
  static WriteCall call;
  return call;
}

long WriteSome(int fd, const void* data, std::size_t size) {
  const WriteCall& call = CurrentWriteCall();
  return call ? call(fd, data, size) : static_cast<long>(::write(fd, data, size));
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// A name beside the target that no other backup, of this process or another, uses at the same
// time; O_EXCL below makes sure of it.
std::string TemporaryName(const std::string& target) {
  // Shared by the backups of every thread.
  static std::atomic<unsigned long> counter = 0;
  return target + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
         std::to_string(++counter);
}

// The process id in a temporary file's name ("<target>.tmp-PID-N"), or 0 when `name` is not one
// of `target_name`.
pid_t TemporaryOwner(std::string_view name, std::string_view target_name) {
  // With the target "dump.sql", the name "dump.sql.tmp-1234-7" gives 1234, while
  // "dump.sql.tmp-1234" gives 0 because no "-" follows the process id.
  if (!name.starts_with(target_name)) return 0;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(kTemporaryMark)) return 0;
  name.remove_prefix(kTemporaryMark.size());
  pid_t pid = 0;
  const auto [pid_end, pid_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The test for the end of the name has to come before *pid_end is read, since the view need not
  // have a character there.
  if (pid_error != std::errc() || pid <= 0 || pid_end == name.data() + name.size() ||
      *pid_end != '-') {
    return 0;
  }
  const std::string_view counter(pid_end + 1, name.data() + name.size() - (pid_end + 1));
  unsigned long number = 0;
  const auto [counter_end, counter_error] =
      std::from_chars(counter.data(), counter.data() + counter.size(), number);
  // The number must reach the end of the name, so "dump.sql.tmp-1234-7.bak" is not taken for a
  // temporary file and is not removed.
  if (counter.empty() || counter_error != std::errc() ||
      counter_end != counter.data() + counter.size()) {
    return 0;
  }
  return pid;
}

// Makes the rename itself durable; file systems that cannot sync a directory are not an error.
void SyncDirectoryOf(const std::string& path) {
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  // A bare file name has no parent path, and opening "" would fail; its directory is the current
  // one.
  if (directory.empty()) directory = ".";
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr std::size_t kReadSize = std::size_t{1} << 20;

}  // namespace

void RemoveStaleTemporaries(const std::string& target) {
  const std::filesystem::path target_path(target);
  const std::string target_name = target_path.filename().string();
  std::filesystem::path directory = target_path.parent_path();
  if (directory.empty()) directory = ".";
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Files under this process's own id are kept as well, because another thread may be writing
    // one right now.
    const pid_t owner = TemporaryOwner(name, target_name);
    // kill(pid, 0) fails with ESRCH only when no such process exists; a process of another user
    // (EPERM) is alive.
    if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    // A separate error code: a file that cannot be removed must not end the loop, whose condition
    // tests `error`.
    std::error_code ignored;
    std::filesystem::remove(entry->path(), ignored);
  }
}

// Hands back the previous call so that the caller can restore it; an empty one brings back the
// system's write.
WriteCall ReplaceWriteCall(WriteCall call) {
  return std::exchange(CurrentWriteCall(), std::move(call));
}

DumpFile::DumpFile(std::string target, bool part) : target_(std::move(target)), part_(part) {
  constexpr unsigned kAttempts = 100;
  // Each attempt takes a new number, so a name that already exists, perhaps from an earlier
  // process with the same id, is passed over. Other errors would only repeat and end the loop at
  // once.
  for (unsigned attempt = 0; attempt < kAttempts && fd_ < 0; ++attempt) {
    temporary_ = TemporaryName(target_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // Fail comes first because it reads errno. The name is then cleared so that the destructor
    // does not unlink a file this object never created.
    Fail();
    temporary_.clear();
    return;
  }
  // Replacing a file keeps its permissions, as truncating and rewriting it would.
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd_, existing.st_mode & 07777);
  }
  buffer_.reserve(kBufferSize);
}

DumpFile::~DumpFile() {
  // After a successful Commit, temporary_ still holds the old name, so this flag is what keeps the
  // destructor from unlinking it.
  if (!committed_) CloseAndRemove();
}

void DumpFile::Write(std::string_view bytes) {
  if (!ok()) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferSize) Flush();
}

void DumpFile::WriteLine(std::string_view line) {
  Write(line);
  Write("\r\n");
}

bool DumpFile::Commit() {
  Flush();
  // The bytes are synced before the rename, or a crash could leave the target's name on a file
  // whose contents never reached the disk.
  if (ok() && ::fsync(fd_) != 0) Fail();
  if (ok()) {
    // fd_ is given up before the close, so that a failing close is not followed by a second one in
    // CloseAndRemove.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail();
  }
  if (ok() && std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail();
  if (!ok()) {
    CloseAndRemove();
    return false;
  }
  committed_ = true;
  SyncDirectoryOf(target_);
  return true;
}

void DumpFile::Flush() {
  std::string_view rest = buffer_;
  while (ok() && !rest.empty()) {
    const long written = WriteSome(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno, so Fail would otherwise report the reason of some
      // earlier call.
      if (written == 0) errno = EIO;
      Fail();
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Only accepted bytes count: if 600 of 1000 are written before the disk is full, `rest` holds
  // 400 and written_ grows by 600. This has to be worked out before buffer_, which `rest` points
  // into, is cleared.
  const std::size_t flushed = buffer_.size() - rest.size();
  const std::size_t start = written_;
  written_ += flushed;
  if (ok() && flushed > 0) StartWriteBack(start);
  buffer_.clear();
}

void DumpFile::StartWriteBack(std::size_t from) {
  if (part_) return;
  ::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(written_ - from),
                    SYNC_FILE_RANGE_WRITE);
}

void DumpFile::Park() {
  Flush();
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) Fail();
  // Swapping with an empty string gives the memory back; clear() would keep the reserved capacity.
  std::string().swap(buffer_);
}

void DumpFile::AppendFrom(DumpFile& part) {
  // An earlier failure of this file stands; the part's is taken over only when there is none.
  if (!part.ok() && ok()) failure_ = part.failure();
  const int fd = ok() ? ::open(part.temporary_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (ok() && fd < 0) Fail();
  // The kernel copies the part without passing its bytes through this process; where it cannot
  // (another file system, an old kernel, a replaced write call), the bytes are read and written.
  Flush();
  // The copy below writes at fd_'s current position, so the buffered bytes had to go out first to
  // stay ahead of the part's.
  const std::size_t start = written_;
  bool copied = false;
  while (ok() && fd >= 0 && !CurrentWriteCall()) {
    const ssize_t moved = ::copy_file_range(fd, nullptr, fd_, nullptr, kReadSize, 0);
    if (moved < 0 && errno == EINTR) continue;
    // The fallback is open only while nothing has been copied; the same error after a first piece
    // counts as a failure.
    if (moved < 0 && !copied && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) break;
    if (moved < 0) Fail();
    // Zero is the end of the part. Setting `copied` here also keeps the read loop from running for
    // an empty part or after a failure.
    if (moved <= 0) {
      copied = true;
      break;
    }
    written_ += static_cast<std::size_t>(moved);
    copied = true;
  }
  std::string chunk(fd < 0 || copied ? 0 : kReadSize, '\0');
  while (ok() && fd >= 0 && !copied) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail();
    if (got <= 0) break;
    // The last piece may stay in buffer_ until the next Flush, so written_ does not yet include
    // it.
    Write(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
  if (fd >= 0) ::close(fd);
  part.CloseAndRemove();
  if (ok() && written_ > start) StartWriteBack(start);
}

void DumpFile::Fail() {
  // Saved first, because building the message may change errno.
  const int error = errno;
  // The user's file, whatever step failed: the temporary name is ours, not theirs.
  if (ok()) failure_ = target_ + ": " + std::strerror(error);
}

void DumpFile::CloseAndRemove() noexcept {
  // Both the descriptor and the name are reset, so a second call, as from the destructor after a
  // failed Commit, does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

DumpLines::DumpLines(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) failure_ = path_ + ": " + std::strerror(errno);
  buffer_.resize(kReadSize);
}

DumpLines::~DumpLines() {
  if (fd_ >= 0) ::close(fd_);
}

void DumpLines::SkipTo(std::uint64_t offset) {
  // The buffered bytes belong to the old position and are dropped; clearing finished_ lets reading
  // resume even after the last line.
  at_ = end_ = 0;
  finished_ = false;
  if (failure_.empty() && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failure_ = path_ + ": " + std::strerror(errno);
  }
}

bool DumpLines::Fill() {
  at_ = end_ = 0;
  if (!failure_.empty()) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got >= 0) {
      end_ = static_cast<std::size_t>(got);
      return got > 0;
    }
    if (errno != EINTR) {
      failure_ = path_ + ": " + std::strerror(errno);
      return false;
    }
  }
}

bool DumpLines::Next(std::string& line, bool& terminated) {
  line.clear();
  if (finished_) return false;
  for (;;) {
    // Fill returns false at the end of the file and on a failure alike; failure_ tells them apart.
    // "a\nb" gives "a" terminated, then "b" unterminated, then false.
    if (at_ == end_ && !Fill()) {
      finished_ = true;
      terminated = false;
      return failure_.empty();
    }
    const char* start = buffer_.data() + at_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
    if (lf == nullptr) {
      // No LF in the rest of the buffer: the piece is kept and the line goes on with the next
      // fill, so a line may be longer than the buffer.
      line.append(start, end_ - at_);
      at_ = end_;
      continue;
    }
    line.append(start, static_cast<std::size_t>(lf - start));
    at_ += static_cast<std::size_t>(lf - start) + 1;
    // Tested on the joined line and not in the buffer, since the CR may have come with the
    // previous fill.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    terminated = true;
    return true;
  }
}

}  // namespace kestrin::backup
