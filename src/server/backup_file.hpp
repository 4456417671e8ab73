// The dump file while Backup writes it and while Restore reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::backup {

// Streams the dump into a temporary file beside the target and renames it over the target only
// once it is complete and on disk: an existing dump is never left half overwritten, and a failed
// or cancelled backup leaves nothing behind.
class DumpFile {
 public:
  // Creates the temporary file; see ok(). A `part` of a dump, joined into it later (AppendFrom),
  // is not pushed to the disk early: its bytes are read back soon and then removed.
  explicit DumpFile(std::string target, bool part = false);
  // Removes the temporary file unless Commit succeeded. Never throws.
  ~DumpFile();
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // False from the first failure on; every later write is then skipped.
  bool ok() const { return failure_.empty(); }
  // What failed ("" while ok()): the target's path (never the temporary one) and the system's
  // reason.
  const std::string& failure() const { return failure_; }

  void Write(std::string_view bytes);
  // `line` followed by CR LF.
  void WriteLine(std::string_view line);
  // Writes what is buffered, syncs, closes and renames over the target. False on failure, and
  // the target is then untouched.
  bool Commit();
  // For a part of a dump written on its own (by one of several connections): writes what is
  // buffered and closes the file, keeping it until AppendFrom or the destructor, and frees the
  // buffer, so that parts waiting to be joined hold neither memory nor a descriptor.
  void Park();
  // Appends the bytes of `part` (written and parked) and removes its file; a failure of either
  // file becomes this file's failure.
  void AppendFrom(DumpFile& part);

 private:
  void Flush();
  // Starts writing the bytes from offset `from` on to the disk now, while the rest of the dump
  // is made, so that the sync before the rename has little left to wait for; not for a part,
  // whose bytes are read back soon. Only a hint: a failure is no error.
  void StartWriteBack(std::size_t from);
  void Fail();
  void CloseAndRemove() noexcept;

  std::string target_;
  std::string temporary_;
  std::string buffer_;
  std::string failure_;
  std::size_t written_ = 0;  // bytes handed to the file so far
  int fd_ = -1;
  bool committed_ = false;
  bool part_ = false;
};

// Removes the temporary files that backups to `target` left when their process was killed:
// "`target`.tmp-PID-N" whose process PID is gone. Files of live processes stay.
void RemoveStaleTemporaries(const std::string& target);

// Reads a dump file line by line, split at every LF (a CR before it belongs to the line end, so
// CR LF and LF files read alike), holding one line at a time.
class DumpLines {
 public:
  // Opens the file; see failure().
  explicit DumpLines(const std::string& path);
  ~DumpLines();
  DumpLines(const DumpLines&) = delete;
  DumpLines& operator=(const DumpLines&) = delete;

  // What failed ("" while all is well): the path and the system's reason.
  const std::string& failure() const { return failure_; }
  // The next line without its line end; false after the last one or on a failure. The last line
  // is the piece after the last LF (empty when the file ends with one): `terminated` is false
  // for it.
  bool Next(std::string& line, bool& terminated);
  // Goes on reading at byte `offset` of the file, which must be the start of a line.
  void SkipTo(std::uint64_t offset);

 private:
  bool Fill();

  std::string path_;
  std::string failure_;
  std::string buffer_;
  std::size_t at_ = 0;   // next unread byte of buffer_
  std::size_t end_ = 0;  // bytes of buffer_ filled
  int fd_ = -1;
  bool finished_ = false;  // the last line was handed out
};

}  // namespace kestrin::backup
