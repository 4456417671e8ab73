// The dump file while Backup writes it.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::backup {

// Streams the dump into a temporary file beside the target and renames it over the target only
// once it is complete and on disk: an existing dump is never left half overwritten, and a failed
// or cancelled backup leaves nothing behind.
class DumpFile {
 public:
  // Creates the temporary file; see ok().
  explicit DumpFile(std::string target);
  // Removes the temporary file unless Commit succeeded. Never throws.
  ~DumpFile();
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // False from the first failure on; every later write is then skipped.
  bool ok() const { return failure_.empty(); }
  // What failed ("" while ok()): the path concerned and the system's reason.
  const std::string& failure() const { return failure_; }

  void Write(std::string_view bytes);
  // `line` followed by CR LF.
  void WriteLine(std::string_view line);
  // Writes what is buffered, syncs, closes and renames over the target. False on failure, and
  // the target is then untouched.
  bool Commit();

 private:
  void Flush();
  void Fail(const std::string& path);
  void CloseAndRemove() noexcept;

  std::string target_;
  std::string temporary_;
  std::string buffer_;
  std::string failure_;
  std::size_t written_ = 0;  // bytes handed to the file so far
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace kestrin::backup
