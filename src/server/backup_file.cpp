// Tested by tests/server/backup_test.cpp.
#include "server/backup_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "server/backup_seams.hpp"

namespace kestrin::backup {
namespace {

// Bytes collected before they go to the file; a dump line is at most about this long.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

WriteCall& CurrentWriteCall() {
  static WriteCall call;
  return call;
}

long WriteSome(int fd, const void* data, std::size_t size) {
  const WriteCall& call = CurrentWriteCall();
  return call ? call(fd, data, size) : static_cast<long>(::write(fd, data, size));
}

// A name beside the target that no other backup, of this process or another, uses at the same
// time; O_EXCL below makes sure of it.
std::string TemporaryName(const std::string& target) {
  static unsigned long counter = 0;
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Makes the rename itself durable; file systems that cannot sync a directory are not an error.
void SyncDirectoryOf(const std::string& path) {
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  if (directory.empty()) directory = ".";
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

WriteCall ReplaceWriteCall(WriteCall call) {
  return std::exchange(CurrentWriteCall(), std::move(call));
}

DumpFile::DumpFile(std::string target) : target_(std::move(target)) {
  constexpr unsigned kAttempts = 100;
  for (unsigned attempt = 0; attempt < kAttempts && fd_ < 0; ++attempt) {
    temporary_ = TemporaryName(target_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    Fail(temporary_);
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
  if (ok() && ::fsync(fd_) != 0) Fail(temporary_);
  if (ok()) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail(temporary_);
  }
  if (ok() && std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(target_);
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
      if (written == 0) errno = EIO;
      Fail(temporary_);
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Starts writing these bytes to the disk now, while the rest of the dump is made, so that the
  // sync before the rename has little left to wait for. Only a hint: a failure is no error.
  const std::size_t flushed = buffer_.size() - rest.size();
  if (ok() && flushed > 0) {
    ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(flushed),
                      SYNC_FILE_RANGE_WRITE);
  }
  written_ += flushed;
  buffer_.clear();
}

void DumpFile::Fail(const std::string& path) {
  const int error = errno;
  if (ok()) failure_ = path + ": " + std::strerror(error);
}

void DumpFile::CloseAndRemove() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kestrin::backup
