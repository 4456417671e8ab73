#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binding/escape.hpp"
#include "binding/handles.hpp"
#include "kestrin/native.hpp"

namespace kestrin {

using namespace binding;

namespace {

// An open file, closed on every path.
class OpenFile {
 public:
  OpenFile(const std::string& path, int mode)
      : descriptor_(::open(path.c_str(), mode | O_CLOEXEC)) {}
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool is_open() const { return descriptor_ >= 0; }

  // The whole content, as long as the file was when this began; fewer bytes when it shrank or a
  // read failed (a directory reads as nothing).
  std::string ReadAll() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || status.st_size <= 0) return {};
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
      const ssize_t got = ::read(descriptor_, content.data() + filled, content.size() - filled);
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
  }

 private:
  int descriptor_;
};

// A zero byte would cut the path short and name another file.
bool UsablePath(const Value& cFile) {
  return cFile.IsText() && cFile.Len() > 0 && cFile.View().find('\0') == std::string_view::npos;
}

}  // namespace

Value K_READFILE(Value cFile) {
  if (!UsablePath(cFile)) return Value("");
  const OpenFile file(cFile.Text(), O_RDONLY);
  if (!file.is_open()) return Value("");
  return Value(file.ReadAll());
}

Value FILE2ESCAPE(Value cFile, Value hMysql) {
  if (!UsablePath(cFile)) return Value("");
  // Opened for writing too, as the function has always done: a read-only file gives "".
  const OpenFile file(cFile.Text(), O_RDWR);
  if (!file.is_open()) return Value("");
  return EscapeBytes(file.ReadAll(), FindLocalMysql(hMysql));
}

}  // namespace kestrin
